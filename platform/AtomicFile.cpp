/*
 * Replaces a file's contents in one step through a temporary sibling. WriteFileAtomically resolves
 * the target and decides whether the old file's mode and owner carry over. It then creates the
 * temporary with mkstemp, falling back to a short name when the long one is too long, writes and
 * fsyncs it, renames it over the target and fsyncs the directory. Every failure after the
 * temporary exists goes through FailKeepingErrno. RemoveLeftoverTemporaries finds what interrupted
 * writes left behind by the same two name patterns.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumiq {
namespace fs = std::filesystem;

namespace {

fs::path DirectoryOf(const fs::path& path)
{
    const fs::path dir = path.parent_path();
    // A bare name such as "notes.txt" lives in the current directory, so "." is returned rather
    // than an empty path.
    return dir.empty() ? fs::path(".") : dir;
}

fs::path ResolveTarget(const fs::path& path, bool followSymlink)
{
    std::error_code ec;
    if (!followSymlink || !fs::is_symlink(path, ec))
        return path;
    // When resolving fails, the link's own path is used.
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

// Keeps errno across the clean-up calls that follow a failure.
bool FailKeepingErrno(int fd, const fs::path& temporary)
{
    // close and unlink may overwrite errno, so the caller still sees the error of the call that
    // failed first.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

bool WriteAll(int fd, std::string_view bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may store fewer bytes than asked for. The loop goes on from where it stopped, and
        // a call interrupted by a signal is retried.
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= std::size_t(written);
    }
    return true;
}

int CreateTemporary(const fs::path& target, std::string& name)
{
    name = AtomicTemporaryPattern(target).string();
    // mkstemp replaces the XXXXXX in name in place, so name ends up holding the real temporary's
    // path.
    int fd = ::mkstemp(name.data()); // O_CREAT | O_EXCL: never through a link
    // A target name near the file system's length limit grows too long with the leading dot and
    // seven-character suffix; the fallback pattern stays short whatever the target.
    if (fd < 0 && errno == ENAMETOOLONG) {
        name = AtomicFallbackPattern(target).string();
        fd = ::mkstemp(name.data());
    }
    return fd;
}

void SyncDirectory(const fs::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The characters mkstemp puts in place of the pattern's "XXXXXX".
bool IsTemporaryChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool MatchesPattern(std::string_view name, std::string_view pattern)
{
    constexpr std::string_view kMark = "XXXXXX";
    // Example: for the pattern ".notes.txt.XXXXXX", the name ".notes.txt.a1B2c3" matches.
    // ".notes.txt.a1B2c" (too short) and ".notes.txt.a1-2c3" (a dash) do not.
    const std::string_view prefix = pattern.substr(0, pattern.size() - kMark.size());
    if (name.size() != pattern.size() || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size()))
        if (!IsTemporaryChar(c))
            return false;
    return true;
}

bool IsOwnRegularFile(int dirFd, const char* name)
{
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW: a link with a matching name is judged as a link, so it is not a regular
    // file and is kept.
    return ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
}

} // namespace

fs::path AtomicTemporaryPattern(const fs::path& path)
{
    return DirectoryOf(path) / ("." + path.filename().string() + ".XXXXXX");
}

fs::path AtomicFallbackPattern(const fs::path& path) { return DirectoryOf(path) / ".lumiq-XXXXXX"; }

int RemoveLeftoverTemporaries(const fs::path& path)
{
    const std::string own = AtomicTemporaryPattern(path).filename().string();
    const std::string fallback = AtomicFallbackPattern(path).filename().string();
    const std::string live = path.filename().string();
    DIR* dir = ::opendir(DirectoryOf(path).c_str());
    if (!dir)
        return 0;
    // Names are looked at and removed relative to the directory opened, so a
    // directory renamed meanwhile cannot send the removal elsewhere.
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The live file is skipped even if its own name happens to fit one of the patterns.
        if (name == live || !(MatchesPattern(name, own) || MatchesPattern(name, fallback)))
            continue;
        if (IsOwnRegularFile(dirFd, entry->d_name) && ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

mode_t ProcessUmask()
{
    mode_t mask = 022;
    // Reads the "Umask:" line of the process status. Its value is octal, so "Umask:\t0022" gives
    // 022. Without the file or the line, 022 is assumed.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = mode_t(std::strtol(line + 6, nullptr, 8));
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

bool WriteFileAtomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options)
{
    const fs::path target = ResolveTarget(path, options.followSymlink);
    struct stat info {};
    const bool exists = (options.followSymlink ? ::stat(target.c_str(), &info) : ::lstat(target.c_str(), &info)) == 0;
    // A stat failure other than "no such file", such as a permission error, ends here with stat's
    // errno.
    if (!exists && errno != ENOENT)
        return false;
    // The old mode and owner carry over only for a regular file. When links are not followed, it
    // must also be this user's, so another user's file is replaced by a fresh one.
    const bool keepOld = exists && S_ISREG(info.st_mode) && (options.followSymlink || info.st_uid == ::geteuid());
    if (keepOld) {
        // An existing file must be writable, exactly as opening it would require.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            return false;
        ::close(probe);
    }
    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0)
        return false;
    // Example: with umask 022, a new file gets 0666 & ~022 = 0644.
    const mode_t fresh = options.newFileMode >= 0 ? mode_t(options.newFileMode) : mode_t(0666 & ~ProcessUmask());
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    if (::fchmod(fd, keepOld ? (info.st_mode & 07777) : fresh) != 0)
        return FailKeepingErrno(fd, temporary);
    if (keepOld && (info.st_uid != ::geteuid() || info.st_gid != ::getegid())) {
        // Keeping the owner needs privileges we may not have; the contents matter more.
        [[maybe_unused]] const int ignored = ::fchown(fd, info.st_uid, info.st_gid);
    }
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0)
        return FailKeepingErrno(fd, temporary);
    // After close the descriptor is gone, so -1 keeps FailKeepingErrno from closing it a second
    // time. rename swaps the target in one step.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0)
        return FailKeepingErrno(-1, temporary);
    // Flushes the directory so that the rename itself survives a crash; errors here are not
    // reported.
    SyncDirectory(DirectoryOf(target));
    return true;
}

} // namespace lumiq
