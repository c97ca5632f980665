// The main window driven as a user would, against the loopback fake
// services, with a temporary data directory, preferences in memory, a
// recording shell and answers to its questions given in advance.

#include "app/CAboutDlg.h"
#include "app/CChangeName.h"
#include "app/CSetting.h"
#include "app/CZolvDlg.h"
#include "app/HistoryDialog.h"
#include "app/KindComboBox.h"
#include "app/QtContactPrompts.h"
#include "controls/CLinkStatus.h"
#include "controls/CPromptEdit.h"
#include "controls/CSimpleTray.h"
#include "controls/CSkinButton.h"
#include "core/AccountKind.h"
#include "core/ServiceEndpoints.h"
#include "monitor/CRemind.h"
#include "monitor/RefreshWorker.h"
#include "platform/GbkQString.h"
#include "platform/IPreferences.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "tests/support/Child.h"
#include "tests/support/Gbk.h"
#include "tests/support/MainWindowDesk.h"
#include "tests/support/OnNextModal.h"
#include "tests/support/WidgetNames.h"
#include "tools/FakeServiceServer.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QToolTip>
#include <QHelpEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// Drives the CZolvDlg main window through mouse clicks, keys, menu actions and tray signals under
// QtTest, then checks list cells, recorded prompts, the store file's bytes, the links the shell
// opened, the sound counter and the refresh worker's pass counts. For each test, init builds a
// fresh MainWindowDesk and a FakeServiceServer with 10001 and ali1 online and one nickname. Open
// optionally writes stored contacts, builds the dialog from the desk's options pointed at the
// server, and shows it. cleanup tears down in the reverse order: the dialog, then the server, then
// the desk. MenuEntry and Entries flatten a QMenu into id and text pairs that QCOMPARE can diff as
// a whole.
struct MenuEntry {
    // Read from the action's data as an int; a non-separator action whose data holds no int also
    // reads as 0.
    int id; // 0: separator
    QString text;
};

// Walks the menu's actions in display order. A separator gets id 0 whatever its data holds, so a
// moved, missing or renamed item shows up in a single comparison. A submenu appears as one entry;
// its own items are read through that action's menu().
std::vector<MenuEntry> Entries(const QMenu* menu)
{
    std::vector<MenuEntry> entries;
    for (QAction* action : menu->actions())
        entries.push_back({action->isSeparator() ? 0 : action->data().toInt(), action->text()});
    return entries;
}

// Found by argument-dependent lookup when std::vector's == compares two Entries results inside
// QCOMPARE.
bool operator==(const MenuEntry& a, const MenuEntry& b) { return a.id == b.id && a.text == b.text; }

} // namespace

namespace QTest {
// Gives QtTest a printable form of one entry, the id number then the text, for failure messages.
template <>
char* toString(const MenuEntry& entry)
{
    return QTest::toString(QString::number(entry.id) + u' ' + entry.text);
}
} // namespace QTest

// QtTest calls each private slot once, with init before it and cleanup after it, so every test
// starts with a new desk, server and dialog.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedContactsShowOfflineUntilTheFirstPass();
    void rowTooltipTellsTheLastTimeSeenOnline();
    void enterInTheAccountBoxAddsAndADuplicateIsRefused();
    void emptyAccountBoxWarnsAndTakesTheFocus();
    void deleteAsksFirstAndCancelKeepsTheRow();
    void renameThroughTheListMenuAndTheRealDialog();
    void historyMenuOpensTheSelectedContactsHistory();
    void commandsActOnTheSelectionMarkNotTheWholeSelection();
    void exportImportAndBatchImportThroughTheListMenu();
    void doubleClickOpensTheChatOfTheSelectionMark();
    void personalSpaceOnlyForQqRows();
    void f5RefreshesFromTheAccountBoxAndTheList();
    void oneF5PressIsOneRefreshRequest();
    void secondPassRemindsOfAChange();
    void autoRefreshBoxKeepsTheWorkerWatching();
    void autoRefreshFromTheEnvironmentAtStart();
    void escapeAndMinimiseHideToTheTray();
    void withoutATrayHostTheWindowIsMinimisedNotHidden();
    void trayClickTogglesAndTrayMenuRoutes();
    void menusHoldTheirItemsInOrder();
    void bodyRightClickShowsTheListMenuWithAbout();
    void draggingTheBodyMovesTheWindow();
    void headerClickDoesNotSort();
    void settingsButtonOpensTheSettingsDialog();
    void layoutFollowsTheTemplate();
    void kindBoxShowsTheLongestNameWhole();
    void addedRowsAreScrolledIntoView();
    void tabAndShiftTabReachEveryControlInTemplateOrder();
    void everyControlHasAnAccessibleName();
    void deleteKeyOnTheListDeletesAfterAsking();
    void rightButtonOnThePromptClearsItUnderTheMenu();
    void closeWhileAProbeHangsEndsTheRun();

private:
    // waitForExposure false: shown, but no event handled yet, so nothing the
    // worker has sent to the window has been carried out.
    void Open(const std::vector<StoredContact>& stored, bool waitForExposure = true);
    void WaitForIdleWorker();
    QString Cell(int row, int column) const;
    QByteArray StoreBytes() const;
    void SelectRow(int row);
    // Looks up a descendant of the current dialog by object name. m_dlg must already have been
    // built by Open.
    template <typename T>
    T* Child(const char* name) const
    {
        return test::Child<T>(m_dlg.get(), name);
    }

    // Supplies the options the dialog is built from and is read back by the tests through sound,
    // shell, prefs and the store accessors. It is reset last in cleanup.
    std::unique_ptr<MainWindowDesk> m_desk;
    // Started with Start(0) in init. Its BaseUrl feeds both the dialog's options and m_endpoints,
    // and its online table, faults and request log are changed between steps.
    std::unique_ptr<FakeServiceServer> m_server;
    // Every service URL at the fake server's address. Expected chat and space links are built from
    // it so that they compare equal to what the dialog hands the shell.
    ServiceEndpoints m_endpoints;
    // Rebuilt by each Open. It is reset first in cleanup, and once mid-test by
    // autoRefreshFromTheEnvironmentAtStart before it opens a second dialog.
    std::unique_ptr<CZolvDlg> m_dlg;
    // The offscreen platform has no notification area; the tests act as its
    // host (they emit the icon's signals) unless they say otherwise.
    bool m_trayHostRuns = true;
};

// The executable's name, as the file system gives it: the caption of the
// application-wide messages.
constexpr const char* kAppName = "lumiq-在线";

// One contact of each kind, in this order. After init, 10001 and ali1 are online on the server and
// tb1 is not, so the first pass leaves rows 0 and 2 online and row 1 offline. The Taobao and
// Alibaba contacts carry their account as nickname.
const std::vector<StoredContact> kThree = {
    {KIND_QQ, "10001", "老王"},
    {KIND_TAOBAO, "tb1", "tb1"},
    {KIND_ALIBABA, "ali1", "ali1"},
};

// Runs once before any test. The variable stays set for the whole run, so every dialog built later
// sees it.
void MainWindowTest::initTestCase()
{
    // A message box nobody scripted is accepted at once instead of waiting
    // for a user (it is still recorded).
    qputenv("LUMIQ_AUTO_DISMISS", "1");
}

// Rebuilt for each test, so stored lists, recorded prompts and request logs never carry over from
// one test to the next.
void MainWindowTest::init()
{
    m_desk = std::make_unique<MainWindowDesk>();
    m_server = std::make_unique<FakeServiceServer>();
    QVERIFY(m_server->Start(0));
    m_server->SetOnline(KIND_QQ, "10001", true);
    m_server->SetOnline(KIND_ALIBABA, "ali1", true);
    m_server->SetNickname("10001", "老王");
    m_endpoints = ServiceEndpoints::AllAt(m_server->BaseUrl());
    // Reset here because two tests change it and the next test expects a running tray host.
    m_trayHostRuns = true;
}

