/*
 * Implements the contact prompts with Qt dialogs, turning GBK texts into QString on the way in and
 * chosen names back into GBK or file-name bytes on the way out. Each Show or Ask call first uses a
 * queued test answer of its own kind if there is one. Message and file prompts are recorded before
 * that check, rename prompts are not. Both file dialogs share m_lastFolder, which only an accepted
 * choice updates.
 */
#include "app/QtContactPrompts.h"

#include "app/CChangeName.h"
#include "platform/GbkQString.h"

#include <QDir>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

#include <cstdio>

namespace lumiq {
namespace {

// The switch breaks only for Warning, so Warning is also the result for any value outside the
// listed cases.
QMessageBox::Icon BoxIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::Warning:
        break;
    }
    return QMessageBox::Warning;
}

std::filesystem::path PathFromQString(const QString& path)
{
    // encodeName gives the path in the local file-name encoding, so the path names the same file
    // the dialog returned.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

QtContactPrompts::QtContactPrompts(QWidget* owner) : m_owner(owner) {}

std::string QtContactPrompts::CaptionFromFileName(const std::string& fileName)
{
    // The reverse of PathFromQString: the bytes are decoded per the local file-name encoding, then
    // converted to GBK.
    return GbkFromQString(QFile::decodeName(QByteArray::fromStdString(fileName)));
}

bool QtContactPrompts::AutoDismissRequested() { return !qEnvironmentVariableIsEmpty("LUMIQ_AUTO_DISMISS"); }

int QtContactPrompts::MinimumBoxWidth(const QString& caption)
{
    // Room for the title bar's icon, its three buttons and their margins.
    constexpr int kTitleBarExtras = 160;
    // QApplication::font with a class name gives the font set for that class, or the application's
    // default font when none was set.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true); // window managers often draw titles in bold
    // Example: a caption 40 pixels wide in this font gives a least width of 200.
    return QFontMetrics(titleFont).horizontalAdvance(caption) + kTitleBarExtras;
}

void QtContactPrompts::ClearRecords()
{
    m_messages.clear();
    m_filePrompts.clear();
}

PromptAnswer QtContactPrompts::ShowMessage(const MessagePrompt& message)
{
    m_messages.push_back(message);
    // A queued answer replaces the box. A box with only 确定 can only be answered Ok, so a queued
    // Cancel still yields Ok there, while still using up its queue entry.
    if (!m_nextAnswers.empty()) {
        const PromptAnswer answer = m_nextAnswers.front();
        m_nextAnswers.pop_front();
        return message.buttons == PromptButtons::Ok ? PromptAnswer::Ok : answer;
    }

    QMessageBox box(BoxIcon(message.icon), QStringFromGbk(message.caption), QStringFromGbk(message.text),
                    QMessageBox::NoButton, m_owner);
    // Plain text keeps characters that look like markup from being rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    if (message.buttons == PromptButtons::OkCancel)
        box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // With 确定 as the default button, Enter accepts the box.
    box.setDefaultButton(ok);
    // The box sizes itself from its layout: a spacer holds it wide enough.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(MinimumBoxWidth(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    if (AutoDismissRequested()) {
        std::fprintf(stderr, "lumiq message [%s] %s\n", box.windowTitle().toUtf8().constData(),
                     box.text().toUtf8().constData());
        std::fflush(stderr);
        // The zero-delay click fires once exec's loop is running, closing the box as if 确定 had
        // been pressed.
        QTimer::singleShot(0, ok, &QPushButton::click);
    }
    box.exec();
    // Any ending other than a click on 确定 counts as Cancel.
    return box.clickedButton() == ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
}

QStringList QtContactPrompts::NameFilters(const QString& filter)
{
    QStringList parts = filter.split(u'|');
    QStringList filters;
    // Parts are read two at a time, and a trailing odd part is dropped. Example: "XML文件|*.xml||"
    // splits into "XML文件", "*.xml", "", "". The first pair gives "XML文件 (*.xml)", and the empty
    // pair stops the loop.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString display = parts[i].trimmed();
        const QString pattern = parts[i + 1].trimmed();
        if (display.isEmpty() && pattern.isEmpty())
            break; // the closing "||"
        // Qt reads the patterns from the parentheses at the end of the text.
        if (display.endsWith(u'(' + pattern + u')'))
            filters << display;
        else
            filters << display + QStringLiteral(" (") + pattern + u')';
    }
    return filters;
}

QString QtContactPrompts::StartFolder() const
{
    // A remembered folder that has since been removed is skipped in favour of the home folder.
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir())
        return m_lastFolder;
    return QDir::homePath();
}

std::optional<std::filesystem::path> QtContactPrompts::RunFileDialog(const FilePrompt& prompt, bool save)
{
    // Recorded even when a queued answer is used, so tests can check the prompt's fields.
    m_filePrompts.push_back(prompt);
    if (!m_nextFiles.empty()) {
        auto answer = std::move(m_nextFiles.front());
        m_nextFiles.pop_front();
        return answer;
    }

    QFileDialog dialog(m_owner);
    dialog.setWindowTitle(save ? QStringLiteral("另存为") : QStringLiteral("打开"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(NameFilters(QStringFromGbk(prompt.filter)));
    dialog.setDefaultSuffix(QStringFromGbk(prompt.defaultExtension));
    // The overwrite question is suppressed only when the prompt does not ask for confirmation.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !prompt.confirmOverwrite);
    dialog.setDirectory(StartFolder());
    // A bare name is preselected inside the start folder.
    if (!prompt.initialName.empty())
        dialog.selectFile(QStringFromGbk(prompt.initialName));
    // A cancelled dialog and an accepted one with nothing selected both return no path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().constFirst();
    // Only an accepted choice moves the start folder, so a cancel keeps the previous one.
    m_lastFolder = QFileInfo(chosen).absolutePath();
    return PathFromQString(chosen);
}

std::optional<std::filesystem::path> QtContactPrompts::AskSaveFile(const FilePrompt& dialog)
{
    return RunFileDialog(dialog, true);
}

std::optional<std::filesystem::path> QtContactPrompts::AskOpenFile(const FilePrompt& dialog)
{
    return RunFileDialog(dialog, false);
}

std::optional<std::string> QtContactPrompts::AskNickname(const RenamePrompt& prompt)
{
    // Queued nicknames are not recorded, unlike messages and file prompts.
    if (!m_nextNicknames.empty()) {
        auto answer = std::move(m_nextNicknames.front());
        m_nextNicknames.pop_front();
        return answer;
    }
    CChangeName dialog(m_owner);
    dialog.SetPromptText(QStringFromGbk(prompt.promptText));
    dialog.SetNickname(QStringFromGbk(prompt.nickname));
    // A rejected dialog gives nothing. Otherwise the edited name is returned as GBK.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return GbkFromQString(dialog.Nickname());
}

} // namespace lumiq
