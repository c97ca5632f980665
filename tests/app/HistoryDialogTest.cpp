// The history dialog offscreen, over a real database written beforehand:
// the timeline's pixels for known stretches, the hover text, the table, and
// the exported CSV's exact bytes. Local time is China's (no daylight saving).

#include "app/HistoryDialog.h"
#include "app/HistoryTimelineView.h"
#include "app/QtContactPrompts.h"
#include "core/HistoryStore.h"
#include "platform/GbkQString.h"

#include "tests/support/TempDir.h"
#include "tests/support/WidgetNames.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// Timestamps throughout are milliseconds since the epoch, so kHour works out to 3,600,000.
constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kToday = 1797091200000; // 2026-12-13 00:00 +08
// kNow is 20:00 local on the test day. It is both the store's write time and the dialog's "now",
// so 20:00 to 24:00 today lies in the future and must stay blank.
constexpr std::int64_t kNow = kToday + 20 * kHour;
const std::string kAccount = "10001";
const std::string kNickname = "\xC0\xCF\xCD\xF5"; // "老王" in GBK

// Reads in binary mode so the BOM and the "\n" line ends reach the comparison unchanged. A file
// that cannot be opened yields an empty string, and the comparison then fails.
std::string ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds an event of kind 0 for kAccount. Judging by the table and CSV, state 1 shows as online, 0
// as offline and -1 as unknown.
HistoryEvent At(std::int64_t ms, int state, bool reminded = false) { return {0, kAccount, ms, state, reminded}; }

} // namespace

class HistoryDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void timelineFillsOnlineHatchesUnknownAndLeavesTheRestBlank();
    void tableListsTheWindowsChangesNewestFirst();
    void csvExportIsUtf8WithBomAndTheCommandLinesColumns();
    void aCsvThatCannotBeWrittenIsToldNotLost();
    void withoutADatabaseNothingIsCreatedAndNothingShown();

private:
    std::unique_ptr<HistoryDialog> Open(const std::filesystem::path& database);
    void WriteHistory();

    // Recreated by init before every test, so each test gets a fresh database path that does not
    // exist until WriteHistory writes it.
    std::unique_ptr<test::TempDir> m_dir;
    std::filesystem::path m_database;
    // Records file prompts and messages instead of showing them. It outlives single tests, so init
    // clears what the previous test left.
    QtContactPrompts m_prompts;
};

void HistoryDialogTest::init()
{
    m_dir = std::make_unique<test::TempDir>("lumiq-history-dialog");
    m_database = m_dir->Path() / "history.sqlite3";
    m_prompts.ClearRecords();
}

// Offline since eight days ago; today online 08:00-12:00 (reminded when it
// ended), unknown 14:00-16:00, offline since.
void HistoryDialogTest::WriteHistory()
{
    HistoryStore store(m_database, kNow);
    QVERIFY(store.IsOpen());
    HistoryBatch batch;
    // The event from eight days ago lies before the window and only supplies the state carried
    // into its first day. The 12:00 event carries reminded = true, which shows up as "已提醒" and as
    // a 1 in the CSV.
    batch.events = {At(kToday - 8 * 24 * kHour, 0), At(kToday + 8 * kHour, 1), At(kToday + 12 * kHour, 0, true),
                    At(kToday + 14 * kHour, -1), At(kToday + 16 * kHour, 0)};
    // Kind 1 differs from the dialog's contact kind 0, so this 09:00 event must not appear. The
    // table keeps four rows and today's 08:00 to 12:00 stretch stays unbroken.
    batch.events.push_back({1, kAccount, kToday + 9 * kHour, 1, false}); // another kind, same account
    // Last seen online at 11:59, which the summary shows as "上次在线".
    batch.lastOnline = {{0, kAccount, kToday + 12 * kHour - kMin}};
    QVERIFY(store.Write(batch));
}

std::unique_ptr<HistoryDialog> HistoryDialogTest::Open(const std::filesystem::path& database)
{
    // The contact is kind 0 with the GBK nickname, which the window title must show decoded.
    auto dialog = std::make_unique<HistoryDialog>(HistoryDialog::Contact{0, kAccount, kNickname, false}, database,
                                                  m_prompts, kNow);
    // A fixed size keeps PointOf and the sampled pixels reproducible from run to run.
    dialog->resize(560, 480);
    dialog->show();
    // The read runs on a thread; the dialog fills in once it is done.
    QDeadlineTimer deadline(10000);
    // Waits for the load for up to 10 s. On timeout the dialog is returned anyway, and the
    // caller's QVERIFY(IsLoaded) reports the failure.
    while (!dialog->IsLoaded() && !deadline.hasExpired())
        QTest::qWait(10);
    return dialog;
}

