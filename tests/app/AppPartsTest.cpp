// The start-up's single-instance lock, the Qt prompts, the UI dispatcher,
// the rename dialog and the About box, each on its own.

#include "app/CAboutDlg.h"
#include "app/CChangeName.h"
#include "app/QtChineseTranslation.h"
#include "app/QtContactPrompts.h"
#include "app/QtUiDispatcher.h"
#include "controls/CHyperLink.h"
#include "platform/GbkQString.h"
#include "platform/ShellOpen.h"
#include "platform/SingleInstance.h"
#include "tests/support/Child.h"
#include "tests/support/Gbk.h"
#include "tests/support/OnNextModal.h"
#include "tests/support/RecordingShell.h"
#include "tests/support/WidgetNames.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QDir>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <thread>

using namespace lumiq;
using namespace lumiq::test;

// Each private slot runs as one test case; a slot with the _data suffix supplies the rows for the
// slot of the same name without it.
class AppPartsTest : public QObject {
    Q_OBJECT
private slots:
    void secondCopyFindsTheLockAndAsksTheFirstToShow();
    void lockOfAKilledCopyDoesNotBlock();
    void leftOverSocketFileDoesNotStopListening();
    void nameFiltersFromTheCommandsFilterText_data();
    void nameFiltersFromTheCommandsFilterText();
    void captionFromTheProgramsFileName_data();
    void captionFromTheProgramsFileName();
    void messageBoxShowsCaptionIconButtonsAndPlainText();
    void messageBoxAnswersFromTheScriptWithoutShowing();
    void messageBoxIsWideEnoughForCaptionAndText_data();
    void messageBoxIsWideEnoughForCaptionAndText();
    void saveDialogOffersNameFilterAndAddsTheExtension();
    void cancelledOpenDialogGivesNothing();
    void fileDialogsOpenInTheFolderUsedLastElseHome();
    void qtsOwnTextsAreChinese();
    void renameThroughTheRealDialog();
    void dispatcherRunsTasksOnTheUiThread();
    void dispatcherShutdownReleasesAWaitingCaller();
    void changeNameCopiesBackOnOkOnly();
    void aboutBoxTextsAndLink();
};

// One name in one folder means one lock: the first instance acquires it, a later one with that
// name fails, and a later one can still ask the holder to show itself.
void AppPartsTest::secondCopyFindsTheLockAndAsksTheFirstToShow()
{
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("{Varnek View Online}"), dir.path());
    QVERIFY(first.TryAcquire());
    QSignalSpy shows(&first, &SingleInstance::ShowRequested);

    SingleInstance second(QStringLiteral("{Varnek View Online}"), dir.path());
    QVERIFY(!second.TryAcquire());
    QVERIFY(!second.IsAcquired());
    // The request needs the first copy's event loop; run the sender beside it.
    std::atomic<bool> delivered{false};
    // RequestShow blocks, so it runs on its own thread while QTRY_COMPARE_WITH_TIMEOUT turns this
    // thread's event loop, which lets the first instance receive the request; the 10000 limit
    // outlasts the sender's 5000.
    std::thread sender([&] {
        SingleInstance later(QStringLiteral("{Varnek View Online}"), dir.path());
        delivered = later.RequestShow(5000);
    });
    QTRY_COMPARE_WITH_TIMEOUT(shows.count(), 1, 10000);
    sender.join();
    QVERIFY(delivered);

    // Another name is another lock.
    SingleInstance other(QStringLiteral("{Another}"), dir.path());
    QVERIFY(other.TryAcquire());
}

