// The main window while the add and batch-import commands wait for the
// network: the window keeps its event loop but takes no input, the batch
// import shows its progress and can be stopped, and closing ends a hanging
// request at once and quietly.

#include "app/CZolvDlg.h"
#include "app/QtContactPrompts.h"
#include "contacts/IAccountService.h"
#include "controls/CPromptEdit.h"
#include "core/AccountKind.h"
#include "core/ServiceEndpoints.h"
#include "monitor/RefreshWorker.h"
#include "platform/CancelFlag.h"
#include "platform/GbkQString.h"
#include "platform/IPreferences.h"
#include "platform/ShellOpen.h"
#include "tests/support/Child.h"
#include "tests/support/MainWindowDesk.h"
#include "tests/support/WidgetNames.h"
#include "tools/FakeServiceServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// Answers at once (online, nickname "n<account>"), except that the probe of
// the gated account waits until the test opens the gate or the window's
// abort flag is raised. Called on the window's request thread.
class GatedService : public IAccountService {
public:
    int ProbeAccount(int, const std::string& account) override
    {
        std::unique_lock lock(m_mutex);
        m_probes.push_back(account);
        if (account == m_gated) {
            m_bWaiting = true;
            // Given up after a while, so that a window that never lets the
            // test open the gate fails the test instead of hanging it.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!m_bOpen && !(abort && abort->IsCancelled()) && std::chrono::steady_clock::now() < giveUp)
                m_wake.wait_for(lock, std::chrono::milliseconds(5));
            m_bWaiting = false;
            if (!m_bOpen)
                return -1;
        }
        return 1;
    }
    LookupOutcome LookupAccountNickname(const std::string& account, int, std::string& nickname) override
    {
        nickname = "n" + account;
        return LookupOutcome::Found;
    }

    void Gate(const std::string& account)
    {
        std::lock_guard lock(m_mutex);
        m_gated = account;
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_bOpen = true;
        m_wake.notify_all();
    }
    bool IsWaiting()
    {
        std::lock_guard lock(m_mutex);
        return m_bWaiting;
    }
    std::vector<std::string> Probes()
    {
        std::lock_guard lock(m_mutex);
        return m_probes;
    }

    const CancelFlag* abort = nullptr;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_gated;
    bool m_bOpen = false;
    bool m_bWaiting = false;
    std::vector<std::string> m_probes;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Calls step every 10 ms from the event loop until it returns true.
void PollUntil(std::function<bool()> step)
{
    auto timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step())
            timer->deleteLater();
    });
    timer->start();
}

} // namespace

class MainWindowRequestsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void batchImportShowsItsProgressAndCancelKeepsTheNumbersDone();
    void closingDuringAHangingRequestEndsItQuietly_data();
    void closingDuringAHangingRequestEndsItQuietly();

private:
    void Open(IAccountService* accounts);
    std::filesystem::path WriteNumbers(const QByteArray& lines);
    QByteArray StoreBytes() const;
    std::vector<std::string> ListedAccounts() const;

    std::unique_ptr<MainWindowDesk> m_desk;
    std::unique_ptr<FakeServiceServer> m_server;
    std::unique_ptr<CZolvDlg> m_dlg;
};

void MainWindowRequestsTest::initTestCase()
{
    qputenv("LUMIQ_AUTO_DISMISS", "1"); // the batch import's first message is answered at once
}

void MainWindowRequestsTest::init()
{
    m_desk = std::make_unique<MainWindowDesk>();
    QVERIFY(m_desk->WriteStore({{KIND_QQ, "10001", "wang"}}));
    m_server = std::make_unique<FakeServiceServer>();
    QVERIFY(m_server->Start(0));
    m_server->SetOnline(KIND_QQ, "10001", true);
}

void MainWindowRequestsTest::cleanup()
{
    m_dlg.reset();
    m_server->Stop();
    m_server.reset();
    m_desk.reset();
}

