/*
 * Manages one per-user XDG autostart entry. The config home is fixed at construction, and
 * EntryPath is derived from it. Exists, Create and Remove act on that path, and each returns false
 * when no config home was found. Create builds the text through EntryText and ExecValue and writes
 * it with WriteFileAtomically, without following links.
 */
#include "platform/AutostartEntry.h"

#include "platform/AtomicFile.h"

#include <cstdlib>
#include <system_error>

namespace lumiq {
namespace fs = std::filesystem;
namespace {

constexpr const char* kEntryName = "Tirvo.desktop";
// Characters that make an Exec argument need quotation marks.
constexpr const char* kReserved = " \t\"'\\><~|&;$*?#()`";

} // namespace

AutostartEntry::AutostartEntry(fs::path configHome)
    : m_configHome(configHome.empty() ? DefaultConfigHome() : std::move(configHome))
{}

fs::path AutostartEntry::DefaultConfigHome()
{
    // An empty or relative XDG_CONFIG_HOME fails is_absolute, and HOME is used instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".config";
    return {};
}

fs::path AutostartEntry::EntryPath() const
{
    if (m_configHome.empty())
        return {};
    return m_configHome / "autostart" / kEntryName;
}

bool AutostartEntry::Exists() const
{
    std::error_code ec;
    fs::path path = EntryPath();
    return !path.empty() && fs::exists(path, ec);
}

std::string AutostartEntry::ExecValue(const fs::path& executable)
{
    const std::string path = executable.string();
    std::string value;
    // '%' starts a field code and is doubled; the general escape rule of
    // entry values then doubles every backslash.
    bool quote = path.find_first_of(kReserved) != std::string::npos;
    // Example: "/opt/my app/lumiq" holds a space, so it comes back wrapped in quotation marks.
    // Inside quotes, a dollar sign becomes two backslashes and the sign, and each backslash
    // becomes four. '%' is not in kReserved, so "/a%b" gives "/a%%b", unquoted.
    for (char c : path) {
        if (c == '%') {
            value += "%%";
        } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            value += c == '\\' ? "\\\\\\\\" : std::string("\\\\") + c;
        } else {
            value += c;
        }
    }
    return quote ? "\"" + value + "\"" : value;
}

std::string AutostartEntry::EntryText(const fs::path& executable)
{
    const std::string path = executable.string();
    // A line break would end the Exec line and start another key, and a relative path would depend
    // on where the session starts the program.
    if (!executable.is_absolute() || path.find_first_of("\r\n") != std::string::npos)
        return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumiq\n"
           "Exec=" +
           ExecValue(executable) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEntry::Create(const fs::path& executable) const
{
    const std::string text = EntryText(executable);
    const fs::path path = EntryPath();
    if (text.empty() || path.empty())
        return false;
    std::error_code ec;
    // Errors here are ignored: a missing folder makes the write below fail instead.
    fs::create_directories(path.parent_path(), ec);
    // Replaced atomically, so a session starting meanwhile never reads half
    // an entry; a link planted at the entry's name is replaced, not followed.
    AtomicWriteOptions options;
    options.followSymlink = false;
    return WriteFileAtomically(path, text, options);
}

bool AutostartEntry::Remove() const
{
    std::error_code ec;
    fs::path path = EntryPath();
    // fs::remove returns false when nothing was there, so a missing entry also reports false.
    return !path.empty() && fs::remove(path, ec) && !ec;
}

fs::path AutostartEntry::RunningExecutable()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The raw link text; an unreadable link gives an empty path.
    return ec ? fs::path() : exe;
}

} // namespace lumiq