// A lock held by a process killed with SIGKILL must not outlive it: the kernel drops an flock when
// the last descriptor closes, which process exit does.
void AppPartsTest::lockOfAKilledCopyDoesNotBlock()
{
    QTemporaryDir dir;
    SingleInstance probe(QStringLiteral("{Varnek View Online}"), dir.path());
    const QByteArray lockPath = QFile::encodeName(probe.LockFilePath());

    // Another process takes the same lock, as a running copy would, and
    // then dies without any clean-up.
    int ready[2];
    // The pipe tells the parent when the child's lock is held, so the failing TryAcquire below
    // does not race with the child's start.
    QCOMPARE(::pipe(ready), 0);
    const pid_t holder = ::fork();
    QVERIFY(holder >= 0);
    // The child takes the same file with flock, reports 1 or 0 down the pipe and waits in pause
    // until killed; _exit skips the exit handlers fork copied from the parent.
    if (holder == 0) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    QCOMPARE(::read(ready[0], &ok, 1), ssize_t(1));
    QCOMPARE(ok, char(1));
    // With the child holding an flock on the same path, SingleInstance must fail too, so it has to
    // lock that file in a way flock sees.
    QVERIFY(!SingleInstance(QStringLiteral("{Varnek View Online}"), dir.path()).TryAcquire());

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // waitpid has reaped the child, so its lock is gone and the lock file left on disk alone must
    // not block.
    SingleInstance next(QStringLiteral("{Varnek View Online}"), dir.path());
    QVERIFY(next.TryAcquire());
}

// A socket file left at SocketPath, as after a crash, must neither fail TryAcquire nor stop the
// first instance from receiving a show request.
void AppPartsTest::leftOverSocketFileDoesNotStopListening()
{
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("{Varnek View Online}"), dir.path());
    {
        QFile stale(first.SocketPath()); // what a crashed copy leaves behind
        // The inner scope closes the empty file before TryAcquire runs.
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    QVERIFY(first.TryAcquire());
    QSignalSpy shows(&first, &SingleInstance::ShowRequested);
    // The sender blocks in RequestShow, so it again runs beside this thread's event loop.
    std::thread sender([&] { SingleInstance(QStringLiteral("{Varnek View Online}"), dir.path()).RequestShow(5000); });
    QTRY_COMPARE_WITH_TIMEOUT(shows.count(), 1, 10000);
    sender.join();
}

// Each display|pattern pair of the text, ended by ||, gives one name filter. A display that
// already holds its pattern is kept trimmed; one without gets it added, so Text and *.txt give
// Text (*.txt).
void AppPartsTest::nameFiltersFromTheCommandsFilterText_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("export and import") << QStringLiteral("XML文件(*.xml) | *.xml||")
                                       << QStringList{QStringLiteral("XML文件(*.xml)")};
    QTest::newRow("batch import") << QStringLiteral("txt文件(*.txt) | *.txt|所有文件(*.*)|*.*||")
                                  << QStringList{QStringLiteral("txt文件(*.txt)"), QStringLiteral("所有文件(*.*)")};
    QTest::newRow("display without pattern")
        << QStringLiteral("Text|*.txt||") << QStringList{QStringLiteral("Text (*.txt)")};
    // An empty text gives no filters at all.
    QTest::newRow("empty") << QString() << QStringList{};
}

void AppPartsTest::nameFiltersFromTheCommandsFilterText()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(QtContactPrompts::NameFilters(filter), expected);
}

// The application name comes from the executable's file name (UTF-8) and
// becomes a GBK caption.
void AppPartsTest::captionFromTheProgramsFileName_data()
{
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArray>("caption");
    QTest::newRow("ASCII") << QByteArray("lumiq") << QByteArray("lumiq");
    QTest::newRow("Chinese") << QByteArray("在线查看") << QByteArray::fromStdString(Gbk("在线查看"));
    // Bytes that are not UTF-8 become a question mark: lumiq followed by 0xFF gives lumiq?.
    QTest::newRow("not UTF-8") << QByteArray("lumiq\xFF") << QByteArray("lumiq?");
}

void AppPartsTest::captionFromTheProgramsFileName()
{
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, caption);
    QCOMPARE(QByteArray::fromStdString(QtContactPrompts::CaptionFromFileName(fileName.toStdString())), caption);
}