// The dialog goes first, while the server and desk it was built on still exist; then the server is
// stopped and the desk is dropped.
void MainWindowTest::cleanup()
{
    m_dlg.reset();
    m_server->Stop();
    m_server.reset();
    m_desk.reset();
}

// An empty list writes no store file. appName replaces the caption used for application-wide
// messages. trayAvailable is a lambda over m_trayHostRuns, so the live dialog sees later changes
// to it; withoutATrayHostTheWindowIsMinimisedNotHidden relies on this.
void MainWindowTest::Open(const std::vector<StoredContact>& stored, bool waitForExposure)
{
    if (!stored.empty())
        QVERIFY(m_desk->WriteStore(stored));
    CZolvDlg::Options options = m_desk->Options(m_server->BaseUrl());
    options.appName = kAppName;
    options.trayAvailable = [this] { return m_trayHostRuns; };
    m_dlg = std::make_unique<CZolvDlg>(options);
    m_dlg->show();
    if (waitForExposure)
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
}

// Polls for up to 20 s until the worker reports it is not running. The QTRY macros spin the event
// loop between checks, so results the worker posted to the window are applied by the time this
// returns.
void MainWindowTest::WaitForIdleWorker() { QTRY_VERIFY_WITH_TIMEOUT(!m_dlg->Worker().IsWorkerRunning(), 20000); }

QString MainWindowTest::Cell(int row, int column) const
{
    QTableWidgetItem* item = Child<QTableWidget>(kListContacts)->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

QByteArray MainWindowTest::StoreBytes() const { return m_desk->StoreBytes(); }

// Clicks the centre of the row's column-1 cell, as a user would. It then requires that the model's
// selection mark moved to that row, so later commands act on it.
void MainWindowTest::SelectRow(int row)
{
    auto* list = Child<QTableWidget>(kListContacts);
    const QRect cell = list->visualRect(list->model()->index(row, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(m_dlg->Model().GetSelectedRow(), row);
}

// Offline state, stored nicknames and the initial item data are checked before any event is
// handled, then again after the first pass finishes.
void MainWindowTest::storedContactsShowOfflineUntilTheFirstPass()
{
    // Before the event loop has carried out any of the pass's results (a
    // wait for the window would run it, and a quick probe could land first).
    Open(kThree, false);
    auto* list = Child<QTableWidget>(kListContacts);
    QCOMPARE(list->rowCount(), 3);
    const char* accounts[] = {"10001", "tb1", "ali1"};
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(Cell(row, 0), QString::fromLatin1(accounts[row]));
        QCOMPARE(Cell(row, 1), QStringLiteral("不在线或隐身"));
        // Before any probe, the item data of row r is r * 3, giving 0, 3 and 6 for the three
        // stored rows.
        QCOMPARE(list->item(row, 0)->data(Qt::UserRole).toInt(), row * 3);
    }
    QCOMPARE(Cell(0, 2), QStringLiteral("老王"));

    // Only now is the window allowed to be exposed and the first pass to finish, so the checks
    // below see its results.
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    WaitForIdleWorker();
    QCOMPARE(Cell(0, 1), QStringLiteral("在线"));
    QCOMPARE(Cell(1, 1), QStringLiteral("不在线或隐身"));
    QCOMPARE(Cell(2, 1), QStringLiteral("在线"));
    // ali1 answered online, so its item data and row image become the values ItemData and
    // ImageIndex give for KIND_ALIBABA with 1.
    QCOMPARE(list->item(2, 0)->data(Qt::UserRole).toInt(), ItemData(KIND_ALIBABA, 1));
    QCOMPARE(m_dlg->Model().GetRowImage(2), ImageIndex(KIND_ALIBABA, 1));
    // The first pass reminds nothing.
    QVERIFY(!m_dlg->Remind()->isVisible());
    // Neither the reminder sound nor the status label reacts to the first pass.
    QCOMPARE(m_desk->sound.Plays(), 0);
    QCOMPARE(Child<CLinkStatus>(kStaticStatus)->text(), QString());
}

void MainWindowTest::rowTooltipTellsTheLastTimeSeenOnline()
{
    Open(kThree);
    WaitForIdleWorker();
    auto* list = Child<QTableWidget>(kListContacts);
    // Sends a tooltip help event at the centre of the row's column-1 cell and returns what
    // QToolTip then shows, with no real hovering needed.
    auto tipOf = [&](int row) {
        const QPoint at = list->visualRect(list->model()->index(row, 1)).center();
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &help);
        return QToolTip::text();
    };
    // Online for the moment since the first pass: no whole minute yet.
    QCOMPARE(tipOf(0), QStringLiteral("现在在线\n今天在线: 0分"));
    // tb1 has never been seen online, so its first line reports no record.
    QCOMPARE(tipOf(1), QStringLiteral("上次在线: 无记录\n今天在线: 0分"));

    // 10001 goes offline before a refresh, which turns its tooltip into the last-online form.
    m_server->SetOnline(KIND_QQ, "10001", false);
    QTest::mouseClick(Child<QPushButton>(kBtnRefresh), Qt::LeftButton);
    WaitForIdleWorker();
    QCOMPARE(Cell(0, 1), QStringLiteral("不在线或隐身"));
    const QString tip = tipOf(0);
    // Only the start and the end of the tooltip are fixed; the time between them depends on the
    // clock.
    QVERIFY2(tip.startsWith(QStringLiteral("上次在线: 20")) && tip.endsWith(QStringLiteral("(刚刚)\n今天在线: 0分")),
             qPrintable(tip));
    // The history file sits beside the stored list.
    QVERIFY(QFile::exists(m_desk->FilePath(QStringLiteral("history.sqlite3"))));
}

void MainWindowTest::enterInTheAccountBoxAddsAndADuplicateIsRefused()
{
    Open(kThree);
    WaitForIdleWorker();
    // 10002 is set online and given a nickname before it is typed, so the add's probe finds it
    // online with that name.
    m_server->SetOnline(KIND_QQ, "10002", true);
    m_server->SetNickname("10002", "小明");
    auto* account = Child<CPromptEdit>(kEditAccount);
    QSignalSpy countChanges(m_dlg.get(), &CZolvDlg::ContactCountChanged);
    account->setFocus();
    // The spaces around the account exercise the trimming that is checked further down.
    QTest::keyClicks(account, QStringLiteral("  10002 "));
    QTest::keyClick(account, Qt::Key_Return);

    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 4);
    // One successful add emits ContactCountChanged exactly once.
    QCOMPARE(countChanges.count(), 1);
    // The contact came with its probed state: online, and counted.
    QCOMPARE(m_dlg->Status().Snapshot(false).contacts[3].state, ReportedState::Online);
    // Three of the four rows are online now: 10001, ali1 and 10002. The QTRY macro polls while the
    // tooltip catches up.
    QTRY_COMPARE(m_dlg->Tray().Tooltip(), Gbk("Tirvo\n3/4 在线"));
    QCOMPARE(Cell(3, 0), QStringLiteral("10002"));
    QCOMPARE(Cell(3, 1), QStringLiteral("在线"));
    QCOMPARE(Cell(3, 2), QStringLiteral("小明"));
    QCOMPARE(account->GetText(), QStringLiteral("10002")); // written back trimmed
    // The store file holds the new contact with account and nickname tags, separated by CR LF,
    // with the nickname in the bytes Gbk produces.
    QVERIFY(
        StoreBytes().contains(QByteArray("<qqnum>10002</qqnum>\r\n<qqname>") + QByteArray::fromStdString(Gbk("小明"))));
    // A successful add shows no message.
    QVERIFY(m_dlg->Prompts().Messages().empty());

    // The box still holds 10002 of the same kind, so a second Enter tries the same contact again
    // and is refused with a hint.
    QTest::keyClick(account, Qt::Key_Return);
    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 4);
    QCOMPARE(m_dlg->Prompts().Messages().size(), 1u);
    QCOMPARE(m_dlg->Prompts().Messages()[0].text, Gbk("10002已在列表中"));
    QCOMPARE(m_dlg->Prompts().Messages()[0].caption, Gbk("提示"));

    // The same account as another kind is no duplicate.
    Child<QComboBox>(kComboKind)->setCurrentIndex(KIND_TAOBAO);
    // The Add button does the same as Enter, now with the Taobao kind selected, and the row is
    // accepted.
    QTest::mouseClick(Child<QPushButton>(kBtnAdd), Qt::LeftButton);
    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 5);
    QCOMPARE(m_dlg->Model().GetRowKind(4), KIND_TAOBAO);
    QCOMPARE(Cell(4, 2), QStringLiteral("10002")); // a Taobao account is its own nickname
}

