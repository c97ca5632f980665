// How the contact list is painted while a refresh pass changes rows: each
// changed row is painted at once and alone, and the list's icons are loaded
// once and shared by every row that shows them.

#include "app/CZolvDlg.h"
#include "core/AccountKind.h"
#include "core/ServiceEndpoints.h"
#include "monitor/RefreshWorker.h"
#include "platform/IPreferences.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "res/ResourceTable.h"
#include "tests/support/Child.h"
#include "tests/support/MainWindowDesk.h"
#include "tests/support/WidgetNames.h"
#include "tools/FakeServiceServer.h"

#include <QFile>
#include <QPaintEvent>
#include <QRegion>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace lumiq;
using namespace lumiq::test;

namespace {

struct Contact {
    int kind;
    std::string account;
};

// What the viewport was asked to paint, and the account whose status was
// asked last when it was.
struct PaintRecord {
    QRegion region;
    std::string lastProbed;
};

class PaintRecorder : public QObject {
public:
    PaintRecorder(QWidget* viewport, const FakeServiceServer& server) : m_viewport(viewport), m_server(server)
    {
        viewport->installEventFilter(this);
    }
    ~PaintRecorder() override { m_viewport->removeEventFilter(this); }
    std::vector<PaintRecord> records;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_viewport && event->type() == QEvent::Paint)
            records.push_back({static_cast<QPaintEvent*>(event)->region(), LastProbed()});
        return false;
    }

private:
    std::string LastProbed() const
    {
        const auto requests = m_server.Requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->endpoint == FakeServiceServer::Endpoint::QqStatus)
                return it->account;
        }
        return {};
    }

    QWidget* m_viewport;
    const FakeServiceServer& m_server;
};

} // namespace

class ListRepaintTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aChangedRowIsPaintedAloneBeforeTheNextProbe();
    void listIconsAreLoadedOnceAndShowTheResources();

private:
    void Open(const std::vector<Contact>& stored);
    void RunPass();
    QTableWidget* List() const { return Child<QTableWidget>(m_dlg.get(), kListContacts); }
    QRect RowBand(int row) const;

    std::unique_ptr<MainWindowDesk> m_desk;
    std::unique_ptr<FakeServiceServer> m_server;
    std::unique_ptr<CZolvDlg> m_dlg;
};

void ListRepaintTest::init()
{
    m_desk = std::make_unique<MainWindowDesk>();
    m_server = std::make_unique<FakeServiceServer>();
    QVERIFY(m_server->Start(0));
    // Changes in later passes are not reminded: no reminder window comes up.
    m_desk->prefs.Write(kPrefOn, 0);
    m_desk->prefs.Write(kPrefOff, 0);
}

void ListRepaintTest::cleanup()
{
    m_dlg.reset();
    m_server.reset();
    m_desk.reset();
}

void ListRepaintTest::Open(const std::vector<Contact>& stored)
{
    std::vector<StoredContact> contacts;
    for (const Contact& c : stored)
        contacts.push_back({c.kind, c.account, c.account});
    QVERIFY(m_desk->WriteStore(contacts));
    CZolvDlg::Options options = m_desk->Options(m_server->BaseUrl());
    options.autoRefresh = false;
    m_dlg = std::make_unique<CZolvDlg>(options);
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_dlg->Worker().IsWorkerRunning(), 20000);
}

void ListRepaintTest::RunPass()
{
    m_dlg->OnRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(!m_dlg->Worker().IsWorkerRunning(), 20000);
}

QRect ListRepaintTest::RowBand(int row) const
{
    QTableWidget* list = List();
    return QRect(0, list->rowViewportPosition(row), list->viewport()->width(), list->rowHeight(row));
}

void ListRepaintTest::aChangedRowIsPaintedAloneBeforeTheNextProbe()
{
    std::vector<Contact> stored;
    for (int i = 0; i < 20; ++i)
        stored.push_back({KIND_QQ, std::to_string(300000 + i)});
    Open(stored); // the first pass finds everyone offline: nothing changes
    QTableWidget* list = List();
    const int below = 19; // scrolled out of view
    QVERIFY(list->rowViewportPosition(below) >= list->viewport()->height());

    const std::vector<int> changed = {1, 3, below};
    for (int row : changed)
        m_server->SetOnline(KIND_QQ, stored[row].account, true);
    QTest::qWait(50); // let any paint still due happen before recording
    PaintRecorder recorder(list->viewport(), *m_server);
    RunPass();
    for (int row : changed)
        QCOMPARE(list->item(row, 1)->text(), QStringLiteral("在线"));

    // One paint per visible changed row, covering the whole row and nothing
    // beside it, made while the worker still waited after that row's probe.
    QCOMPARE(int(recorder.records.size()), 2);
    for (int i = 0; i < 2; ++i) {
        const int row = changed[i];
        const PaintRecord& paint = recorder.records[i];
        QCOMPARE(paint.lastProbed, stored[row].account);
        QVERIFY2(RowBand(row).contains(paint.region.boundingRect()), qPrintable(QString::number(row)));
        for (int column = 0; column < list->columnCount(); ++column)
            QVERIFY(paint.region.contains(list->visualRect(list->model()->index(row, column))));
    }
}

void ListRepaintTest::listIconsAreLoadedOnceAndShowTheResources()
{
    // Both states of each kind; the second contact of each kind is online.
    const std::vector<Contact> stored = {{KIND_QQ, "10001"},   {KIND_QQ, "10002"},     {KIND_TAOBAO, "tb1"},
                                         {KIND_TAOBAO, "tb2"}, {KIND_ALIBABA, "ali1"}, {KIND_ALIBABA, "ali2"}};
    for (std::size_t i = 1; i < stored.size(); i += 2)
        m_server->SetOnline(stored[i].kind, stored[i].account, true);
    Open(stored);
    QTableWidget* list = List();
    const int expectedIcon[] = {IDI_QQ_OFFLINE,    IDI_QQ_ONLINE,       IDI_TAOBAO_OFFLINE,
                                IDI_TAOBAO_ONLINE, IDI_ALIBABA_OFFLINE, IDI_ALIBABA_ONLINE};
    std::vector<qint64> keys;
    for (int row = 0; row < 6; ++row) {
        const QIcon icon = list->item(row, 0)->icon();
        QCOMPARE(icon.pixmap(16, 16).toImage(), LoadIconResource(expectedIcon[row]).pixmap(16, 16).toImage());
        keys.push_back(icon.cacheKey());
    }

    // Each row takes its partner's state, then its own again: every row
    // shows the very icon object its state showed before.
    for (const Contact& c : stored)
        m_server->SetOnline(c.kind, c.account, !m_server->IsOnline(c.kind, c.account));
    RunPass();
    for (int row = 0; row < 6; ++row)
        QCOMPARE(list->item(row, 0)->icon().cacheKey(), keys[std::size_t(row ^ 1)]);
    for (const Contact& c : stored)
        m_server->SetOnline(c.kind, c.account, !m_server->IsOnline(c.kind, c.account));
    RunPass();
    for (int row = 0; row < 6; ++row)
        QCOMPARE(list->item(row, 0)->icon().cacheKey(), keys[std::size_t(row)]);
}

QTEST_MAIN(ListRepaintTest)
#include "ListRepaintTest.moc"
