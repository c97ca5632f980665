#pragma once
// Start with the session: the per-user XDG autostart entry
// <config home>/autostart/Tirvo.desktop, whose Exec is the full path of the
// executable. Starting with the session is on exactly while the file exists.

#include <filesystem>
#include <string>

namespace lumiq {

class AutostartEntry {
public:
    // configHome empty: $XDG_CONFIG_HOME when it is an absolute path, else
    // $HOME/.config.
    explicit AutostartEntry(std::filesystem::path configHome = {});

    std::filesystem::path EntryPath() const;
    bool Exists() const;
    // Writes the entry for executable, creating the folder or replacing an
    // earlier entry; false (nothing changed) when it cannot be written or
    // the path cannot stand in an entry.
    bool Create(const std::filesystem::path& executable) const;
    // Deletes the entry; false when there was none or it cannot be deleted.
    bool Remove() const;

    // The entry's text for executable; empty when the path holds a line
    // break or is not absolute.
    static std::string EntryText(const std::filesystem::path& executable);
    // The Exec value for executable: the path as it stands, quoted and
    // escaped when it holds characters the Exec key reserves.
    static std::string ExecValue(const std::filesystem::path& executable);
    // The full path of the running executable (from /proc/self/exe).
    static std::filesystem::path RunningExecutable();
    static std::filesystem::path DefaultConfigHome();

private:
    std::filesystem::path m_configHome;
};

} // namespace lumiq