// Checks the grey prompt text, the warning on an empty add, and the prompt's return after the box
// is typed in, emptied and left.
void MainWindowTest::emptyAccountBoxWarnsAndTakesTheFocus()
{
    Open({});
    auto* account = Child<CPromptEdit>(kEditAccount);
    QVERIFY(account->IsPromptShowing());
    QCOMPARE(account->text(), QStringLiteral("<请输入账号>"));
    QCOMPARE(account->PromptColor(), QColor(128, 128, 128));
    // Enter on the prompt presses "增加" with an empty box; the prompt stays.
    account->setFocus();
    QTest::keyClick(account, Qt::Key_Return);
    // With LUMIQ_AUTO_DISMISS set, the warning is recorded without blocking the test.
    QCOMPARE(m_dlg->Prompts().Messages().size(), 1u);
    QCOMPARE(m_dlg->Prompts().Messages()[0].text, Gbk("请输入账号"));
    QVERIFY(account->IsPromptShowing());

    // With the focus elsewhere, the Add button gives the same warning, but under the application
    // caption. It then moves the focus into the account box.
    Child<QTableWidget>(kListContacts)->setFocus();
    QTest::mouseClick(Child<QPushButton>(kBtnAdd), Qt::LeftButton);
    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 0);
    QCOMPARE(m_dlg->Prompts().Messages().size(), 2u);
    QCOMPARE(m_dlg->Prompts().Messages()[1].text, Gbk("请输入账号"));
    QCOMPARE(m_dlg->Prompts().Messages()[1].caption, Gbk(kAppName));
    QCOMPARE(m_dlg->focusWidget(), account);

    // Typed, emptied and left: the prompt comes back.
    m_dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
    account->setFocus();
    QTest::keyClicks(account, QStringLiteral("x"));
    QTest::keyClick(account, Qt::Key_Backspace);
    Child<QTableWidget>(kListContacts)->setFocus();
    QTRY_VERIFY(account->IsPromptShowing());
}

// Checks that Delete first needs a selection, that Cancel keeps the row and the stored entry, and
// that OK removes only that contact.
void MainWindowTest::deleteAsksFirstAndCancelKeepsTheRow()
{
    Open(kThree);
    WaitForIdleWorker();
    QtContactPrompts& prompts = m_dlg->Prompts();

    // With nothing selected, Delete only warns and removes nothing.
    QTest::mouseClick(Child<QPushButton>(kBtnDelete), Qt::LeftButton);
    QCOMPARE(prompts.Messages().back().text, Gbk("请选择要删除的列表"));

    SelectRow(1);
    // The next question is answered with Cancel. The recorded prompt keeps the text naming tb1,
    // the caption, a question icon and OK/Cancel buttons.
    prompts.SetNextAnswer(PromptAnswer::Cancel);
    QTest::mouseClick(Child<QPushButton>(kBtnDelete), Qt::LeftButton);
    const MessagePrompt asked = prompts.Messages().back();
    QCOMPARE(asked.text, Gbk("真的要删除\"tb1\"吗?"));
    QCOMPARE(asked.caption, Gbk("提示"));
    QCOMPARE(asked.icon, PromptIcon::Question);
    QCOMPARE(asked.buttons, PromptButtons::OkCancel);
    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 3);
    QVERIFY(StoreBytes().contains("<qqnum>tb1</qqnum>"));

    // With OK, tb1's row goes away. ali1 moves up to row 1 and keeps its online state, and only
    // tb1 disappears from the store.
    prompts.SetNextAnswer(PromptAnswer::Ok);
    QTest::mouseClick(Child<QPushButton>(kBtnDelete), Qt::LeftButton);
    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 2);
    QCOMPARE(Cell(0, 0), QStringLiteral("10001"));
    QCOMPARE(Cell(1, 0), QStringLiteral("ali1"));
    QCOMPARE(Cell(1, 1), QStringLiteral("在线"));
    QVERIFY(!StoreBytes().contains("<qqnum>tb1</qqnum>"));
    QVERIFY(StoreBytes().contains("<qqnum>ali1</qqnum>"));
}

// Checks that commands use the selection mark, the row a plain click or plain key move sets, not
// every selected row.
void MainWindowTest::commandsActOnTheSelectionMarkNotTheWholeSelection()
{
    Open(kThree);
    WaitForIdleWorker();
    auto* list = Child<QTableWidget>(kListContacts);
    SelectRow(0);
    const QRect last = list->visualRect(list->model()->index(2, 1));
    // A Shift-click on row 2 selects all three rows, while the mark stays on row 0, where the
    // plain click put it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, last.center());
    QCOMPARE(list->selectionModel()->selectedRows().size(), 3);
    QCOMPARE(m_dlg->Model().GetSelectedRow(), 0);

    // Keyboard moves without Shift move the mark; with Shift they extend.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(m_dlg->Model().GetSelectedRow(), 0);
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(m_dlg->Model().GetSelectedRow(), list->currentRow());

    // Row 1 is marked, then a Shift-click on row 0 selects both rows; the mark stays on row 1.
    SelectRow(1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      list->visualRect(list->model()->index(0, 1)).center());
    m_dlg->Prompts().SetNextAnswer(PromptAnswer::Ok);
    // Delete asks only about tb1, the marked row, and removes it alone, although 10001 is also
    // selected.
    QTest::mouseClick(Child<QPushButton>(kBtnDelete), Qt::LeftButton);
    QCOMPARE(m_dlg->Prompts().Messages().back().text, Gbk("真的要删除\"tb1\"吗?"));
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(Cell(0, 0), QStringLiteral("10001"));
    QCOMPARE(Cell(1, 0), QStringLiteral("ali1"));
    // The removed row was the mark: nothing is marked now.
    QCOMPARE(m_dlg->Model().GetSelectedRow(), -1);
}

void MainWindowTest::renameThroughTheListMenuAndTheRealDialog()
{
    Open(kThree);
    WaitForIdleWorker();
    SelectRow(0);
    QString shownPrompt, shownNickname;
    // The callback receives the next modal widget. It records what the real rename dialog shows,
    // then types the new nickname and answers it.
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CChangeName*>(modal);
        QVERIFY(dialog);
        shownPrompt = test::Child<QLineEdit>(dialog, kRenamePrompt)->text();
        auto* nickname = test::Child<QLineEdit>(dialog, kRenameNickname);
        shownNickname = nickname->text();
        nickname->setText(QStringLiteral("王老五"));
        QTest::keyClick(nickname, Qt::Key_Return); // Enter presses OK
    });
    // The list menu is built without being shown. Its rename action is triggered directly and
    // returns after the modal is handled, so the checks below see the result.
    std::unique_ptr<QMenu> menu(m_dlg->CreatePopupMenu(CZolvDlg::kPopupList, nullptr));
    MenuCommand(menu.get(), CZolvDlg::ID_RENAME)->trigger();
    QCOMPARE(shownPrompt, QStringLiteral("10001 的昵称更改为："));
    QCOMPARE(shownNickname, QStringLiteral("老王"));
    QCOMPARE(Cell(0, 2), QStringLiteral("王老五"));
    // The new nickname is also written to the store, encoded by Gbk.
    QVERIFY(StoreBytes().contains(QByteArray("<qqname>") + QByteArray::fromStdString(Gbk("王老五"))));
}

