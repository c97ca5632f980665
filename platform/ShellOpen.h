#pragma once
// Opening an address (a web page, a chat page) the way the user's desktop
// would. First the desktop's own open; when that fails, the registered web
// browser ($BROWSER, then x-www-browser) is started with the address as one
// argument. Nothing is ever passed through a shell: the address may hold a
// contact's account, which must never be interpreted.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumiq {

// The port the windows use; tests give a fake that records the addresses.
class IShellOpener {
public:
    virtual ~IShellOpener() = default;
    // Opens the address (GBK bytes); true when it was handed to something
    // that opens it.
    virtual bool OpenAddress(const std::string& gbkAddress) = 0;
};

// A browser command line cut before its "%1" placeholder: at the opening
// quotation mark of a quoted "%1", else at a bare %1, else the whole line.
std::string CutBrowserCommand(const std::string& commandLine);

// Splits a command line into arguments the way a command line is read
// without a shell: blanks separate, double quotation marks group (and are
// dropped), nothing is expanded. An unclosed quotation runs to the end.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The argument vector that starts a browser command line for one address:
// the cut line's arguments, then the address as a single argument.
// Empty when the command line names no program.
std::vector<std::string> BrowserArguments(const std::string& commandLine, const std::string& address);

// The desktop's own open of an address: xdg-open with the address exactly as
// given. It is never parsed and written again as a URL, which would change
// it (a URL's host is lower-cased: "tencent://Message/..." would arrive as
// "tencent://message/..."). Empty when the text has no scheme.
std::vector<std::string> DesktopOpenArguments(const std::string& utf8Address);

// The browser command lines to try, in order: each entry of $BROWSER (a
// colon-separated list), then "x-www-browser".
std::vector<std::string> BrowserCommandLines(const std::optional<std::string>& browserVariable);

// The real opener. Its three steps can be replaced (tests do; nothing here
// needs a display unless the default desktop open is used).
class DesktopShellOpener : public IShellOpener {
public:
    struct Steps {
        // The desktop's own open of a UTF-8 address; default
        // DesktopOpenArguments started with startDetached.
        std::function<bool(const std::string& utf8Address)> desktopOpen;
        // Starts a program detached from an argument vector (argv[0] is
        // looked up in PATH); default QProcess::startDetached.
        std::function<bool(const std::vector<std::string>& argv)> startDetached;
        // Reads an environment variable; default std::getenv.
        std::function<std::optional<std::string>(const char* name)> getEnv;
    };

    DesktopShellOpener();                     // the real steps
    explicit DesktopShellOpener(Steps steps); // any step left empty uses the real one

    bool OpenAddress(const std::string& gbkAddress) override;

private:
    Steps m_steps;
};

// One process-wide real opener, for windows that are given no other.
IShellOpener& SystemShellOpener();

} // namespace lumiq
