#include "platform/ReminderSound.h"

#include <canberra.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace lumiq {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kPlayId = 1;

fs::path DefaultCacheDir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && fs::path(runtime).is_absolute())
        return runtime;
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : temp;
}

bool SameContents(const fs::path& path, const QByteArray& bytes) {
    std::error_code ec;
    if (fs::file_size(path, ec) != std::uintmax_t(bytes.size()) || ec)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() == std::size_t(bytes.size()) && text.compare(0, text.size(), bytes.constData(), text.size()) == 0;
}

} // namespace

ReminderSound::ReminderSound(QByteArray wave, fs::path cacheDir)
    : m_wave(std::move(wave)),
      m_waveFile((cacheDir.empty() ? DefaultCacheDir() : cacheDir) /
                 ("lumiq-reminder-" + std::to_string(::getuid()) + ".wav")) {}

ReminderSound::~ReminderSound() {
    if (m_context)
        ca_context_destroy(m_context); // stops what is still playing
}

bool ReminderSound::EnsureWaveFile() {
    if (m_fileWritten)
        return true;
    if (m_wave.isEmpty())
        return false;
    if (!SameContents(m_waveFile, m_wave)) {
        // Written beside and renamed over, so a player never reads half a file.
        fs::path temp = m_waveFile;
        temp += ".tmp" + std::to_string(::getpid());
        std::error_code ec;
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(m_wave.constData(), m_wave.size());
            if (!out.good()) {
                out.close();
                fs::remove(temp, ec);
                return false;
            }
        }
        fs::rename(temp, m_waveFile, ec);
        if (ec) {
            fs::remove(temp, ec);
            return false;
        }
    }
    m_fileWritten = true;
    return true;
}

void ReminderSound::Play() {
    if (!EnsureWaveFile() || m_contextFailed)
        return;
    if (!m_context) {
        if (ca_context_create(&m_context) != CA_SUCCESS) {
            m_context = nullptr;
            m_contextFailed = true;
            return;
        }
        ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Lumiq",
                                CA_PROP_APPLICATION_ID, "lumiq", nullptr);
    }
    ca_context_cancel(m_context, kPlayId);
    // Errors (no device, no sound server) are deliberately ignored: a
    // reminder without sound is still a reminder.
    ca_context_play(m_context, kPlayId,
                    CA_PROP_MEDIA_FILENAME, m_waveFile.c_str(),
                    CA_PROP_EVENT_DESCRIPTION, "Contact status changed",
                    CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr);
}

} // namespace lumiq
