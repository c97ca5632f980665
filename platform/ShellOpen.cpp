/*
 * Opens an address by building argument vectors and starting them detached, never through a shell.
 * OpenAddress turns the GBK bytes into UTF-8 and tries the desktop open step first. When that
 * fails, it tries each browser command line from $BROWSER, then x-www-browser, and stops at the
 * first that starts. The three steps live in m_steps, and the constructor fills any that are
 * empty. The default desktop open uses whichever startDetached was set, so a replaced start step
 * serves both paths.
 */
#include "platform/ShellOpen.h"

#include "platform/GbkQString.h"

#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <cstdlib>

namespace lumiq {
namespace {

// "%1" is the placeholder of registered browser command lines; "%s" is the
// one $BROWSER entries use. Each is looked for quoted first, then bare.
constexpr const char* kPlaceholders[] = {"%1", "%s"};

// argv[0] is the program and the rest are its arguments; an empty vector starts nothing.
bool RealStartDetached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    return QProcess::startDetached(QString::fromStdString(argv[0]), args);
}

// Keeps an unset variable (nullopt) apart from one set to an empty string.
std::optional<std::string> RealGetEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

} // namespace

std::string CutBrowserCommand(const std::string& commandLine)
{
    // "%1" is tried before "%s", each quoted before bare, so a quoted placeholder's opening quote
    // is cut too: `firefox "%1"` becomes `firefox ` and its trailing blank is dropped by the
    // split.
    for (const char* placeholder : kPlaceholders) {
        std::string quoted = std::string("\"") + placeholder + "\"";
        if (auto at = commandLine.find(quoted); at != std::string::npos)
            return commandLine.substr(0, at);
        if (auto at = commandLine.find(placeholder); at != std::string::npos)
            return commandLine.substr(0, at);
    }
    return commandLine;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false;
    bool hasArg = false; // "" is an argument of its own
    for (char c : commandLine) {
        // A quote marks an argument even with nothing inside, so `a "" b` gives three arguments,
        // the middle one empty.
        if (c == '"') {
            inQuotes = !inQuotes;
            hasArg = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            if (hasArg)
                args.push_back(current);
            current.clear();
            hasArg = false;
        } else {
            current += c;
            hasArg = true;
        }
    }
    if (hasArg)
        args.push_back(current);
    return args;
}

std::vector<std::string> BrowserArguments(const std::string& commandLine, const std::string& address)
{
    std::vector<std::string> args = SplitCommandLine(CutBrowserCommand(commandLine));
    // A line that is blank or starts with its placeholder names no program; so does a leading
    // `""`, which splits to an empty first argument.
    if (args.empty() || args.front().empty())
        return {};
    // The address stays one argument whatever blanks or quotes it holds.
    args.push_back(address);
    return args;
}

std::vector<std::string> DesktopOpenArguments(const std::string& utf8Address)
{
    const QUrl url(QString::fromStdString(utf8Address), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    return {"xdg-open", utf8Address};
}

std::vector<std::string> BrowserCommandLines(const std::optional<std::string>& browserVariable)
{
    std::vector<std::string> lines;
    if (browserVariable) {
        std::size_t start = 0;
        // The `<=` also visits the text after the last colon; entries that are empty or only
        // blanks are skipped, so "a::b:" gives a and b.
        while (start <= browserVariable->size()) {
            std::size_t end = browserVariable->find(':', start);
            if (end == std::string::npos)
                end = browserVariable->size();
            std::string entry = browserVariable->substr(start, end - start);
            if (entry.find_first_not_of(" \t") != std::string::npos)
                lines.push_back(entry);
            start = end + 1;
        }
    }
    // Appended last even when $BROWSER is unset or already names it.
    lines.push_back("x-www-browser");
    return lines;
}

DesktopShellOpener::DesktopShellOpener() : DesktopShellOpener(Steps{}) {}

DesktopShellOpener::DesktopShellOpener(Steps steps) : m_steps(std::move(steps))
{
    if (!m_steps.startDetached)
        m_steps.startDetached = RealStartDetached;
    if (!m_steps.desktopOpen) {
        // The start step is captured by value here, after any replacement, so the desktop open
        // uses the same starter.
        m_steps.desktopOpen = [start = m_steps.startDetached](const std::string& utf8Address) {
            const std::vector<std::string> argv = DesktopOpenArguments(utf8Address);
            return !argv.empty() && start(argv);
        };
    }
    if (!m_steps.getEnv)
        m_steps.getEnv = RealGetEnv;
}

bool DesktopShellOpener::OpenAddress(const std::string& gbkAddress)
{
    // A leading "-" would be read as an option by xdg-open or the browser.
    if (gbkAddress.empty() || gbkAddress.front() == '-')
        return false;
    const std::string address = QStringFromGbk(gbkAddress).toStdString();
    if (m_steps.desktopOpen(address))
        return true;
    // The first line whose program starts ends the search.
    for (const std::string& line : BrowserCommandLines(m_steps.getEnv("BROWSER"))) {
        std::vector<std::string> argv = BrowserArguments(line, address);
        if (!argv.empty() && m_steps.startDetached(argv))
            return true;
    }
    return false;
}

IShellOpener& SystemShellOpener()
{
    // Made on the first call; C++ makes this initialisation thread-safe.
    static DesktopShellOpener opener;
    return opener;
}

} // namespace lumiq