void MainWindowTest::historyMenuOpensTheSelectedContactsHistory()
{
    Open(kThree);
    WaitForIdleWorker();
    std::unique_ptr<QMenu> menu(m_dlg->CreatePopupMenu(CZolvDlg::kPopupList, nullptr));
    // Found by the object name cmd32790; 32790 is the id listed for the history entry in
    // menusHoldTheirItemsInOrder.
    QAction* history = menu->findChild<QAction*>(QStringLiteral("cmd32790"));
    history->trigger(); // nothing selected: nothing opens
    QVERIFY(!m_dlg->findChild<HistoryDialog*>());

    SelectRow(0);
    history->trigger();
    // The history dialog is created as a child of the main window, so findChild can find it.
    auto* dialog = m_dlg->findChild<HistoryDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("历史记录 - 老王 (10001)"));
    // The first pass's answer, read from the database the worker wrote.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->IsLoaded(), 10000);
    QCOMPARE(dialog->Events().size(), std::size_t(1));
    QCOMPARE(dialog->Events().front().account, std::string("10001"));
    // One event, for 10001 with state 1, as written during the first pass.
    QCOMPARE(dialog->Events().front().state, 1);
    // Not modal: the list stays usable; closing the dialog deletes it.
    QVERIFY(!dialog->isModal());
    // The QPointer becomes null once the dialog is deleted. The QTRY macro spins the event loop so
    // that a deferred deletion can happen.
    QPointer<HistoryDialog> watched(dialog);
    dialog->close();
    QTRY_VERIFY(watched.isNull());
}

// Export, re-import of the same file, and a batch import of a text file, each answered through
// prompts set up in advance.
void MainWindowTest::exportImportAndBatchImportThroughTheListMenu()
{
    Open(kThree);
    WaitForIdleWorker();
    QtContactPrompts& prompts = m_dlg->Prompts();
    std::unique_ptr<QMenu> menu(m_dlg->CreatePopupMenu(CZolvDlg::kPopupList, nullptr));
    auto run = [&](int id) { MenuCommand(menu.get(), id)->trigger(); };
    // Returns the desk's NativePath for a file in its directory, which is what the file prompt is
    // scripted to answer.
    auto path = [&](const char* name) { return m_desk->NativePath(QString::fromLatin1(name)); };

    // The next file prompt answers with this path. The exported bytes must equal the store's bytes
    // exactly.
    prompts.SetNextFileName(path("export.xml"));
    run(CZolvDlg::ID_EXPORT);
    QCOMPARE(prompts.FilePrompts().back().initialName, Gbk("在线查看列表"));
    QVERIFY(prompts.FilePrompts().back().confirmOverwrite);
    QFile exported(m_desk->FilePath(QStringLiteral("export.xml")));
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), StoreBytes());

    // Importing the file just exported adds nothing and reports that all three contacts already
    // exist.
    prompts.SetNextFileName(path("export.xml"));
    run(CZolvDlg::ID_IMPORT);
    QCOMPARE(prompts.Messages().back().text, Gbk("其中有3个已经存在于列表中!"));
    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 3);

    QFile numbers(m_desk->FilePath(QStringLiteral("qq.txt")));
    QVERIFY(numbers.open(QIODevice::WriteOnly));
    // Of the four lines, the empty one and the spaces-only one give no account. The leading spaces
    // and the CR LF around 10006 are removed, leaving 10005 and 10006.
    numbers.write("10005\n\n   \n 10006\r\n");
    numbers.close();
    m_server->SetNickname("10006", "小六");
    prompts.SetNextFileName(path("qq.txt"));
    // The batch import shows an information message about the file's format, asks for a file with
    // the default extension txt, and then adds both accounts as rows 3 and 4.
    run(CZolvDlg::ID_BATCH_IMPORT);
    QCOMPARE(prompts.Messages().back().text, Gbk("请在导入的.txt文件里每行写一个QQ号"));
    QCOMPARE(prompts.Messages().back().icon, PromptIcon::Information);
    QCOMPARE(prompts.FilePrompts().back().defaultExtension, std::string("txt"));
    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 5);
    QCOMPARE(Cell(3, 0), QStringLiteral("10005"));
    QCOMPARE(Cell(4, 0), QStringLiteral("10006"));
    QCOMPARE(Cell(4, 2), QStringLiteral("小六"));
    QVERIFY(StoreBytes().contains("<qqnum>10006</qqnum>"));
}

void MainWindowTest::doubleClickOpensTheChatOfTheSelectionMark()
{
    Open(kThree);
    WaitForIdleWorker();
    auto* list = Child<QTableWidget>(kListContacts);
    // A point 5 px above the bottom of the viewport, below the three rows, so the double click
    // lands on no row.
    const QPoint belowTheRows(40, list->viewport()->height() - 5);

    // Nothing is marked yet, so no link opens and the user is told to choose a contact.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, belowTheRows);
    QVERIFY(m_desk->shell.opened.empty());
    QCOMPARE(m_dlg->Prompts().Messages().back().text, Gbk("请选择要交谈的QQ号"));
    QCOMPARE(m_dlg->Prompts().Messages().back().caption, Gbk("提示"));

    SelectRow(1);
    // With row 1 marked, even a double click below the rows opens the chat for the marked row,
    // tb1.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, belowTheRows);
    SelectRow(0);
    // The Chat button opens the chat for the marked row too. The shell records both links, in the
    // order they were opened.
    QTest::mouseClick(Child<QPushButton>(kBtnChat), Qt::LeftButton);
    const std::vector<std::string> expected{GetChatUrl(m_endpoints, KIND_TAOBAO, "tb1"),
                                            GetChatUrl(m_endpoints, KIND_QQ, "10001")};
    QCOMPARE(m_desk->shell.opened, expected);
}

void MainWindowTest::personalSpaceOnlyForQqRows()
{
    Open(kThree);
    WaitForIdleWorker();
    std::unique_ptr<QMenu> menu(m_dlg->CreatePopupMenu(CZolvDlg::kPopupList, nullptr));
    QAction* space = MenuCommand(menu.get(), CZolvDlg::ID_VISIT_SPACE);

    space->trigger();
    QCOMPARE(m_dlg->Prompts().Messages().back().text, Gbk("请左侧列表选择要访问空间的QQ号"));
    // The message count is kept to show that the Taobao row adds no message.
    const std::size_t messages = m_dlg->Prompts().Messages().size();

    SelectRow(1);
    space->trigger(); // Taobao: nothing, and nothing said
    QVERIFY(m_desk->shell.opened.empty());
    QCOMPARE(m_dlg->Prompts().Messages().size(), messages);

    SelectRow(0);
    space->trigger();
    QCOMPARE(m_desk->shell.opened, std::vector<std::string>{GetSpaceUrl(m_endpoints, "10001")});
}

void MainWindowTest::f5RefreshesFromTheAccountBoxAndTheList()
{
    Open(kThree);
    WaitForIdleWorker();
    // Opening the window starts exactly one pass.
    QCOMPARE(m_dlg->Worker().PassesStarted(), 1);

    // F5 is pressed on three different focus owners: the account box, the contact list and a
    // button.
    QWidget* sources[] = {Child<CPromptEdit>(kEditAccount), Child<QTableWidget>(kListContacts),
                          Child<QPushButton>(kBtnDelete)};
    int passes = 1;
    for (QWidget* source : sources) {
        // The request log is cleared so that each F5's pass is counted on its own.
        m_server->ClearRequests();
        source->setFocus();
        QTest::keyClick(source, Qt::Key_F5);
        ++passes;
        QTRY_COMPARE_WITH_TIMEOUT(m_dlg->Worker().PassesStarted(), passes, 20000);
        WaitForIdleWorker();
        int statusRequests = 0;
        // Every request except StatusImage ones is counted. Three per F5 means one full pass over
        // the three contacts.
        for (const auto& request : m_server->Requests())
            statusRequests += request.endpoint != FakeServiceServer::Endpoint::StatusImage;
        QCOMPARE(statusRequests, 3);
    }
    // Pressing F5 never closes or hides the window.
    QVERIFY(m_dlg->isVisible());
}

