/*
 * Works out where the program lives and where its data goes. The executable's path comes from the
 * /proc/self/exe link, and ApplicationName and ProgramDir compute it once per process. DataDir
 * returns the override when one is set. Otherwise it applies ChooseDataDir's rule to the program
 * directory's disk facts and the environment, then creates the chosen directory. ChooseDataDir and
 * IsPortableDataDir take their facts as arguments, so they decide without touching the disk.
 */
#include "platform/AppInfo.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumiq {
namespace {

// Guards g_dataDirOverride, since DataDir and SetDataDirOverride may run on different threads.
std::mutex g_overrideMutex;
std::filesystem::path g_dataDirOverride;

std::filesystem::path ExecutablePath()
{
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : ExecutableFromLink(link.string());
}

// Where installed programs live; "lib*" covers lib, lib32, lib64, libexec...
bool IsUnderSystemPrefix(const std::filesystem::path& dir)
{
    const std::filesystem::path normal = dir.lexically_normal();
    auto part = normal.begin();
    // The first element of an absolute path is the root, so the second is its top directory.
    // "/usr/local/bin" gives "usr", "/lib64/x" starts with "lib", and "/home/u/app" gives "home",
    // which is not a prefix.
    if (part == normal.end() || ++part == normal.end())
        return false;
    const std::string top = part->string();
    return top == "usr" || top == "bin" || top == "sbin" || top == "opt" || top == "snap" || top.rfind("lib", 0) == 0;
}

} // namespace

std::filesystem::path ExecutableFromLink(const std::string& linkText)
{
    constexpr std::string_view mark = " (deleted)";
    const std::string_view text(linkText);
    // Example: "/opt/app/lumiq (deleted)" gives "/opt/app/lumiq". A text of exactly " (deleted)"
    // is kept as it stands, since it is not longer than the mark.
    if (text.size() > mark.size() && text.substr(text.size() - mark.size()) == mark)
        return std::filesystem::path(text.substr(0, text.size() - mark.size()));
    return linkText;
}

std::string ApplicationName()
{
    // A function-local static: the link is read once, on the first call, and later calls return
    // the same name.
    static const std::string name = ExecutablePath().stem().string();
    return name;
}

std::filesystem::path ProgramDir()
{
    static const std::filesystem::path dir = ExecutablePath().parent_path();
    return dir;
}

bool IsPortableDataDir(const std::filesystem::path& dir, uid_t owner, mode_t mode, uid_t euid)
{
    // The owner needs both the write and search bits, and the group and other write bits must be
    // clear. is_absolute is tested first, so IsUnderSystemPrefix only ever sees absolute paths.
    return dir.is_absolute() && S_ISDIR(mode) && owner == euid && (mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR) &&
           (mode & (S_IWGRP | S_IWOTH)) == 0 && !IsUnderSystemPrefix(dir);
}

bool IsPortableProgramDir(const std::filesystem::path& dir)
{
    struct stat info {};
    // faccessat with AT_EACCESS checks with the effective ids, and so catches a read-only mount
    // that the mode bits do not show.
    return !dir.empty() && ::stat(dir.c_str(), &info) == 0 &&
           IsPortableDataDir(dir, info.st_uid, info.st_mode, ::geteuid()) &&
           ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::filesystem::path ChooseDataDir(const std::filesystem::path& programDir, bool programDirPortable,
                                    const char* xdgDataHome, const char* home, const std::string& appName)
{
    if (programDirPortable && !programDir.empty())
        return programDir;
    std::filesystem::path base;
    // Relative values of XDG_DATA_HOME are to be ignored.
    if (xdgDataHome && *xdgDataHome && std::filesystem::path(xdgDataHome).is_absolute())
        base = xdgDataHome;
    else if (home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        return {};
    // Example: with XDG_DATA_HOME unset and HOME=/home/u, the result is
    // /home/u/.local/share/Varnek/<appName>.
    return base / "Varnek" / appName;
}

std::filesystem::path DataDir()
{
    {
        std::lock_guard lock(g_overrideMutex);
        if (!g_dataDirOverride.empty())
            return g_dataDirOverride;
    }
    const std::filesystem::path programDir = ProgramDir();
    std::filesystem::path dir = ChooseDataDir(programDir, IsPortableProgramDir(programDir),
                                              std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ApplicationName());
    // The program directory exists already, and an empty result means no directory, so neither is
    // created.
    if (dir.empty() || dir == programDir)
        return dir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Empty when the directory could neither be made nor found afterwards.
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

void SetDataDirOverride(const std::filesystem::path& dir)
{
    std::lock_guard lock(g_overrideMutex);
    g_dataDirOverride = dir;
}

} // namespace lumiq
