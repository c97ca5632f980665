#include "platform/ReminderSound.h"

#include "platform/AtomicFile.h"

#include <canberra.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumiq {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kPlayId = 1;

fs::path AbsoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value && fs::path(value).is_absolute() ? fs::path(value) : fs::path();
}

// A folder only this user writes to: the runtime folder, else the cache
// folder, else (no home either) the shared temporary folder, where the
// checks of EnsureWaveFile still keep other users' files out.
fs::path DefaultCacheDir()
{
    if (fs::path runtime = AbsoluteFromEnvironment("XDG_RUNTIME_DIR"); !runtime.empty())
        return runtime;
    if (fs::path cache = AbsoluteFromEnvironment("XDG_CACHE_HOME"); !cache.empty())
        return cache;
    if (fs::path home = AbsoluteFromEnvironment("HOME"); !home.empty())
        return home / ".cache";
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : temp;
}

// Creates the missing folders of dir, private to the user as the cache
// folder should be.
void MakePrivateDirs(const fs::path& dir)
{
    fs::path partial;
    for (const fs::path& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

bool ReadExactly(int fd, char* buffer, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        buffer += n;
        size -= std::size_t(n);
    }
    return true;
}

// True only for a regular file of this user (not a link, a pipe or
// another user's file) holding exactly bytes.
bool IsOwnFileWith(const fs::path& path, const QByteArray& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
                info.st_size == off_t(bytes.size());
    if (same) {
        std::string text(std::size_t(bytes.size()), '\0');
        same = ReadExactly(fd, text.data(), text.size()) &&
               std::memcmp(text.data(), bytes.constData(), text.size()) == 0;
    }
    ::close(fd);
    return same;
}

// Replaces target atomically (a player never reads half a file) with a file
// private to the user; a link or anything else planted at that name is
// replaced, never followed.
bool ReplaceFile(const fs::path& target, const QByteArray& bytes)
{
    AtomicWriteOptions options;
    options.followSymlink = false;
    options.newFileMode = 0600;
    return WriteFileAtomically(target, std::string_view(bytes.constData(), std::size_t(bytes.size())), options);
}

// ALSA reports every failed device open on stderr (eight lines for a
// machine without a sound card), once per reminder. Its handler is global to
// the process; the sound service loads ALSA only through its own back end,
// so it is looked up in the already loaded library, never loaded here.
extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaErrors()
{
    void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!alsa)
        return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
        set(&IgnoreAlsaError);
    ::dlclose(alsa); // drops only the reference taken above
}

} // namespace

ReminderSound::ReminderSound(QByteArray wave, fs::path cacheDir)
    : m_wave(std::move(wave)),
      m_waveFile((cacheDir.empty() ? DefaultCacheDir() : cacheDir) /
                 ("lumiq-reminder-" + std::to_string(::getuid()) + ".wav"))
{}

ReminderSound::~ReminderSound()
{
    if (m_context)
        ca_context_destroy(m_context); // stops what is still playing
}

bool ReminderSound::EnsureWaveFile()
{
    if (m_fileWritten)
        return true;
    if (m_wave.isEmpty())
        return false;
    if (!IsOwnFileWith(m_waveFile, m_wave)) {
        MakePrivateDirs(m_waveFile.parent_path());
        if (!ReplaceFile(m_waveFile, m_wave))
            return false;
    }
    m_fileWritten = true;
    return true;
}

int ReminderSound::OpenContext()
{
    if (const int created = ca_context_create(&m_context); created != CA_SUCCESS) {
        m_context = nullptr;
        return created;
    }
    ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Lumiq", CA_PROP_APPLICATION_ID, "lumiq", nullptr);
    // Opening loads the back end (and with it ALSA) now, so its error
    // printing is off before the first sound.
    const int opened = ca_context_open(m_context);
    SilenceAlsaErrors();
    if (opened != CA_SUCCESS) {
        ca_context_destroy(m_context);
        m_context = nullptr;
    }
    return opened;
}

void ReminderSound::ReportNoDeviceOnce(int error)
{
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        return;
    std::fprintf(stderr, "lumiq: no sound device found (%s); reminders are silent\n", ca_strerror(error));
}

void ReminderSound::Play()
{
    if (!EnsureWaveFile() || m_contextFailed)
        return;
    if (!m_context) {
        if (const int opened = OpenContext(); opened != CA_SUCCESS) {
            m_contextFailed = true;
            ReportNoDeviceOnce(opened);
            return;
        }
    }
    ca_context_cancel(m_context, kPlayId);
    // A reminder without sound is still a reminder: a missing device is
    // said once per run, and tried again (silently) on the next reminder in
    // case one was plugged in.
    const int played = ca_context_play(m_context, kPlayId, CA_PROP_MEDIA_FILENAME, m_waveFile.c_str(),
                                       CA_PROP_EVENT_DESCRIPTION, "Contact status changed",
                                       CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr);
    if (played != CA_SUCCESS)
        ReportNoDeviceOnce(played);
}

} // namespace lumiq