// The scripted handler reads the box the prompt opens, then cancels it through its reject-role
// button, so the answer comes from the real box.
void AppPartsTest::messageBoxShowsCaptionIconButtonsAndPlainText()
{
    QtContactPrompts prompts;
    struct Seen {
        QString title, text;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
    } seen;
    // Set before ShowMessage, which blocks while the box is open.
    OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        seen = {box->windowTitle(), box->text(), box->textFormat(), box->icon(), {}};
        QPushButton* cancel = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons << button->text();
            if (box->buttonRole(button) == QMessageBox::RejectRole)
                cancel = qobject_cast<QPushButton*>(button);
        }
        QVERIFY(cancel);
        cancel->click();
    });
    // A file's text with markup in it must stay text.
    const PromptAnswer answer = prompts.ShowMessage(
        {Gbk("真的要删除\"<b>x</b>\"吗?"), Gbk("提示"), PromptIcon::Question, PromptButtons::OkCancel});
    QCOMPARE(answer, PromptAnswer::Cancel);
    QCOMPARE(seen.title, QStringLiteral("提示"));
    QCOMPARE(seen.text, QStringLiteral("真的要删除\"<b>x</b>\"吗?"));
    // Plain text format keeps the bold tags as visible characters instead of formatting.
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.buttons.size(), 2);
    QVERIFY(seen.buttons.contains(QStringLiteral("确定")));
    QVERIFY(seen.buttons.contains(QStringLiteral("取消")));
    // Messages() keeps one record per box shown.
    QCOMPARE(prompts.Messages().size(), 1u);

    OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        seen.icon = box->icon();
        seen.buttons.clear();
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        // A box with only OK has OK as its default button, so clicking it answers Ok.
        box->defaultButton()->click();
    });
    QCOMPARE(prompts.ShowMessage({Gbk("请输入账号"), "lumiq", PromptIcon::Warning, PromptButtons::Ok}),
             PromptAnswer::Ok);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("确定")});
}

// SetNextAnswer scripts answers so ShowMessage returns without a box; no modal handler is set
// here.
void AppPartsTest::messageBoxAnswersFromTheScriptWithoutShowing()
{
    QtContactPrompts prompts;
    prompts.SetNextAnswer(PromptAnswer::Cancel);
    prompts.SetNextAnswer(PromptAnswer::Cancel);
    QCOMPARE(prompts.ShowMessage({"a", "c", PromptIcon::Question, PromptButtons::OkCancel}), PromptAnswer::Cancel);
    // A box with only OK can only be answered OK.
    QCOMPARE(prompts.ShowMessage({"b", "c", PromptIcon::Warning, PromptButtons::Ok}), PromptAnswer::Ok);
    QCOMPARE(prompts.Messages().size(), 2u);
    // Records keep the order of the calls: index 1 holds the second box's text.
    QCOMPARE(prompts.Messages()[1].text, std::string("b"));
}

void AppPartsTest::messageBoxIsWideEnoughForCaptionAndText_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("short caption, short text") << QStringLiteral("lumiq") << QStringLiteral("请输入账号");
    QTest::newRow("long caption") << QStringLiteral("在线查看列表 lumiq 的一个很长的标题") << QStringLiteral("完成");
    QTest::newRow("long text") << QStringLiteral("lumiq")
                               << QStringLiteral("真的要删除\"一个名字很长很长很长的好友123456789\"吗?");
}

