/*
 * Shows one contact's history for the last kDays local days. The constructor builds the widgets
 * and starts a reader thread, which fills m_read through a read-only HistoryStore. When that
 * thread finishes, ShowHistory builds the timeline's days, the table and the summary, and only
 * then enables export. Export asks IContactPrompts for a file and writes m_events as CSV, warning
 * through the same prompts when the write fails.
 */
#include "app/HistoryDialog.h"

#include "app/HistoryTimelineView.h"
#include "contacts/IContactPrompts.h"
#include "core/HistoryStore.h"
#include "monitor/HistoryReport.h"
#include "monitor/HistoryTimeline.h"
#include "platform/GbkQString.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <fstream>

namespace lumiq {

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// State 1 is online, 0 is offline or invisible, and any other value is unknown.
QString StateName(int state)
{
    return state == 1 ? QStringLiteral("在线") : state == 0 ? QStringLiteral("不在线或隐身") : QStringLiteral("未知");
}

QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // ItemIsEditable is left out, so cells can be selected and copied but not edited.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

HistoryDialog::HistoryDialog(Contact contact, std::filesystem::path database, IContactPrompts& prompts,
                             std::int64_t nowMs, QWidget* parent)
    : QDialog(parent),
      m_contact(std::move(contact)),
      m_prompts(prompts),
      m_nowMs(nowMs),
      m_windowStartMs(LocalDayStartMs(nowMs, -(kDays - 1)))
{
    setObjectName(QStringLiteral("historyDialog"));
    QString who = QStringFromGbk(m_contact.account);
    // The title shows "nickname (account)", or the account alone when there is no nickname.
    if (!m_contact.nickname.empty())
        who = QStringFromGbk(m_contact.nickname) + QStringLiteral(" (") + who + u')';
    setWindowTitle(QStringLiteral("历史记录 - ") + who);
    CreateControls();
    StartReading(std::move(database));
}

HistoryDialog::~HistoryDialog()
{
    // The reader lambda writes to this dialog's members, so the thread must end before they are
    // destroyed.
    if (m_reader) {
        m_reader->wait();
        delete m_reader;
    }
}

void HistoryDialog::CreateControls()
{
    m_summary = new QLabel(QStringLiteral("正在读取历史记录..."), this);
    m_summary->setObjectName(QStringLiteral("historySummary"));
    m_timeline = new HistoryTimelineView(this);
    m_timeline->setObjectName(QStringLiteral("historyTimeline"));
    auto* legend = new QLabel(QStringLiteral("绿色: 在线　灰色: 不在线或隐身　斜线: 未知　空白: 无记录"), this);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("状态"), QStringLiteral("提醒")});
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 150);
    m_table->setColumnWidth(1, 110);

    m_btnExport = new QPushButton(QStringLiteral("导出CSV(&E)..."), this);
    m_btnExport->setObjectName(QStringLiteral("btnExportCsv"));
    // Export stays disabled until ShowHistory runs, so a CSV is never written from a half-finished
    // read.
    m_btnExport->setEnabled(false);
    connect(m_btnExport, &QPushButton::clicked, this, &HistoryDialog::OnExportCsv);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    close->setDefault(true);
    close->setFocus();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnExport);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_timeline);
    layout->addWidget(legend);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    resize(560, 480);
}

void HistoryDialog::StartReading(std::filesystem::path database)
{
    // The lambda writes only m_read, and the UI thread reads it only after finished, so no lock is
    // needed. The state before the window is read first, so that the first day's bar can open with
    // a known state.
    m_reader = QThread::create([this, database = std::move(database)] {
        HistoryStore store(database, m_nowMs, HistoryStore::Mode::ReadOnly);
        if (std::optional<HistoryEvent> before = store.LastEventBefore(m_contact.kind, m_contact.account,
                                                                       m_windowStartMs))
            m_read.events.push_back(*before);
        for (HistoryEvent& e : store.EventsOf(m_contact.kind, m_contact.account, m_windowStartMs))
            m_read.events.push_back(std::move(e));
        m_read.lastOnline = store.LastOnlineOf(m_contact.kind, m_contact.account);
    });
    // finished is emitted on the reader thread. Because the receiver lives on the dialog's thread,
    // the automatic connection is queued, so ShowHistory runs on the UI thread.
    connect(m_reader, &QThread::finished, this, &HistoryDialog::ShowHistory);
    m_reader->start();
}