void MainWindowRequestsTest::Open(IAccountService* accounts)
{
    CZolvDlg::Options options = m_desk->Options(m_server->BaseUrl());
    options.accounts = accounts;
    m_dlg = std::make_unique<CZolvDlg>(options);
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_dlg->Worker().IsWorkerRunning(), 20000);
}

std::filesystem::path MainWindowRequestsTest::WriteNumbers(const QByteArray& lines)
{
    QFile file(m_desk->FilePath(QStringLiteral("numbers.txt")));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the numbers");
    file.write(lines);
    return std::filesystem::path(QFile::encodeName(file.fileName()).toStdString());
}

QByteArray MainWindowRequestsTest::StoreBytes() const { return m_desk->StoreBytes(); }

std::vector<std::string> MainWindowRequestsTest::ListedAccounts() const
{
    std::vector<std::string> accounts;
    for (const ContactEntry& entry : m_dlg->Model().Contacts())
        accounts.push_back(entry.account);
    return accounts;
}

void MainWindowRequestsTest::batchImportShowsItsProgressAndCancelKeepsTheNumbersDone()
{
    GatedService service;
    Open(&service);
    service.abort = &m_dlg->RequestAbortFlag();
    std::vector<std::string> numbers;
    QByteArray lines;
    for (int i = 1; i <= 500; ++i) {
        numbers.push_back(std::to_string(30000 + i));
        lines += QByteArray::number(30000 + i) + '\n';
    }
    service.Gate("30201"); // the 201st number: 200 are done when it hangs
    m_dlg->Prompts().SetNextFileName(WriteNumbers(lines));

    auto* list = Child<QTableWidget>(m_dlg.get(), kListContacts);
    std::unique_ptr<QMenu> trayMenu(m_dlg->CreatePopupMenu(CZolvDlg::kPopupTray, nullptr));
    PaintCounter painted;
    list->viewport()->installEventFilter(&painted);
    QPointer<QProgressDialog> seen;
    bool cancelled = false;
    int paintsBefore = -1;
    bool hidden = false;
    QString label, bar;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    std::size_t messagesWhileWaiting = 0;
    PollUntil([&] {
        auto* progress = m_dlg->findChild<QProgressDialog*>(QLatin1String(kBatchProgress)); // null until it is up
        if (!service.IsWaiting() || !progress || !progress->isVisible())
            return false;
        if (paintsBefore < 0) {
            // Input to the window is held: a click on 删除 (nothing is
            // selected, it would warn) and Escape (it would hide) do nothing;
            // of the tray's commands only 退出 is taken (显示窗口 would hide).
            QTest::mouseClick(Child<QPushButton>(m_dlg.get(), kBtnDelete), Qt::LeftButton);
            QTest::keyClick(list, Qt::Key_Escape);
            MenuCommand(trayMenu.get(), CZolvDlg::ID_SHOW_WINDOW)->trigger();
            messagesWhileWaiting = m_dlg->Prompts().Messages().size();
            hidden = !m_dlg->isVisible();
            cursor = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
            label = progress->findChild<QLabel*>()->text();
            bar = progress->findChild<QProgressBar*>()->text();
            paintsBefore = painted.paints;
            list->viewport()->update();
            return false;
        }
        if (painted.paints == paintsBefore)
            return false; // the window repaints while the request waits
        seen = progress;
        QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
        cancelled = true;
        service.Open();
        return true;
    });
    QElapsedTimer clock;
    clock.start();
    m_dlg->OnCommand(CZolvDlg::ID_BATCH_IMPORT);
    QVERIFY2(cancelled, "the progress dialog never showed while a number hung");
    QVERIFY(seen.isNull()); // gone with the command

    QCOMPARE(label, QStringLiteral("已完成 200/500，正在查询 30201"));
    QCOMPARE(bar, QStringLiteral("200/500"));
    QCOMPARE(cursor, Qt::BusyCursor);
    QCOMPARE(messagesWhileWaiting, std::size_t(1)); // only the import's own first message
    QVERIFY(!hidden);
    QVERIFY(!QApplication::overrideCursor());

    // The number in flight is finished, nothing after it is asked.
    std::vector<std::string> kept(numbers.begin(), numbers.begin() + 201);
    QCOMPARE(service.Probes(), kept);
    kept.insert(kept.begin(), "10001");
    QCOMPARE(ListedAccounts(), kept);
    QCOMPARE(m_dlg->Model().GetRowNickname(201), std::string("n30201"));
    QByteArray stored = StoreBytes();
    QCOMPARE(stored.count("<item>"), 202);
    QVERIFY(stored.contains("<qqnum>30201</qqnum>\r\n<qqname>n30201</qqname>"));
    QVERIFY(!stored.contains("<qqnum>30202</qqnum>"));
    QCOMPARE(m_dlg->Prompts().Messages().size(), std::size_t(1));
}