// For each row the box must be at least MinimumBoxWidth(caption) wide, that width must exceed the
// caption's advance in the application font, and the label must be as wide as its text, so nothing
// is cut.
void AppPartsTest::messageBoxIsWideEnoughForCaptionAndText()
{
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QtContactPrompts prompts;
    int width = 0, textWidth = 0, labelWidth = 0;
    OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        width = box->width();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        labelWidth = label->width();
        // Measured in the label's own font, the one the text is drawn in.
        textWidth = label->fontMetrics().horizontalAdvance(text);
        box->defaultButton()->click();
    });
    prompts.ShowMessage({GbkFromQString(text), GbkFromQString(caption), PromptIcon::Warning, PromptButtons::Ok});
    QVERIFY2(width >= QtContactPrompts::MinimumBoxWidth(caption), qPrintable(QString::number(width)));
    QVERIFY(QtContactPrompts::MinimumBoxWidth(caption) > QFontMetrics(QApplication::font()).horizontalAdvance(caption));
    QVERIFY2(labelWidth >= textWidth, qPrintable(QStringLiteral("%1 < %2").arg(labelWidth).arg(textWidth)));
}

// The save prompt shows the first filter and the suggested name, asks before overwriting, and adds
// the default extension to a typed name that lacks one: 导出 comes back as 导出.xml.
void AppPartsTest::saveDialogOffersNameFilterAndAddsTheExtension()
{
    QTemporaryDir dir;
    QtContactPrompts prompts;
    QStringList filters;
    QString initialName;
    bool confirmsOverwrite = false;
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        filters = dialog->nameFilters();
        confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        initialName = name->text();
        // The directory is moved to the temporary folder so the accepted file lands there.
        dialog->setDirectory(dir.path());
        name->setText(QStringLiteral("导出"));
        // accept is invoked as a slot, the same path a click on the dialog's button takes.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const auto path = prompts.AskSaveFile({Gbk("XML文件(*.xml) | *.xml||"), "xml", Gbk("在线查看列表"), true});
    QVERIFY(path.has_value());
    // The result is a filesystem path; its file name bytes are decoded with Qt's file-name
    // encoding to compare as text.
    QCOMPARE(QFile::decodeName(QByteArray::fromStdString(path->filename().native())), QStringLiteral("导出.xml"));
    QCOMPARE(filters, QStringList{QStringLiteral("XML文件(*.xml)")});
    QCOMPARE(initialName, QStringLiteral("在线查看列表"));
    QVERIFY(confirmsOverwrite);
    QCOMPARE(prompts.FilePrompts().size(), 1u);
}

// A rejected open dialog yields nullopt; a file name scripted with SetNextFileName is returned
// without any dialog.
void AppPartsTest::cancelledOpenDialogGivesNothing()
{
    QtContactPrompts prompts;
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        // ExistingFile lets only a file that already exists be chosen.
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->reject();
    });
    QVERIFY(!prompts.AskOpenFile({Gbk("XML文件(*.xml) | *.xml||"), "xml", "", false}).has_value());

    prompts.SetNextFileName(std::filesystem::path("/tmp/x.txt"));
    QCOMPARE(prompts.AskOpenFile({"", "txt", "", false}).value(), std::filesystem::path("/tmp/x.txt"));
}

