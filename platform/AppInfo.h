#pragma once
// Process-wide facts: the application name, the program directory and the
// data directory where setting.xml and temporary feed files live.

#include <filesystem>
#include <string>

namespace lumiq {

// The executable's file name without its extension ("lumiq").
std::string ApplicationName();

// The directory that holds the running executable (from /proc/self/exe),
// empty when it cannot be read.
std::filesystem::path ProgramDir();

// The override when one is set; else the program directory when the user may
// write there; else $XDG_DATA_HOME/Varnek/<application name> (XDG_DATA_HOME
// defaults to ~/.local/share), created on first use. Empty when no usable
// directory can be found or made.
std::filesystem::path DataDir();

// Makes DataDir() return dir from now on; an empty path removes the override.
void SetDataDirOverride(const std::filesystem::path& dir);

// The executable's path from the text of the /proc/self/exe link, without
// the " (deleted)" that the kernel appends once the file has been replaced
// or removed while the program runs (an update, a rebuild).
std::filesystem::path ExecutableFromLink(const std::string& linkText);

// The rule of DataDir() for given facts, without touching the disk.
std::filesystem::path ChooseDataDir(const std::filesystem::path& programDir,
                                    bool programDirWritable,
                                    const char* xdgDataHome, const char* home,
                                    const std::string& appName);

} // namespace lumiq