void MainWindowTest::oneF5PressIsOneRefreshRequest()
{
    Open(kThree);
    WaitForIdleWorker();
    auto* account = Child<CPromptEdit>(kEditAccount);
    account->setFocus();
    QTest::keyClick(account, Qt::Key_F5); // the box ignores F5: Qt offers it to the window too
    QTRY_COMPARE_WITH_TIMEOUT(m_dlg->Worker().PassesStarted(), 2, 20000);
    WaitForIdleWorker();

    // A second request during that pass would have left the refresh event
    // signalled, and auto-refresh would then pass twice without waiting.
    m_desk->prefs.WritePreference("setting", "time", 600000);
    // Clicking the auto-refresh box starts pass 3. After that, the worker must go into its wait
    // instead of running a fourth pass at once.
    QTest::mouseClick(Child<CSkinButton>(kBtnAuto), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_dlg->Worker().State(), RefreshWorker::WorkerState::Waiting, 20000);
    // A further 300 ms gives a pending extra request time to start a fourth pass, which the
    // compare below would catch.
    QTest::qWait(300);
    QCOMPARE(m_dlg->Worker().PassesStarted(), 3);
    QCOMPARE(m_dlg->Worker().State(), RefreshWorker::WorkerState::Waiting);
}

void MainWindowTest::secondPassRemindsOfAChange()
{
    Open(kThree);
    WaitForIdleWorker();
    // 10001 goes offline, so the second pass sees a change from the first one.
    m_server->SetOnline(KIND_QQ, "10001", false);
    QTest::mouseClick(Child<QPushButton>(kBtnRefresh), Qt::LeftButton);
    WaitForIdleWorker();
    QCOMPARE(Cell(0, 1), QStringLiteral("不在线或隐身"));
    QTRY_VERIFY(m_dlg->Remind()->isVisible());
    // The reminder names the account with its nickname, and its link is the chat URL built from
    // the same endpoints.
    QCOMPARE(m_dlg->Remind()->MessageText(), QStringLiteral("10001 (老王) 下线了"));
    QCOMPARE(m_dlg->Remind()->Link(), GetChatUrl(m_endpoints, KIND_QQ, "10001"));
    QCOMPARE(m_desk->sound.Plays(), 1);
    QTRY_COMPARE(m_dlg->Tray().Tooltip(), Gbk("Tirvo\n1/3 在线"));
    // The run's record for command-line calls: every contact answered, the
    // change with its time, the pass finished.
    const StatusSnapshot snapshot = m_dlg->Status().Snapshot(m_dlg->IsPassRunning());
    QVERIFY(!snapshot.refreshing);
    QVERIFY(snapshot.lastPass.has_value());
    QCOMPARE(snapshot.contacts.size(), std::size_t(3));
    QCOMPARE(snapshot.contacts[0].state, ReportedState::Offline);
    // 10001 changed state and so has a since time; tb1 never changed and has none.
    QVERIFY(snapshot.contacts[0].since.has_value());
    QCOMPARE(snapshot.contacts[1].state, ReportedState::Offline);
    QVERIFY(!snapshot.contacts[1].since.has_value());
    QCOMPARE(snapshot.contacts[2].state, ReportedState::Online);
}

void MainWindowTest::autoRefreshBoxKeepsTheWorkerWatching()
{
    Open(kThree);
    WaitForIdleWorker();
    // The interval preference is written to the in-memory preferences before the box is clicked.
    m_desk->prefs.WritePreference("setting", "time", 600000);
    auto* box = Child<CSkinButton>(kBtnAuto);
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->GetCheck(), 1);
    // Checking the box starts pass 2, after which the worker waits.
    QTRY_COMPARE_WITH_TIMEOUT(m_dlg->Worker().PassesStarted(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_dlg->Worker().State(), RefreshWorker::WorkerState::Waiting, 20000);
    // F5 during the wait starts the next pass at once.
    QTest::keyClick(Child<QTableWidget>(kListContacts), Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(m_dlg->Worker().PassesStarted(), 3, 20000);
    // A second click unchecks the box again.
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->GetCheck(), 0);
}

void MainWindowTest::autoRefreshFromTheEnvironmentAtStart()
{
    m_desk->prefs.WritePreference("setting", "time", 600000);
    // With LUMIQ_AUTO_REFRESH set to 0 at start, the box starts unchecked and only the opening
    // pass runs.
    qputenv("LUMIQ_AUTO_REFRESH", "0");
    Open(kThree);
    QCOMPARE(Child<CSkinButton>(kBtnAuto)->GetCheck(), 0);
    WaitForIdleWorker();
    QCOMPARE(m_dlg->Worker().PassesStarted(), 1);
    // The first dialog is destroyed before the second one is built, so only one dialog and one
    // worker exist at a time.
    m_dlg.reset();

    qputenv("LUMIQ_AUTO_REFRESH", "1");
    Open(kThree);
    // The variable is unset right after opening so that later tests start without it. The box is
    // still checked afterwards, so the dialog read the variable while it was built.
    qunsetenv("LUMIQ_AUTO_REFRESH");
    QCOMPARE(Child<CSkinButton>(kBtnAuto)->GetCheck(), 1);
    // The click during the first pass asks for one more, then the worker waits.
    QTRY_COMPARE_WITH_TIMEOUT(m_dlg->Worker().PassesStarted(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_dlg->Worker().State(), RefreshWorker::WorkerState::Waiting, 20000);
    QVERIFY(m_dlg->Worker().IsWorkerRunning());
    // Unchecking is the ordinary click.
    QTest::mouseClick(Child<CSkinButton>(kBtnAuto), Qt::LeftButton);
    QCOMPARE(Child<CSkinButton>(kBtnAuto)->GetCheck(), 0);
}

void MainWindowTest::escapeAndMinimiseHideToTheTray()
{
    Open(kThree);
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    // Escape on the list hides the window without finishing the dialog, and the tray icon is
    // shown.
    QTest::keyClick(Child<QTableWidget>(kListContacts), Qt::Key_Escape);
    QVERIFY(!m_dlg->isVisible());
    QCOMPARE(finished.count(), 0);
    QVERIFY(m_dlg->Tray().IsShown());

    m_dlg->ShowFromOtherInstance(); // what a second copy asks for
    QVERIFY(m_dlg->isVisible());
    QVERIFY(!(m_dlg->windowState() & Qt::WindowMinimized));

    m_dlg->showMinimized();
    // Minimising also hides the window. The QTRY polls because the state change is handled through
    // events.
    QTRY_VERIFY(!m_dlg->isVisible());
    QCOMPARE(finished.count(), 0);
    // Refreshing goes on while hidden.
    QTest::keyClick(m_dlg.get(), Qt::Key_F5);
    WaitForIdleWorker();
}

void MainWindowTest::withoutATrayHostTheWindowIsMinimisedNotHidden()
{
    // Set before Open; the options' lambda reads it each time the dialog asks.
    m_trayHostRuns = false;
    Open(kThree);
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    // With no tray host, Escape minimises the window but leaves it visible.
    QTest::keyClick(Child<QTableWidget>(kListContacts), Qt::Key_Escape);
    QVERIFY(m_dlg->isVisible());
    QVERIFY(m_dlg->isMinimized());

    m_dlg->ShowFromOtherInstance();
    QVERIFY(!m_dlg->isMinimized());
    m_dlg->showMinimized();
    // Lets the minimise request be handled before the state is checked.
    QApplication::processEvents();
    QVERIFY(m_dlg->isVisible());
    QVERIFY(m_dlg->isMinimized());

    // "显示窗口" toggles between minimised and shown.
    m_dlg->OnCommand(CZolvDlg::ID_SHOW_WINDOW);
    QVERIFY(m_dlg->isVisible());
    QVERIFY(!m_dlg->isMinimized());
    m_dlg->OnCommand(CZolvDlg::ID_SHOW_WINDOW);
    QVERIFY(m_dlg->isVisible());
    QVERIFY(m_dlg->isMinimized());
    QCOMPARE(finished.count(), 0);

    // A tray host that starts later is used from then on.
    m_trayHostRuns = true;
    m_dlg->ShowFromOtherInstance();
    QTest::keyClick(Child<QTableWidget>(kListContacts), Qt::Key_Escape);
    QVERIFY(!m_dlg->isVisible());
}

void MainWindowTest::trayClickTogglesAndTrayMenuRoutes()
{
    Open(kThree);
    WaitForIdleWorker();
    // "Tirvo", and below it how many of the list are online.
    QTRY_COMPARE(m_dlg->Tray().Tooltip(), Gbk("Tirvo\n2/3 在线"));
    QVERIFY(m_dlg->Tray().IsShown());
    QSystemTrayIcon* icon = m_dlg->Tray().TrayIcon();
    QVERIFY(icon);
    // The test emits the icon's activated signal itself, as a host would. A single click toggles
    // the window between hidden and shown.
    emit icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!m_dlg->isVisible());
    emit icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(m_dlg->isVisible());
    emit icon->activated(QSystemTrayIcon::DoubleClick); // other actions are ignored
    QVERIFY(m_dlg->isVisible());

    QMenu* menu = icon->contextMenu();
    QVERIFY(menu);
    QCOMPARE(menu->defaultAction(), menu->actions().constFirst()); // drawn bold
    // The tray menu's show-window entry toggles visibility the same way.
    MenuCommand(menu, CZolvDlg::ID_SHOW_WINDOW)->trigger();
    QVERIFY(!m_dlg->isVisible());
    MenuCommand(menu, CZolvDlg::ID_SHOW_WINDOW)->trigger();
    QVERIFY(m_dlg->isVisible());

    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    // Exit finishes the dialog once and removes the tray icon.
    MenuCommand(menu, CZolvDlg::ID_APP_EXIT)->trigger();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!m_dlg->Tray().IsShown());
}