// HOME and the working directory point at separate temporary folders, so a dialog starting in the
// working directory is told apart from one starting at home. The folder of the last chosen file is
// used next, a cancel keeps it, and a removed folder falls back to home.
void AppPartsTest::fileDialogsOpenInTheFolderUsedLastElseHome()
{
    QTemporaryDir home, work, chosen;
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldWork = QDir::currentPath();
    // QDir::homePath reads HOME on Unix, so the home folder follows this change.
    qputenv("HOME", QFile::encodeName(home.path()));
    QDir::setCurrent(work.path());
    QtContactPrompts prompts;
    const FilePrompt xml{Gbk("XML文件(*.xml) | *.xml||"), "xml", "", false};

    // Opens the next dialog, notes its folder and either cancels or picks
    // file (a full path).
    auto openAndNote = [&](const QString& pick) {
        QString folder;
        OnNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            // Noted before setDirectory, so it is the folder the dialog opened in.
            folder = dialog->directory().absolutePath();
            if (pick.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(QFileInfo(pick).absolutePath());
            dialog->selectFile(QFileInfo(pick).fileName());
            QMetaObject::invokeMethod(dialog, "accept");
        });
        prompts.AskOpenFile(xml);
        return folder;
    };

    QFile file(chosen.filePath(QStringLiteral("名单.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(openAndNote(QString()), QDir(home.path()).absolutePath()); // not the working directory
    // Picking a file leaves the folder this dialog opened in as it was; it sets the one for the
    // next dialog.
    QCOMPARE(openAndNote(file.fileName()), QDir(home.path()).absolutePath());
    QCOMPARE(openAndNote(QString()), QDir(chosen.path()).absolutePath());
    QCOMPARE(prompts.StartFolder(), QDir(chosen.path()).absolutePath()); // a cancel keeps it
    chosen.remove();
    QCOMPARE(prompts.StartFolder(), QDir::homePath()); // a folder gone since

    // Both are restored so later test cases see the real home and working directory.
    QDir::setCurrent(oldWork);
    qputenv("HOME", oldHome);
}

// Install returns the translator it installed, or null, in which case Folder() is printed with the
// failure.
void AppPartsTest::qtsOwnTextsAreChinese()
{
    QTranslator* translator = QtChineseTranslation::Install();
    QVERIFY2(translator, qPrintable(QtChineseTranslation::Folder()));

    QMessageBox box(QMessageBox::Question, QStringLiteral("lumiq"), QStringLiteral("覆盖吗?"),
                    QMessageBox::Yes | QMessageBox::No);
    QVERIFY(box.button(QMessageBox::Yes)->text().contains(QStringLiteral("是")));
    QVERIFY(box.button(QMessageBox::No)->text().contains(QStringLiteral("否")));

    QLineEdit edit;
    // createStandardContextMenu gives the menu to the caller, so unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    QVERIFY(!texts.isEmpty());
    for (const QString& text : texts) // "&Undo" ... "Select All" all translated
        QVERIFY2(!text.contains(QStringLiteral("Undo")) && !text.contains(QStringLiteral("Select")),
                 qPrintable(texts.join(u',')));

    QFileDialog dialog;
    // Only Qt's own dialog has a lookInLabel child; a native one has no Qt widgets to check.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(lookIn);
    QVERIFY2(!lookIn->text().contains(QStringLiteral("Look")), qPrintable(lookIn->text()));

    // The translator is removed before it is deleted, so no later text lookup reaches it.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// AskNickname takes GBK texts, shows them as Unicode in the real CChangeName, and returns the
// edited name in GBK only when OK closes the dialog.
void AppPartsTest::renameThroughTheRealDialog()
{
    QtContactPrompts prompts;
    QString shownPrompt, shownNickname, title;
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CChangeName*>(modal);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        shownPrompt = Child<QLineEdit>(dialog, kRenamePrompt)->text();
        auto* nickname = Child<QLineEdit>(dialog, kRenameNickname);
        shownNickname = nickname->text();
        nickname->setText(QStringLiteral("  新名字 "));
        Child<QPushButton>(dialog, kBtnOk)->click();
    });
    const auto result = prompts.AskNickname({Gbk("10001 的昵称更改为："), Gbk("老名字")});
    QCOMPARE(title, QStringLiteral("更改昵称"));
    QCOMPARE(shownPrompt, QStringLiteral("10001 的昵称更改为："));
    QCOMPARE(shownNickname, QStringLiteral("老名字"));
    QVERIFY(result.has_value());
    QCOMPARE(*result, Gbk("  新名字 ")); // as the user left it, not trimmed

    // Cancel gives nullopt whatever the edit holds.
    OnNextModal([](QWidget* modal) { Child<QPushButton>(modal, kBtnCancel)->click(); });
    QVERIFY(!prompts.AskNickname({"p", "n"}).has_value());
}

// RunOnUi called from another thread blocks until the UI thread has run the task, then returns
// true; QTRY_VERIFY_WITH_TIMEOUT turns this thread's event loop so the queued task can run.
void AppPartsTest::dispatcherRunsTasksOnTheUiThread()
{
    QtUiDispatcher dispatcher;
    std::thread::id ranOn;
    std::atomic<bool> result{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = dispatcher.RunOnUi([&] { ranOn = std::this_thread::get_id(); });
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    worker.join();
    QVERIFY(result);
    // This thread is the UI thread, so the recorded id must be its own.
    QCOMPARE(ranOn, std::this_thread::get_id());

    // From the UI thread itself the task runs at once.
    bool ranHere = false;
    QVERIFY(dispatcher.RunOnUi([&] { ranHere = true; }));
    QVERIFY(ranHere);
}

// Shutdown must release a worker blocked in RunOnUi with false, refuse any later task and leave
// the queued task unrun.
void AppPartsTest::dispatcherShutdownReleasesAWaitingCaller()
{
    auto dispatcher = std::make_unique<QtUiDispatcher>();
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    // The UI thread does not turn its loop, so the task waits in the queue.
    std::thread worker([&] { result = dispatcher->RunOnUi([&] { ran = true; }) ? 1 : 0; });
    // The pause gives the worker time to queue its task before Shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dispatcher->Shutdown();
    worker.join(); // would hang if the caller were not released
    QCOMPARE(result.load(), 0);
    QVERIFY(dispatcher->IsShutDown());
    QVERIFY(!dispatcher->RunOnUi([&] { ran = true; }));
    // The queued call of the dropped task finds nothing to run.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    dispatcher.reset();
    QCoreApplication::processEvents(); // a late queued call to a gone object is dropped
}

// Tests the dialog with no prompt in front: the nickname is copied back from the edit on accept
// only, even when the edit is empty.
void AppPartsTest::changeNameCopiesBackOnOkOnly()
{
    CChangeName dialog;
    dialog.SetPromptText(QStringLiteral("tb1 的昵称更改为："));
    dialog.SetNickname(QStringLiteral("旧"));
    QCOMPARE(dialog.size(), QSize(267, 116)); // 178 x 77 dialog units
    Child<QLineEdit>(&dialog, kRenameNickname)->setText(QString());
    dialog.reject();
    QCOMPARE(dialog.Nickname(), QStringLiteral("旧"));
    Child<QLineEdit>(&dialog, kRenameNickname)->setText(QString());
    dialog.accept();
    QCOMPARE(dialog.Nickname(), QString());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The prompt line is shown in an edit but cannot be changed.
    QVERIFY(Child<QLineEdit>(&dialog, kRenamePrompt)->isReadOnly());
}

// RecordingShell notes addresses instead of opening them, so a click on the maker link can be
// checked without anything opening.
void AppPartsTest::aboutBoxTextsAndLink()
{
    RecordingShell shell;
    CAboutDlg about(nullptr, &shell);
    QCOMPARE(about.windowTitle(), QStringLiteral("关于"));
    QCOMPARE(about.size(), QSize(390, 83)); // 260 x 55 dialog units
    QCOMPARE(Child<QLabel>(&about, kStaticVersion)->text(), QStringLiteral("Lumiq 1.6 版"));
    CHyperLink* link = about.MakerLink();
    QCOMPARE(link->text(), QStringLiteral("varnek"));
    QCOMPARE(link->LinkAddress(), std::string(CAboutDlg::kMakerAddress));
    about.show();
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    QCOMPARE(shell.opened, std::vector<std::string>{CAboutDlg::kMakerAddress});
    auto* ok = Child<QPushButton>(&about, kBtnOk);
    QCOMPARE(ok->text(), QStringLiteral("确定"));
    // Being the default button means Enter presses OK.
    QVERIFY(ok->isDefault());
    ok->click();
    QVERIFY(!about.isVisible());
}

// Builds the application object and runs every private slot in turn; the .moc include supplies the
// meta-object code for a Q_OBJECT class declared in this .cpp.
QTEST_MAIN(AppPartsTest)
#include "AppPartsTest.moc"
