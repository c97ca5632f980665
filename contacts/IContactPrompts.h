#pragma once
// Every question the contact commands ask the user. The application answers
// with real dialogs; tests answer from a script. All texts are GBK bytes.

#include <filesystem>
#include <optional>
#include <string>

namespace lumiq {

enum class PromptIcon { Warning, Information, Question };
enum class PromptButtons { Ok, OkCancel };
enum class PromptAnswer { Ok, Cancel };

struct MessagePrompt {
    std::string text;
    std::string caption;
    PromptIcon icon = PromptIcon::Warning;
    PromptButtons buttons = PromptButtons::Ok;
};

// A file dialog as the commands describe it. The filter is in the form
// "Display|pattern|Display|pattern||" (a pattern may start with a space,
// e.g. "XML文件(*.xml) | *.xml||"); the default extension has no dot.
struct FilePrompt {
    std::string filter;
    std::string defaultExtension;
    std::string initialName;       // empty for none
    bool confirmOverwrite = false; // save dialogs: ask before replacing a file
};

// The rename dialog's two fields: the read-only prompt line and the
// editable nickname, which starts as the row's current nickname.
struct RenamePrompt {
    std::string promptText;
    std::string nickname;
};

class IContactPrompts {
public:
    virtual ~IContactPrompts() = default;
    // Modal message box; with PromptButtons::Ok the answer is always Ok.
    virtual PromptAnswer ShowMessage(const MessagePrompt& message) = 0;
    // The chosen path, or nothing when the user cancels.
    virtual std::optional<std::filesystem::path> AskSaveFile(const FilePrompt& dialog) = 0;
    virtual std::optional<std::filesystem::path> AskOpenFile(const FilePrompt& dialog) = 0;
    // The nickname as the user left it (not trimmed, possibly empty), or
    // nothing when the dialog was cancelled.
    virtual std::optional<std::string> AskNickname(const RenamePrompt& dialog) = 0;
};

} // namespace lumiq