void MainWindowRequestsTest::closingDuringAHangingRequestEndsItQuietly_data()
{
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("byTrayMenu"); // 退出(&X) instead of the close box
    QTest::newRow("add, close box") << false << false;
    QTest::newRow("add, tray menu") << false << true;
    QTest::newRow("batch import, close box") << true << false;
    QTest::newRow("batch import, tray menu") << true << true;
}

void MainWindowRequestsTest::closingDuringAHangingRequestEndsItQuietly()
{
    QFETCH(bool, batch);
    QFETCH(bool, byTrayMenu);
    // The real services: the probe of 20002 gets no answer.
    m_server->SetOnline(KIND_QQ, "20001", true);
    m_server->SetFault(KIND_QQ, "20002", FakeServiceServer::Fault::Hang);
    Open(nullptr);
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    // The tray's menu is a window of its own, outside the held input.
    std::unique_ptr<QMenu> trayMenu(m_dlg->CreatePopupMenu(CZolvDlg::kPopupTray, nullptr));
    auto asked = [this](const std::string& account) {
        for (const auto& request : m_server->Requests())
            if (request.account == account && request.endpoint != FakeServiceServer::Endpoint::Feed)
                return true;
        return false;
    };
    QElapsedTimer sinceClose;
    PollUntil([&] {
        if (!asked("20002"))
            return false;
        sinceClose.start();
        if (byTrayMenu)
            MenuCommand(trayMenu.get(), CZolvDlg::ID_APP_EXIT)->trigger();
        else
            m_dlg->close();
        return true;
    });
    if (batch) {
        m_dlg->Prompts().SetNextFileName(WriteNumbers("20001\n20002\n20003\n"));
        m_dlg->OnCommand(CZolvDlg::ID_BATCH_IMPORT);
    } else {
        auto* account = Child<CPromptEdit>(m_dlg.get(), kEditAccount);
        account->setFocus();
        QTest::keyClicks(account, QStringLiteral("20002"));
        QTest::keyClick(account, Qt::Key_Return);
    }
    // The command has returned: the request was cancelled, not timed out (30 s).
    QVERIFY(sinceClose.isValid());
    const qint64 ms = sinceClose.elapsed();
    qInfo("the command ended %lld ms after the close request", static_cast<long long>(ms));
    QVERIFY2(ms < 5000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    QCOMPARE(finished.count(), 1);

    // No "请检查输入的账号是否错误!", nothing of 20002, nothing asked after it.
    const auto& messages = m_dlg->Prompts().Messages();
    QCOMPARE(messages.size(), std::size_t(batch ? 1 : 0));
    const std::vector<std::string> listed = batch ? std::vector<std::string>{"10001", "20001"}
                                                  : std::vector<std::string>{"10001"};
    QCOMPARE(ListedAccounts(), listed);
    QVERIFY(!asked("20003"));
    QCOMPARE(StoreBytes().contains("20001"), batch);
    QVERIFY(!StoreBytes().contains("20002"));
}

QTEST_MAIN(MainWindowRequestsTest)
#include "MainWindowRequestsTest.moc"