void HistoryDialogTest::timelineFillsOnlineHatchesUnknownAndLeavesTheRestBlank()
{
    WriteHistory();
    auto dialog = Open(m_database);
    QVERIFY(dialog->IsLoaded());
    auto* timeline = dialog->findChild<HistoryTimelineView*>(QLatin1String(kHistoryTimeline));
    QVERIFY(timeline);
    // The last day starts today and the first six days earlier, so the timeline ends on the
    // current day.
    QCOMPARE(timeline->Days().size(), std::size_t(HistoryDialog::kDays));
    QCOMPARE(timeline->Days().back().startMs, kToday);
    QCOMPARE(timeline->Days().front().startMs, kToday - 6 * 24 * kHour);

    // Renders the widget offscreen. PointOf maps a day index and a time to the pixel that paints
    // it.
    const QImage image = timeline->grab().toImage();
    auto colourAt = [&](int day, std::int64_t at) { return image.pixelColor(timeline->PointOf(day, at)); };
    const int today = HistoryDialog::kDays - 1;
    QCOMPARE(colourAt(today, kToday + 10 * kHour), HistoryTimelineView::OnlineColor());
    QCOMPARE(colourAt(today, kToday + 13 * kHour), HistoryTimelineView::OfflineColor());
    QCOMPARE(colourAt(today, kToday + 18 * kHour), HistoryTimelineView::OfflineColor());
    // 22:00 is after kNow, so it must be left unpainted.
    QCOMPARE(colourAt(today, kToday + 22 * kHour), HistoryTimelineView::EmptyColor()); // still to come
    // The state from before the window fills the first day.
    QCOMPARE(colourAt(0, kToday - 6 * 24 * kHour + 12 * kHour), HistoryTimelineView::OfflineColor());

    // Hatched: within a few pixels of 15:00 both the hatch and the ground show.
    const QPoint unknown = timeline->PointOf(today, kToday + 15 * kHour);
    // Samples a 9×7 pixel box around 15:00. A hatch must show both its stroke colour and the empty
    // ground, while a solid fill would give only one of them.
    int hatch = 0, ground = 0;
    for (int dx = -4; dx <= 4; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
            const QColor c = image.pixelColor(unknown + QPoint(dx, dy));
            hatch += c == HistoryTimelineView::UnknownColor();
            ground += c == HistoryTimelineView::EmptyColor();
        }
    }
    QVERIFY2(hatch > 0 && ground > 0, qPrintable(QStringLiteral("hatch %1 ground %2").arg(hatch).arg(ground)));

    // The hover text holds the stretch's date, its start and end, the state and the length. Here
    // 08:00 to 12:00 gives 4小时0分.
    QCOMPARE(timeline->TextAt(timeline->PointOf(today, kToday + 10 * kHour)),
             QStringLiteral("12-13 08:00–12:00 在线 (4小时0分)"));
    QCOMPARE(timeline->TextAt(timeline->PointOf(today, kToday + 15 * kHour)),
             QStringLiteral("12-13 14:00–16:00 未知 (2小时0分)"));
    // The future and a corner point outside every bar both give no text.
    QCOMPARE(timeline->TextAt(timeline->PointOf(today, kToday + 22 * kHour)), QString());
    QCOMPARE(timeline->TextAt(QPoint(1, 1)), QString());

    const QString summary = dialog->findChild<QLabel*>(QLatin1String(kHistorySummary))->text();
    QVERIFY2(summary.contains(QStringLiteral("上次在线: 2026-12-13 11:59")) &&
                 summary.contains(QStringLiteral("今天在线: 4小时0分")),
             qPrintable(summary));
    // The title joins the decoded nickname with the account.
    QCOMPARE(dialog->windowTitle(), QStringLiteral("历史记录 - 老王 (10001)"));
}

void HistoryDialogTest::tableListsTheWindowsChangesNewestFirst()
{
    WriteHistory();
    auto dialog = Open(m_database);
    QVERIFY(dialog->IsLoaded());
    auto* table = dialog->findChild<QTableWidget*>(QLatin1String(kHistoryTable));
    QVERIFY(table);
    // Only changes inside the window are listed, newest first. The pre-window event and the kind-1
    // event are absent.
    const QStringList expected[] = {
        {QStringLiteral("2026-12-13 16:00:00"), QStringLiteral("不在线或隐身"), QString()},
        {QStringLiteral("2026-12-13 14:00:00"), QStringLiteral("未知"), QString()},
        {QStringLiteral("2026-12-13 12:00:00"), QStringLiteral("不在线或隐身"), QStringLiteral("已提醒")},
        {QStringLiteral("2026-12-13 08:00:00"), QStringLiteral("在线"), QString()},
    };
    QCOMPARE(table->rowCount(), int(std::size(expected)));
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < 3; ++column)
            QCOMPARE(table->item(row, column)->text(), expected[row][column]);
    }
}

