#pragma once
// The contact commands' questions as real Qt dialogs: message boxes with the
// given caption, icon and buttons ("确定", "取消"), save and open file
// dialogs with the filter, default extension and initial name, and the
// rename dialog. Texts are shown as plain text. File dialogs open in the
// folder of the file chosen last, else in the home folder (never the
// working directory, which is wherever the program happened to start).
//
// Test seam: answers queued with SetNext... are used, in order, instead of
// showing a dialog of that sort; every message and file prompt is recorded.
// With the environment variable LUMIQ_AUTO_DISMISS set, message boxes are
// shown, written to standard error and accepted at once (for runs without a
// user, such as the end-to-end tests).

#include "contacts/IContactPrompts.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

class QWidget;

namespace lumiq {

class QtContactPrompts : public IContactPrompts {
public:
    explicit QtContactPrompts(QWidget* owner = nullptr);

    void SetOwner(QWidget* owner) { m_owner = owner; }

    PromptAnswer ShowMessage(const MessagePrompt& message) override;
    std::optional<std::filesystem::path> AskSaveFile(const FilePrompt& dialog) override;
    std::optional<std::filesystem::path> AskOpenFile(const FilePrompt& dialog) override;
    std::optional<std::string> AskNickname(const RenamePrompt& dialog) override;

    // Seam: the next message box is answered with answer without showing it.
    void SetNextAnswer(PromptAnswer answer) { m_nextAnswers.push_back(answer); }
    // Seam: the next file dialog (save or open) returns this (nothing = cancel).
    void SetNextFileName(std::optional<std::filesystem::path> path) { m_nextFiles.push_back(std::move(path)); }
    // Seam: the next rename dialog returns this (nothing = cancel).
    void SetNextNickname(std::optional<std::string> gbkNickname) { m_nextNicknames.push_back(std::move(gbkNickname)); }

    const std::vector<MessagePrompt>& Messages() const { return m_messages; }
    const std::vector<FilePrompt>& FilePrompts() const { return m_filePrompts; }
    void ClearRecords();

    // "Display|pattern|...||" as Qt name filters: "XML文件(*.xml)".
    static QStringList NameFilters(const QString& filter);
    // A file name as the system gives it (the program's own name, in the
    // file-name encoding, UTF-8) as a GBK caption.
    static std::string CaptionFromFileName(const std::string& fileName);
    static bool AutoDismissRequested();
    // The least width of a message box: its caption whole in the title bar
    // beside the window manager's icon and buttons (otherwise a short box
    // shows "l…q" for "lumiq").
    static int MinimumBoxWidth(const QString& caption);

    // The folder the next file dialog opens in.
    QString StartFolder() const;

private:
    std::optional<std::filesystem::path> RunFileDialog(const FilePrompt& dialog, bool save);

    QPointer<QWidget> m_owner;
    std::deque<PromptAnswer> m_nextAnswers;
    std::deque<std::optional<std::filesystem::path>> m_nextFiles;
    std::deque<std::optional<std::string>> m_nextNicknames;
    std::vector<MessagePrompt> m_messages;
    std::vector<FilePrompt> m_filePrompts;
    QString m_lastFolder;
};

} // namespace lumiq