void MainWindowTest::menusHoldTheirItemsInOrder()
{
    Open({});
    std::unique_ptr<QMenu> list(m_dlg->CreatePopupMenu(CZolvDlg::kPopupList, nullptr));
    // Ids and texts in display order; id 0 marks a separator.
    const std::vector<MenuEntry> listItems{
        {1006, QStringLiteral("与他/她交谈(&T)")},
        {32772, QStringLiteral("更改昵称(&C)")},
        {32790, QStringLiteral("历史记录(&H)...")},
        {32791, QStringLiteral("提醒方式(&M)...")},
        {0, QString()},
        {32775, QStringLiteral("全部导出(&O)")},
        {32776, QStringLiteral("导入列表(&R)")},
        {32786, QStringLiteral("批量导入QQ号(&Q)")},
        {0, QString()},
        {32785, QStringLiteral("访问空间(&Z)")},
        {32788, QStringLiteral("删除(&D)")},
    };
    QCOMPARE(Entries(list.get()), listItems);

    std::unique_ptr<QMenu> tray(m_dlg->CreatePopupMenu(CZolvDlg::kPopupTray, nullptr));
    // The third entry, with id 0 and a text, is the snooze submenu. Its own items are compared
    // through its menu() below.
    const std::vector<MenuEntry> trayItems{
        {32778, QStringLiteral("显示窗口(&S)")}, {1005, QStringLiteral("刷新(&R)")}, {0, QStringLiteral("暂停提醒")},
        {32795, QStringLiteral("恢复提醒")},     {1033, QStringLiteral("设置(&T)")}, {0, QString()},
        {57665, QStringLiteral("退出(&X)")},
    };
    QCOMPARE(Entries(tray.get()), trayItems);
    QCOMPARE(tray->defaultAction()->data().toInt(), 32778);
    const std::vector<MenuEntry> snoozeItems{
        {32792, QStringLiteral("30 分钟")},
        {32793, QStringLiteral("1 小时")},
        {32794, QStringLiteral("到明天早上 (08:00)")},
    };
    QCOMPARE(Entries(tray->actions().at(2)->menu()), snoozeItems);
    // The tray icon's live context menu matches a freshly built tray menu.
    QCOMPARE(Entries(m_dlg->Tray().TrayIcon()->contextMenu()), trayItems);
}

void MainWindowTest::bodyRightClickShowsTheListMenuWithAbout()
{
    Open({});
    QLabel* banner = Child<QLabel>(kStaticTopBanner);
    // A right click on the banner opens a popup; the QTRY waits until it is the active popup
    // widget.
    QTest::mouseClick(banner, Qt::RightButton, {}, QPoint(200, 30));
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // The list's menu, then a separator and the About entry.
    std::unique_ptr<QMenu> listMenu(m_dlg->CreatePopupMenu(CZolvDlg::kPopupList, nullptr));
    std::vector<MenuEntry> expected = Entries(listMenu.get());
    expected.push_back({0, QString()});
    expected.push_back({16, QStringLiteral("关于(&A)...")});
    QCOMPARE(Entries(menu), expected);

    QString aboutTitle;
    OnNextModal([&](QWidget* modal) {
        QVERIFY(qobject_cast<CAboutDlg*>(modal));
        aboutTitle = modal->windowTitle();
        modal->close();
    });
    // About is the last action. Triggering it opens the modal handled above, and the popup is then
    // closed.
    menu->actions().back()->trigger();
    menu->close();
    QCOMPARE(aboutTitle, QStringLiteral("关于"));

    // The bare body and the status label are body too; the buttons are not.
    QVERIFY(!m_dlg->childAt(QPoint(4, 200)));
    const std::pair<QWidget*, QPoint> bodyPlaces[] = {{m_dlg.get(), QPoint(4, 200)},
                                                      {Child<QWidget>(kStaticStatus), QPoint(5, 5)}};
    for (const auto& [target, at] : bodyPlaces) {
        QTest::mouseClick(target, Qt::RightButton, {}, at);
        QTRY_VERIFY2(qobject_cast<QMenu*>(QApplication::activePopupWidget()), qPrintable(target->objectName()));
        QCOMPARE(Entries(qobject_cast<QMenu*>(QApplication::activePopupWidget())), expected);
        QApplication::activePopupWidget()->close();
    }
    // A right click on any of these buttons must open no popup.
    for (const char* button : {kBtnAdd, kBtnDelete, kBtnRefresh, kBtnAuto, kBtnChat, kBtnSetting}) {
        QTest::mouseClick(Child<QWidget>(button), Qt::RightButton, {}, QPoint(10, 10));
        // Gives a popup the chance to appear before checking that none did.
        QApplication::processEvents();
        QVERIFY2(!QApplication::activePopupWidget(), button);
    }

    // On the contact list the menu is the list's own, without About.
    auto* list = Child<QTableWidget>(kListContacts);
    // Emitted directly on the list. It must open the list's own menu, without the separator and
    // About.
    emit list->customContextMenuRequested(QPoint(10, 10));
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QCOMPARE(Entries(menu), Entries(listMenu.get()));
    menu->close();
}

