#pragma once
// Process-wide facts: the application name, the program directory and the
// data directory where setting.xml and temporary feed files live.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace lumiq {

// The executable's file name without its extension ("lumiq").
std::string ApplicationName();

// The directory that holds the running executable (from /proc/self/exe),
// empty when it cannot be read.
std::filesystem::path ProgramDir();

// The override when one is set; else the program directory when it is a
// portable copy's (IsPortableProgramDir); else
// $XDG_DATA_HOME/Varnek/<application name> (XDG_DATA_HOME defaults to
// ~/.local/share), created on first use. Empty when no usable directory can
// be found or made.
std::filesystem::path DataDir();

// Makes DataDir() return dir from now on; an empty path removes the override.
void SetDataDirOverride(const std::filesystem::path& dir);

// The executable's path from the text of the /proc/self/exe link, without
// the " (deleted)" that the kernel appends once the file has been replaced
// or removed while the program runs (an update, a rebuild).
std::filesystem::path ExecutableFromLink(const std::string& linkText);

// Whether a directory may hold the user's files as a portable copy's data
// directory, from its facts: a directory owned by euid, which its owner may
// write and search, writable by neither group nor others (no other user can
// plant or swap files there), and not under a system prefix (/usr, /bin,
// /sbin, /lib*, /opt, /snap: an installed copy, even one run by root, keeps
// its data with the user).
bool IsPortableDataDir(const std::filesystem::path& dir, uid_t owner, mode_t mode, uid_t euid);

// IsPortableDataDir for a directory on disk, which must also be writable
// now (not on a read-only mount).
bool IsPortableProgramDir(const std::filesystem::path& dir);

// The rule of DataDir() for given facts, without touching the disk.
std::filesystem::path ChooseDataDir(const std::filesystem::path& programDir, bool programDirPortable,
                                    const char* xdgDataHome, const char* home, const std::string& appName);

} // namespace lumiq
