#include "platform/AppInfo.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace lumiq {
namespace {

std::mutex g_overrideMutex;
std::filesystem::path g_dataDirOverride;

std::filesystem::path ExecutablePath()
{
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : ExecutableFromLink(link.string());
}

bool IsWritableDir(const std::filesystem::path& dir)
{
    return !dir.empty() && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

} // namespace

std::filesystem::path ExecutableFromLink(const std::string& linkText)
{
    constexpr std::string_view mark = " (deleted)";
    const std::string_view text(linkText);
    if (text.size() > mark.size() && text.substr(text.size() - mark.size()) == mark)
        return std::filesystem::path(text.substr(0, text.size() - mark.size()));
    return linkText;
}

std::string ApplicationName()
{
    static const std::string name = ExecutablePath().stem().string();
    return name;
}

std::filesystem::path ProgramDir()
{
    static const std::filesystem::path dir = ExecutablePath().parent_path();
    return dir;
}

std::filesystem::path ChooseDataDir(const std::filesystem::path& programDir,
                                    bool programDirWritable,
                                    const char* xdgDataHome, const char* home,
                                    const std::string& appName)
{
    if (programDirWritable && !programDir.empty())
        return programDir;
    std::filesystem::path base;
    // Relative values of XDG_DATA_HOME are to be ignored.
    if (xdgDataHome && *xdgDataHome && std::filesystem::path(xdgDataHome).is_absolute())
        base = xdgDataHome;
    else if (home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        return {};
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
    std::filesystem::path dir = ChooseDataDir(programDir, IsWritableDir(programDir),
                                              std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                              ApplicationName());
    if (dir.empty() || dir == programDir)
        return dir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

void SetDataDirOverride(const std::filesystem::path& dir)
{
    std::lock_guard lock(g_overrideMutex);
    g_dataDirOverride = dir;
}

} // namespace lumiq