void HistoryDialogTest::csvExportIsUtf8WithBomAndTheCommandLinesColumns()
{
    WriteHistory();
    auto dialog = Open(m_database);
    QVERIFY(dialog->IsLoaded());
    const std::filesystem::path file = m_dir->Path() / "out.csv";
    // The prompt answers with this path instead of asking.
    m_prompts.SetNextFileName(file);
    auto* button = dialog->findChild<QPushButton*>(QLatin1String(kBtnExportCsv));
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);

    // The file starts with the UTF-8 BOM, and rows run oldest first, unlike the table. time_utc is
    // local minus eight hours, so 08:00 local becomes 00:00Z.
    QCOMPARE(QByteArray::fromStdString(ReadBytes(file)),
             QByteArray("\xEF\xBB\xBF"
                        "time_local,time_utc,kind,account,nickname,state,reminded\n"
                        "2026-12-13 08:00:00,2026-12-13T00:00:00Z,0,10001,老王,online,0\n"
                        "2026-12-13 12:00:00,2026-12-13T04:00:00Z,0,10001,老王,offline,1\n"
                        "2026-12-13 14:00:00,2026-12-13T06:00:00Z,0,10001,老王,unknown,0\n"
                        "2026-12-13 16:00:00,2026-12-13T08:00:00Z,0,10001,老王,offline,0\n"));
    // Only one save prompt may be shown, and it must ask before overwriting.
    QCOMPARE(m_prompts.FilePrompts().size(), std::size_t(1));
    const FilePrompt& asked = m_prompts.FilePrompts().front();
    QCOMPARE(asked.defaultExtension, std::string("csv"));
    QVERIFY(asked.confirmOverwrite);
    // The filter is stored in GBK, so it is decoded before it is split into name filters.
    QCOMPARE(QtContactPrompts::NameFilters(QStringFromGbk(asked.filter)),
             QStringList{QStringLiteral("CSV文件(*.csv)")});
    // A successful export must show no message.
    QVERIFY(m_prompts.Messages().empty());

    // Cancelled: nothing written, nothing said.
    std::filesystem::remove(file);
    // std::nullopt makes the prompt act as if the user cancelled.
    m_prompts.SetNextFileName(std::nullopt);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!std::filesystem::exists(file));
    QVERIFY(m_prompts.Messages().empty());
}

void HistoryDialogTest::aCsvThatCannotBeWrittenIsToldNotLost()
{
    WriteHistory();
    auto dialog = Open(m_database);
    QVERIFY(dialog->IsLoaded());
    // The folder does not exist, so writing the file fails.
    m_prompts.SetNextFileName(m_dir->Path() / "no-such-folder" / "out.csv");
    m_prompts.SetNextAnswer(PromptAnswer::Ok);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(kBtnExportCsv)), Qt::LeftButton);
    QCOMPARE(m_prompts.Messages().size(), std::size_t(1));
    // The failure message must name the path, so the user learns where the write failed.
    QVERIFY(QStringFromGbk(m_prompts.Messages().front().text).contains(QStringLiteral("no-such-folder")));
}

void HistoryDialogTest::withoutADatabaseNothingIsCreatedAndNothingShown()
{
    // WriteHistory is never called here, so the database file is absent.
    auto dialog = Open(m_database);
    QVERIFY(dialog->IsLoaded());
    // Opening the dialog must not create the database.
    QVERIFY(!std::filesystem::exists(m_database));
    QCOMPARE(dialog->findChild<QTableWidget*>(QLatin1String(kHistoryTable))->rowCount(), 0);
    QVERIFY(dialog->findChild<QLabel*>(QLatin1String(kHistorySummary))
                ->text()
                .startsWith(QStringLiteral("上次在线: 无记录")));
    auto* timeline = dialog->findChild<HistoryTimelineView*>(QLatin1String(kHistoryTimeline));
    // Every day in the window must have no stretches.
    for (const HistoryTimelineView::Day& day : timeline->Days())
        QVERIFY(day.stretches.empty());
}

int main(int argc, char** argv)
{
    // The POSIX TZ "CST-8" means UTC+8 with no daylight saving. It is set before QApplication and
    // every test so that local times format as the expected strings.
    setenv("TZ", "CST-8", 1);
    tzset();
    QApplication app(argc, argv);
    HistoryDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HistoryDialogTest.moc"