void HistoryDialog::ShowHistory()
{
    // The leading event from before the window is dropped from the table and CSV, but it stays in
    // m_read.events for the stretches.
    for (const HistoryEvent& e : m_read.events) {
        if (e.atMs >= m_windowStartMs)
            m_events.push_back(e);
    }
    std::vector<HistoryTimelineView::Day> days;
    // Day i runs from the midnight at offset i-(kDays-1) to the next one. With kDays 7, i=0 is six
    // days back and i=6 is today, ending at tomorrow's midnight.
    for (int i = 0; i < kDays; ++i) {
        HistoryTimelineView::Day day{
            LocalDayStartMs(m_nowMs, i - (kDays - 1)), LocalDayStartMs(m_nowMs, i - (kDays - 2)), {}};
        day.stretches = StretchesIn(m_read.events, day.startMs, day.endMs, m_nowMs, m_read.lastOnline);
        days.push_back(std::move(day));
    }
    m_timeline->SetDays(std::move(days));
    FillTable();
    const std::int64_t today = LocalDayStartMs(m_nowMs);
    // The online time counts from today's local midnight up to nowMs.
    m_summary->setText(
        QString::fromStdString(LastSeenText(m_read.lastOnline, m_contact.onlineNow, m_nowMs) + "　" +
                               OnlineTodayText(OnlineMsIn(m_read.events, today, m_nowMs, m_nowMs, m_read.lastOnline))));
    m_btnExport->setEnabled(true);
    m_loaded = true;
}

void HistoryDialog::FillTable()
{
    m_table->setRowCount(static_cast<int>(m_events.size()));
    int row = 0;
    // Walking backwards puts the newest row first, while m_events stays oldest first for the CSV
    // and Events().
    for (auto e = m_events.rbegin(); e != m_events.rend(); ++e, ++row) {
        m_table->setItem(row, 0, Cell(QString::fromStdString(LocalTimeText(e->atMs))));
        m_table->setItem(row, 1, Cell(StateName(e->state)));
        m_table->setItem(row, 2, Cell(e->reminded ? QStringLiteral("已提醒") : QString()));
    }
}

bool HistoryDialog::WriteCsv(const std::filesystem::path& file) const
{
    // Binary mode keeps line endings exactly as rendered, and trunc replaces any existing file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << kUtf8Bom << RenderHistoryCsv(m_events, m_contact.nickname);
    out.close();
    // Checking after close also catches a file that failed to open, since every write to it then
    // fails.
    return !out.fail();
}

void HistoryDialog::OnExportCsv()
{
    FilePrompt prompt;
    prompt.filter = GbkFromQString(QStringLiteral("CSV文件(*.csv)|*.csv||"));
    prompt.defaultExtension = "csv";
    prompt.initialName = m_contact.account + GbkFromQString(QStringLiteral("-历史记录.csv"));
    prompt.confirmOverwrite = true;
    const std::optional<std::filesystem::path> file = m_prompts.AskSaveFile(prompt);
    // A cancelled prompt and a successful write both end here; only a failed write shows the
    // warning.
    if (!file || WriteCsv(*file))
        return;
    m_prompts.ShowMessage({GbkFromQString(QStringLiteral("无法写入文件: ") + QString::fromStdString(file->string())),
                           GbkFromQString(windowTitle()), PromptIcon::Warning, PromptButtons::Ok});
}

} // namespace lumiq