void MainWindowTest::draggingTheBodyMovesTheWindow()
{
    Open({});
    const QPoint before = m_dlg->pos();
    QLabel* banner = Child<QLabel>(kStaticTopBanner);
    const QPoint start(100, 20);
    QTest::mousePress(banner, Qt::LeftButton, {}, start);
    // A move event with the left button held, sent directly to the banner. The window must follow
    // by the same 40, 25 offset.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, 25)),
                     QPointF(banner->mapToGlobal(start + QPoint(40, 25))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(banner, &move);
    QTest::mouseRelease(banner, Qt::LeftButton, {}, start + QPoint(40, 25));
    QTRY_COMPARE(m_dlg->pos(), before + QPoint(40, 25));
}

void MainWindowTest::headerClickDoesNotSort()
{
    // Stored out of numeric order, with empty nicknames.
    Open({{KIND_QQ, "30003", ""}, {KIND_QQ, "10001", ""}, {KIND_QQ, "20002", ""}});
    auto* list = Child<QTableWidget>(kListContacts);
    QHeaderView* header = list->horizontalHeader();
    // A click 20 px into the first header section leaves the rows in their stored order.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 20, 5));
    QCOMPARE(Cell(0, 0), QStringLiteral("30003"));
    QCOMPARE(Cell(1, 0), QStringLiteral("10001"));
    QCOMPARE(Cell(2, 0), QStringLiteral("20002"));
    QVERIFY(header->sectionsMovable());
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(list->showGrid());
    QCOMPARE(header->sectionSize(0), 100);
    QCOMPARE(header->sectionSize(1), 100);
    QCOMPARE(header->sectionSize(2), 95);
}

void MainWindowTest::settingsButtonOpensTheSettingsDialog()
{
    Open({});
    QString title;
    OnNextModal([&](QWidget* modal) {
        QVERIFY(qobject_cast<CSetting*>(modal));
        title = modal->windowTitle();
        // The settings dialog is rejected, so no setting changes.
        qobject_cast<QDialog*>(modal)->reject();
    });
    QTest::mouseClick(Child<QPushButton>(kBtnSetting), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("设置"));
}

void MainWindowTest::layoutFollowsTheTemplate()
{
    Open({});
    QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Lumiq v1.6"));
    QCOMPARE(m_dlg->size(), QSize(431, 399)); // 287 x 266 dialog units
    // Minimum and maximum size are equal, so the window cannot be resized.
    QCOMPARE(m_dlg->minimumSize(), m_dlg->maximumSize());
    struct Expected {
        const char* name;
        QRect geometry;
        const char* text;
    };
    // Button geometries in pixels, with their texts.
    const Expected controls[] = {
        {kBtnAdd, QRect(333, 65, 90, 27), "增加(&A)"},     {kBtnDelete, QRect(333, 104, 90, 27), "删除(&D)"},
        {kBtnRefresh, QRect(333, 153, 90, 54), "刷新 F5"}, {kBtnAuto, QRect(333, 221, 90, 44), "自动刷新"},
        {kBtnSetting, QRect(333, 318, 90, 42), "设置"},
    };
    for (const Expected& c : controls) {
        auto* button = Child<QPushButton>(c.name);
        QCOMPARE(button->geometry(), c.geometry);
        QCOMPARE(button->text(), QString::fromUtf8(c.text));
    }
    // The Add button is the dialog's default button.
    QVERIFY(Child<QPushButton>(kBtnAdd)->isDefault());
    QCOMPARE(Child<QTableWidget>(kListContacts)->geometry(), QRect(9, 101, 315, 257));
    auto* kind = Child<QComboBox>(kComboKind);
    QCOMPARE(kind->count(), 3);
    QCOMPARE(kind->itemText(0), QStringLiteral("QQ号"));
    QCOMPARE(kind->itemText(1), QStringLiteral("淘宝账号"));
    QCOMPARE(kind->itemText(2), QStringLiteral("阿里巴巴贸易通"));
    QCOMPARE(kind->currentIndex(), 0);
    QVERIFY(!kind->itemIcon(2).isNull());
    // Tab order is template order, starting in the account box.
    QVERIFY(Child<CPromptEdit>(kEditAccount)->hasFocus());
    // The account box has the focus when the window opens, and Tab leads from it to the Add
    // button.
    QCOMPARE(Child<CPromptEdit>(kEditAccount)->nextInFocusChain(), Child<QPushButton>(kBtnAdd));
    QCOMPARE(Child<CSkinButton>(kBtnAuto)->TooltipText(), QStringLiteral("开启自动刷新，可监视好友的上线下线"));
    QCOMPARE(Child<CSkinButton>(kBtnChat)->TooltipText(), QStringLiteral("选中QQ好友，与他/她交谈"));
}

void MainWindowTest::kindBoxShowsTheLongestNameWhole()
{
    Open({});
    auto* kind = Child<KindComboBox>(kComboKind);
    const QRect account = Child<CPromptEdit>(kEditAccount)->geometry();
    // Where the template puts it (6, 45, 74 x 13 dialog units), widened
    // by a few pixels that leave a gap before the account box.
    QCOMPARE(kind->pos(), QPoint(9, 68));
    // The allowed width is 111 to 117 pixels.
    QVERIFY2(kind->width() >= 111 && kind->width() <= 111 + 6, qPrintable(QString::number(kind->width())));
    // At least one pixel column is left between the kind box and the account box.
    QVERIFY(kind->geometry().right() < account.left() - 1);

    // For each item, the text area is wide enough for the whole name, and the icon, text and arrow
    // areas lie inside the box without overlapping.
    for (int item = 0; item < kind->count(); ++item) {
        kind->setCurrentIndex(item);
        const int needed = kind->fontMetrics().horizontalAdvance(kind->currentText());
        QVERIFY2(kind->TextRect().width() >= needed,
                 qPrintable(
                     QStringLiteral("%1: %2 < %3").arg(kind->currentText()).arg(kind->TextRect().width()).arg(needed)));
        QVERIFY(kind->rect().contains(kind->IconRect()));
        QVERIFY(!kind->IconRect().intersects(kind->TextRect()));
        QVERIFY(!kind->TextRect().intersects(kind->ArrowRect()));
        QVERIFY(kind->rect().contains(kind->ArrowRect()));
    }

    // Painted: the last character's columns hold ink (before, the name was
    // cut after its fifth and a half character).
    kind->setCurrentIndex(2);
    const QImage face = kind->grab().toImage();
    const int lastCharLeft = kind->TextRect().left() +
                             kind->fontMetrics().horizontalAdvance(kind->currentText().left(6));
    // The background is sampled at the text area's right edge, two pixels down from the top.
    const QColor background = face.pixelColor(kind->TextRect().right(), 2);
    const int charWidth = kind->fontMetrics().horizontalAdvance(QStringLiteral("通"));
    int ink = 0; // in the right half of the last character
    // Pixels in the right half of the last character that are more than 80 grey levels darker than
    // the background count as ink. More than five must be found.
    for (int x = lastCharLeft + charWidth / 2; x < lastCharLeft + charWidth; ++x)
        for (int y = 3; y < face.height() - 3; ++y)
            if (qGray(face.pixel(x, y)) < qGray(background.rgb()) - 80)
                ++ink;
    QVERIFY2(ink > 5, qPrintable(QString::number(ink)));
}

void MainWindowTest::addedRowsAreScrolledIntoView()
{
    std::vector<std::string> accounts;
    // Thirty QQ accounts, 20000 to 20029, each with its account as nickname.
    for (int i = 0; i < 30; ++i)
        accounts.push_back(std::to_string(20000 + i));
    std::vector<StoredContact> many;
    for (const std::string& account : accounts)
        many.push_back({KIND_QQ, account.c_str(), account.c_str()});
    Open(many);
    WaitForIdleWorker();
    auto* list = Child<QTableWidget>(kListContacts);
    // A row counts as shown only if its first cell lies wholly inside the viewport.
    const auto shownWhole = [list](int row) {
        return list->viewport()->rect().contains(list->visualItemRect(list->item(row, 0)));
    };
    QVERIFY(shownWhole(0)); // the loaded list starts at its top
    // Thirty rows do not fit in the viewport, so the last one starts out of view.
    QVERIFY(!shownWhole(29));
    QtContactPrompts& prompts = m_dlg->Prompts();
    std::unique_ptr<QMenu> menu(m_dlg->CreatePopupMenu(CZolvDlg::kPopupList, nullptr));
    auto run = [&](int id) { MenuCommand(menu.get(), id)->trigger(); };
    auto path = [&](const char* name) { return m_desk->NativePath(QString::fromLatin1(name)); };

    // Each way of adding, started with the list scrolled back to its top.
    auto* account = Child<CPromptEdit>(kEditAccount);
    account->setFocus();
    // Each way of adding must scroll the new last row into view: Enter, batch import and XML
    // import.
    QTest::keyClicks(account, QStringLiteral("30001"));
    QTest::keyClick(account, Qt::Key_Return);
    QCOMPARE(list->rowCount(), 31);
    QVERIFY(shownWhole(30));

    list->scrollToTop();
    QFile numbers(m_desk->FilePath(QStringLiteral("qq.txt")));
    QVERIFY(numbers.open(QIODevice::WriteOnly));
    numbers.write("30002\n30003\n");
    numbers.close();
    prompts.SetNextFileName(path("qq.txt"));
    run(CZolvDlg::ID_BATCH_IMPORT);
    QCOMPARE(list->rowCount(), 33);
    QVERIFY(shownWhole(32));

    list->scrollToTop();
    QFile other(m_desk->FilePath(QStringLiteral("other.xml")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    // StoreText writes one Taobao contact in the store's format, for the import to read.
    other.write(QByteArray::fromStdString(StoreText({{KIND_TAOBAO, "tb9", "tb9"}})));
    other.close();
    prompts.SetNextFileName(path("other.xml"));
    run(CZolvDlg::ID_IMPORT);
    QCOMPARE(list->rowCount(), 34);
    QVERIFY(shownWhole(33));
}

void MainWindowTest::tabAndShiftTabReachEveryControlInTemplateOrder()
{
    Open(kThree); // rows in the list: it must not keep Tab for its cells
    WaitForIdleWorker();
    // The expected focus order. The account box appears again at the end because Tab wraps around
    // from the last control.
    const QStringList order = {QLatin1String(kEditAccount), QLatin1String(kBtnAdd),     QLatin1String(kListContacts),
                               QLatin1String(kBtnDelete),   QLatin1String(kBtnRefresh), QLatin1String(kBtnChat),
                               QLatin1String(kComboKind),   QLatin1String(kBtnAuto),    QLatin1String(kBtnSetting),
                               QLatin1String(kEditAccount)};
    Child<CPromptEdit>(kEditAccount)->setFocus();
    // A row is selected so the list has a current cell. The focus is then put back in the account
    // box, where the walk starts.
    SelectRow(1);
    Child<CPromptEdit>(kEditAccount)->setFocus();
    // Each step: the key, pressed on whatever holds the focus, and where the
    // focus must be afterwards.
    QStringList forward, backward;
    // Nine Tab presses, each sent to whatever widget currently has the focus.
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(forward, order.mid(1));
    // Shift+Tab walks back from the account box through the same chain.
    for (int i = order.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        backward << QApplication::focusWidget()->objectName();
    }
    // The expected order reversed, without the account box that closes the forward walk.
    QStringList reversed(order.rbegin() + 1, order.rend());
    QCOMPARE(backward, reversed);
    QCOMPARE(Child<QTableWidget>(kListContacts)->rowCount(), 3); // Tab changed nothing
}

void MainWindowTest::everyControlHasAnAccessibleName()
{
    Open({});
    const std::pair<const char*, const char*> names[] = {
        {kComboKind, "账号类型"},
        {kEditAccount, "账号"},
        {kBtnAdd, "增加"},
        {kListContacts, "好友列表"},
        {kBtnDelete, "删除"},
        {kBtnRefresh, "刷新查看好友是否在线"},
        {kBtnChat, "选中QQ好友，与他/她交谈"},
        {kBtnAuto, "开启自动刷新，可监视好友的上线下线"},
        {kBtnSetting, "系统设置"},
    };
    for (const auto& [name, expected] : names)
        QCOMPARE(Child<QWidget>(name)->accessibleName(), QString::fromUtf8(expected));
    // Nothing that takes the focus is left unnamed.
    for (QWidget* w : m_dlg->findChildren<QWidget*>())
        if (w->parentWidget() == m_dlg.get() && w->focusPolicy() & Qt::TabFocus)
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
}

void MainWindowTest::deleteKeyOnTheListDeletesAfterAsking()
{
    Open(kThree);
    WaitForIdleWorker();
    QtContactPrompts& prompts = m_dlg->Prompts();
    auto* list = Child<QTableWidget>(kListContacts);
    SelectRow(1);
    list->setFocus();

    // Delete on the list asks first, and Cancel keeps all three rows.
    prompts.SetNextAnswer(PromptAnswer::Cancel);
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(!prompts.Messages().empty());
    QCOMPARE(prompts.Messages().back().text, Gbk("真的要删除\"tb1\"吗?"));
    QCOMPARE(list->rowCount(), 3);

    prompts.SetNextAnswer(PromptAnswer::Ok);
    // With OK, the marked row tb1 is removed from the list and from the store.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->rowCount(), 2);
    QVERIFY(!StoreBytes().contains("<qqnum>tb1</qqnum>"));

    // Delete in the account box edits the text, it deletes no row.
    const std::size_t asked = prompts.Messages().size();
    Child<CPromptEdit>(kEditAccount)->setFocus();
    QTest::keyClick(Child<CPromptEdit>(kEditAccount), Qt::Key_Delete);
    QCOMPARE(prompts.Messages().size(), asked);
    QCOMPARE(list->rowCount(), 2);
}

void MainWindowTest::rightButtonOnThePromptClearsItUnderTheMenu()
{
    Open({});
    auto* edit = Child<CPromptEdit>(kEditAccount);
    edit->setFocus();
    QVERIFY(edit->IsPromptShowing());
    const QPoint at(20, 5);
    // The button press alone does not open the menu here, so the context-menu event is sent by
    // hand.
    QTest::mousePress(edit, Qt::RightButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
    QApplication::sendEvent(edit, &menuEvent); // what the button-down brings on X11
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    // While the menu is open, the prompt is gone and the box is empty.
    QVERIFY(!edit->IsPromptShowing());
    QCOMPARE(edit->text(), QString());
    QApplication::activePopupWidget()->close();
    // Releasing the button after the menu closes does not bring the prompt back.
    QTest::mouseRelease(edit, Qt::RightButton, {}, at);
    QVERIFY(!edit->IsPromptShowing());

    // Really leaving the empty box still brings the prompt back.
    Child<QPushButton>(kBtnAdd)->setFocus();
    QVERIFY(edit->IsPromptShowing());
}

void MainWindowTest::closeWhileAProbeHangsEndsTheRun()
{
    // Requests for 10001 never get an answer, so the first pass stays in progress.
    m_server->SetFault(KIND_QQ, "10001", FakeServiceServer::Fault::Hang);
    Open(kThree);
    // Waits until the server has seen a request, so that a pass is under way when the window
    // closes.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->Requests().empty(), 10000);
    QCOMPARE(Child<CLinkStatus>(kStaticStatus)->text(), QStringLiteral("正在刷新中..."));
    // The global reminder pointer is set while the dialog is alive.
    QVERIFY(g_pRemind != nullptr);

    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    QElapsedTimer clock;
    clock.start();
    m_dlg->close(); // returns when the worker has ended
    // The hanging request would hold the close for the 30 s request time-out;
    // a cancelled probe ends at once.
    const qint64 closing = clock.elapsed();
    // Closing must take less than a second although 10001's request never answers.
    QVERIFY2(closing < 1000, qPrintable(QStringLiteral("closing took %1 ms").arg(closing)));
    QCOMPARE(finished.count(), 1);
    // Closing clears both the dialog's reminder and the global pointer, and removes the tray icon.
    QVERIFY(m_dlg->Remind() == nullptr);
    QVERIFY(g_pRemind == nullptr);
    QVERIFY(!m_dlg->Tray().IsShown());
}

// Creates the QApplication and runs every private slot in turn. The moc file is included because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
