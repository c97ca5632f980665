#pragma once
// Replacing a file so that a reader never sees half of it and a crash or a
// full disk leaves the old contents: the bytes go to an exclusively created
// temporary sibling (".NAME.XXXXXX"), which is flushed, given the old file's
// permissions and renamed over the target; then the directory is flushed.
// No Qt; safe to call from any thread (it touches no shared state).

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace lumiq {

struct AtomicWriteOptions {
    // true: a symbolic link at the path is resolved and its target replaced
    // (a file the user linked on purpose, e.g. an export); false: the link
    // itself is replaced, so a planted link never redirects the write, and a
    // file of another user found there is replaced by a new one of this
    // user's (newFileMode) instead of lending it its owner and permissions.
    bool followSymlink = true;
    // Permissions of a file that does not exist yet; an existing file keeps
    // its own. -1: 0666 less the process's umask.
    int newFileMode = -1;
};

// Writes bytes to path atomically. false on failure with errno set; the
// temporary is removed and the old file is left as it was.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// The temporary name pattern of path's replacements ("." + name + ".XXXXXX"),
// with the short fallback used where that name would be too long.
std::filesystem::path AtomicTemporaryPattern(const std::filesystem::path& path);
std::filesystem::path AtomicFallbackPattern(const std::filesystem::path& path);

// Removes what interrupted replacements of path left in its directory: names
// of either temporary pattern above (the fallback's is shared by every file
// of the directory), only regular files owned by this user, never path
// itself. Call it only while no replacement there can be under way (at
// start-up, under the single-instance lock). Returns how many were removed.
int RemoveLeftoverTemporaries(const std::filesystem::path& path);

// The umask in force, read without changing it (umask() would race threads).
mode_t ProcessUmask();

} // namespace lumiq
