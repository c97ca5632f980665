/*
 * Tests the settings dialog CSetting through Qt Test, with a Fixture that pairs an in-memory
 * preference store with a temporary autostart folder. Each test seeds the store or the autostart
 * entry, calls Open to build and show a fresh dialog, drives controls found by object name, then
 * presses OK or cancels. Afterwards it checks what reached the store and whether the entry file
 * exists and which executable it names. Most tests are data-driven: each _data slot adds rows that
 * Qt Test feeds one by one to the slot of the same name.
 */
#include "app/CSetting.h"

#include "platform/AutostartEntry.h"
#include "platform/IPreferences.h"
#include "tests/support/Child.h"
#include "tests/support/MemoryPreferences.h"
#include "tests/support/WidgetNames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

using namespace lumiq;
using namespace lumiq::test;
namespace fs = std::filesystem;

namespace {

// The executable path handed to the dialog; an autostart entry the dialog rewrites must name it in
// its Exec line.
const fs::path kExecutable = "/opt/lumiq/lumiq";

// One settings dialog over a fake store and an autostart folder of its own.
struct Fixture {
    MemoryPreferences prefs;
    // A private folder per fixture, so autostart entries from one test never reach another.
    fs::path configHome;
    // Held by pointer so Open can replace the dialog and a test can reopen it over the same store.
    std::unique_ptr<CSetting> dialog;

    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable char array
    // rather than a string literal.
    Fixture()
    {
        char pattern[] = "/tmp/lumiq-setting-XXXXXX";
        configHome = mkdtemp(pattern);
    }
    ~Fixture()
    {
        // The dialog is destroyed before its autostart folder is deleted.
        dialog.reset();
        fs::remove_all(configHome);
    }
    // Builds a fresh AutostartEntry over configHome on every call, so checks see the file as it is
    // now, not a cached state.
    AutostartEntry Entry() const { return AutostartEntry(configHome); }
    CSetting& Open()
    {
        // Replacing the dialog makes the new one read the store as the previous OK left it; the
        // reopening tests rely on this.
        dialog = std::make_unique<CSetting>(prefs, Entry(), kExecutable);
        dialog->show();
        return *dialog;
    }
    template <typename T>
    T* Find(const char* name) const
    {
        // Looks a control up by object name under the current dialog, so it needs an earlier Open.
        return Child<T>(dialog.get(), name);
    }
    QCheckBox* Autostart() const { return Find<QCheckBox>(kCheckAutostart); }
    QComboBox* Number() const { return Find<QComboBox>(kComboNumber); }
    QComboBox* Unit() const { return Find<QComboBox>(kComboUnit); }
    // Looked up as QAbstractButton, so the same helper clicks check boxes as well as push buttons.
    void Click(const char* name) const { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }
    // Reads the whole autostart entry file; tests call it only after checking that the entry
    // exists.
    std::string EntryText() const
    {
        std::ifstream in(Entry().EntryPath());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace

// Each private slot is one test; a slot ending in _data only supplies rows for the slot with the
// same name.
class CSettingTest : public QObject {
    Q_OBJECT
private slots:
    void layoutAndLists();
    void intervalShownAndStoredBack_data();
    void intervalShownAndStoredBack();
    void chosenIntervalIsStored_data();
    void chosenIntervalIsStored();
    void reminderBoxesFollowTheStore();
    void autostartChangesOnlyAfterAClickAndOk_data();
    void autostartChangesOnlyAfterAClickAndOk();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void mailOptionIsInert();
    void failedWritesStillCloseTheDialog();
    void notifyBoxStoredOnlyWithAService_data();
    void notifyBoxStoredOnlyWithAService();
    void quietHoursShownAndStoredOnlyWhenChanged();
};

void CSettingTest::layoutAndLists()
{
    Fixture f;
    CSetting& dialog = f.Open();
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("\xE8\xAE\xBE\xE7\xBD\xAE")); // "设置"
    QCOMPARE(dialog.size(), QSize(384, 315));                                      // 256 x 210 dialog units
    // Entry i reads i + 1, so a list index is the number minus one; chosenIntervalIsStored relies
    // on that.
    QCOMPARE(f.Number()->count(), 59);
    for (int i = 0; i < 59; ++i)
        QCOMPARE(f.Number()->itemText(i), QString::number(i + 1));
    QCOMPARE(f.Unit()->count(), 3);
    QCOMPARE(f.Unit()->itemText(0), QString::fromUtf8("\xE7\xA7\x92"));                                     // 秒
    QCOMPARE(f.Unit()->itemText(1), QString::fromUtf8("\xE5\x88\x86\xE9\x92\x9F"));                         // 分钟
    QCOMPARE(f.Unit()->itemText(2), QString::fromUtf8("\xE5\xB0\x8F\xE6\x97\xB6"));                         // 小时
    QCOMPARE(f.Autostart()->text(), QString::fromUtf8("\xE5\xBC\x80\xE6\x9C\xBA\xE5\x90\xAF\xE5\x8A\xA8")); // 开机启动
    // The OK button is the dialog's default button.
    QVERIFY(f.Find<QPushButton>(kBtnOk)->isDefault());
    // every control lies inside the window
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(dialog.rect().contains(w->geometry()), qPrintable(w->objectName()));
}

void CSettingTest::intervalShownAndStoredBack_data()
{
    // Stored and afterOk are in milliseconds; number is the text shown in the number list and unit
    // is the unit index: 0 seconds, 1 minutes, 2 hours.
    QTest::addColumn<int>("stored"); // -1: nothing stored
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("afterOk");
    // An empty store shows 5 minutes, and OK writes it as 5 × 60000 = 300000.
    QTest::newRow("nothing stored") << -1 << "5" << 1 << 300000;
    // 90 s is shown as 1 minute, so OK stores the shown value, 60000, and the extra 30 s is
    // dropped.
    QTest::newRow("90 s") << 90000 << "1" << 1 << 60000;
    // 3599 s shows as 59 whole minutes, so OK writes back 59 × 60000 = 3540000.
    QTest::newRow("3599 s") << 3599000 << "59" << 1 << 3540000;
    QTest::newRow("1 h") << 3600000 << "1" << 2 << 3600000;
    QTest::newRow("59 s") << 59000 << "59" << 0 << 59000;
    // 59 h is the largest value the lists can show: 59 × 3600000 = 212400000.
    QTest::newRow("59 h") << 212400000 << "59" << 2 << 212400000;
    // the list cannot show these: OK keeps the stored value
    QTest::newRow("below 1 s") << 999 << "" << 0 << 999;
    QTest::newRow("zero") << 0 << "" << 0 << 0;
    QTest::newRow("negative") << -7000 << "" << 0 << -7000;
    QTest::newRow("60 h") << 216000000 << "" << 2 << 216000000;
}

void CSettingTest::intervalShownAndStoredBack()
{
    QFETCH(int, stored);
    QFETCH(QString, number);
    QFETCH(int, unit);
    QFETCH(int, afterOk);
    Fixture f;
    if (stored != -1)
        f.prefs.Set("setting", "time", stored);
    f.Open();
    QCOMPARE(f.Number()->currentText(), number);
    // An empty number means nothing in the list is selected, not an empty entry.
    QCOMPARE(f.Number()->currentIndex() == -1, number.isEmpty());
    QCOMPARE(f.Unit()->currentIndex(), unit);
    f.Click(kBtnOk);
    QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
    QVERIFY(!f.dialog->isVisible());
    // Stored returns an empty optional for a key that was never written.
    QCOMPARE(f.prefs.Stored("setting", "time"), std::optional<int>(afterOk));
}

void CSettingTest::chosenIntervalIsStored_data()
{
    QTest::addColumn<int>("numberIndex");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("stored");
    // The number index is the value minus one: index 9 with seconds is 10 s, or 10000 ms.
    QTest::newRow("10 s") << 9 << 0 << 10000;
    QTest::newRow("1 s") << 0 << 0 << 1000;
    // Index 29 with minutes is 30 × 60000 = 1800000.
    QTest::newRow("30 min") << 29 << 1 << 1800000;
    QTest::newRow("59 h") << 58 << 2 << 212400000;
}

void CSettingTest::chosenIntervalIsStored()
{
    QFETCH(int, numberIndex);
    QFETCH(int, unit);
    QFETCH(int, stored);
    Fixture f;
    // 999 ms cannot be shown, so the test starts from an unselected number and sets both lists
    // itself.
    f.prefs.Set("setting", "time", 999); // starts without a number selected
    f.Open();
    f.Number()->setCurrentIndex(numberIndex);
    f.Unit()->setCurrentIndex(unit);
    f.Click(kBtnOk);
    QCOMPARE(f.prefs.Stored("setting", "time"), std::optional<int>(stored));
}

void CSettingTest::reminderBoxesFollowTheStore()
{
    Fixture f;
    f.Open();
    // With nothing stored, both reminder boxes start checked.
    QVERIFY(f.Find<QCheckBox>(kCheckRemindOnline)->isChecked()); // defaults: both on
    QVERIFY(f.Find<QCheckBox>(kCheckRemindOffline)->isChecked());
    f.Click(kCheckRemindOnline);
    f.Click(kBtnOk);
    // Unchecking only the online box stores "on" as 0 and "off" as 1; both keys are written either
    // way.
    QCOMPARE(f.prefs.Stored("setting", "on"), std::optional<int>(0));
    QCOMPARE(f.prefs.Stored("setting", "off"), std::optional<int>(1));

    // "on" is still 0 from the first OK, so this reopening shows both boxes unchecked.
    f.prefs.Set("setting", "off", 0);
    f.Open();
    QVERIFY(!f.Find<QCheckBox>(kCheckRemindOnline)->isChecked());
    QVERIFY(!f.Find<QCheckBox>(kCheckRemindOffline)->isChecked());
    f.Click(kCheckRemindOnline);
    f.Click(kCheckRemindOffline);
    f.Click(kBtnOk);
    QCOMPARE(f.prefs.Stored("setting", "on"), std::optional<int>(1));
    QCOMPARE(f.prefs.Stored("setting", "off"), std::optional<int>(1));
}

void CSettingTest::autostartChangesOnlyAfterAClickAndOk_data()
{
    // Clicks counts toggles of the autostart box: an odd count flips it, an even count leaves it
    // as it was.
    QTest::addColumn<bool>("entryBefore");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("removeBehindOurBack");
    QTest::addColumn<bool>("entryAfter");
    // When true, the Exec line names kExecutable; when false, it keeps the old path.
    QTest::addColumn<bool>("rewritten"); // the entry now starts this executable
    QTest::newRow("off, untouched") << false << 0 << false << false << false;
    QTest::newRow("off, checked") << false << 1 << false << true << true;
    QTest::newRow("on, unchecked") << true << 1 << false << false << false;
    QTest::newRow("on, untouched") << true << 0 << false << true << false;
    // Two clicks leave the box checked, yet OK still writes the entry again, now with kExecutable.
    QTest::newRow("on, clicked twice") << true << 2 << false << true << true;
    QTest::newRow("off, clicked twice") << false << 2 << false << false << false;
    // If the entry is deleted while the dialog is open and the box is untouched, OK does not
    // recreate it.
    QTest::newRow("on, removed meanwhile") << true << 0 << true << false << false;
}

void CSettingTest::autostartChangesOnlyAfterAClickAndOk()
{
    QFETCH(bool, entryBefore);
    QFETCH(int, clicks);
    QFETCH(bool, removeBehindOurBack);
    QFETCH(bool, entryAfter);
    QFETCH(bool, rewritten);
    Fixture f;
    if (entryBefore)
        QVERIFY(f.Entry().Create("/old/place/lumiq"));
    f.Open();
    QCOMPARE(f.Autostart()->isChecked(), entryBefore);
    for (int i = 0; i < clicks; ++i)
        f.Click(kCheckAutostart);
    if (removeBehindOurBack)
        QVERIFY(f.Entry().Remove());
    // Clicking the box changes no file on its own; only OK writes or removes the entry.
    QVERIFY(f.Entry().Exists() == (entryBefore && !removeBehindOurBack)); // nothing before OK
    f.Click(kBtnOk);
    QCOMPARE(f.Entry().Exists(), entryAfter);
    if (entryAfter) {
        const std::string exec = rewritten ? "Exec=/opt/lumiq/lumiq\n" : "Exec=/old/place/lumiq\n";
        QVERIFY2(f.EntryText().find(exec) != std::string::npos, f.EntryText().c_str());
    }
    // The untouched default interval is still stored on OK, whatever happens to the autostart
    // entry.
    QCOMPARE(f.prefs.Stored("setting", "time"), std::optional<int>(300000)); // the preferences are stored all the same
}

void CSettingTest::cancelWritesNothing_data()
{
    // 0 presses Cancel, 1 presses Escape, 2 closes the window.
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close box") << 2;
}

void CSettingTest::cancelWritesNothing()
{
    QFETCH(int, how);
    Fixture f;
    // The seeding Set is not counted: after a cancel the test expects Writes to be 0.
    f.prefs.Set("setting", "time", 90000);
    CSetting& dialog = f.Open();
    // Waits until the dialog is the active window before the clicks and the Escape key are sent to
    // it.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    f.Click(kCheckAutostart);
    f.Click(kCheckRemindOnline);
    f.Click(kCheckRemindOffline);
    // Index 9 with seconds is 10 s, which differs from the seeded 90000, so any write would show
    // up.
    f.Number()->setCurrentIndex(9);
    f.Unit()->setCurrentIndex(0);
    switch (how) {
    case 0:
        f.Click(kBtnCancel);
        break;
    case 1:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    case 2:
        dialog.close();
        break;
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Every way of cancelling rejects the dialog, leaves the store untouched and writes no
    // autostart entry.
    QCOMPARE(f.prefs.Writes(), 0);
    QVERIFY(!f.Entry().Exists());
    QCOMPARE(f.prefs.Stored("setting", "time"), std::optional<int>(90000));
}

void CSettingTest::mailOptionIsInert()
{
    Fixture f;
    f.Open();
    QVERIFY(!f.Find<QCheckBox>(kCheckMail)->isChecked());
    QVERIFY(f.Find<QLineEdit>(kEditMailAddress)->text().isEmpty());
    // The mail box can be checked and the address typed in, but OK must ignore both.
    f.Click(kCheckMail);
    QTest::keyClicks(f.Find<QLineEdit>(kEditMailAddress), "someone@varnek.example");
    QVERIFY(f.Find<QCheckBox>(kCheckMail)->isChecked());
    f.Click(kBtnOk);
    // Exactly three writes and three keys, so neither the mail box nor the address is stored.
    QCOMPARE(f.prefs.Writes(), 3); // "time", "on", "off" and nothing else
    QCOMPARE(f.prefs.StoredCount(), std::size_t(3));

    // Reopening shows the mail controls empty again, so nothing carries over from the last OK.
    f.Open();
    QVERIFY(!f.Find<QCheckBox>(kCheckMail)->isChecked());
    QVERIFY(f.Find<QLineEdit>(kEditMailAddress)->text().isEmpty());
}

void CSettingTest::failedWritesStillCloseTheDialog()
{
    Fixture f;
    // From here on, every write to the store fails.
    f.prefs.FailWrites(true);
    f.Open();
    f.Click(kCheckAutostart);
    f.Click(kBtnOk);
    QVERIFY(!f.dialog->isVisible());
    // A failing store still lets OK accept and close the dialog, and the autostart entry is
    // written anyway.
    QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
    QVERIFY(f.Entry().Exists()); // the entry does not depend on the store
}

void CSettingTest::notifyBoxStoredOnlyWithAService_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("wayland");
    // Stored and afterOk are the "notify" value: -1 means the key is absent.
    QTest::addColumn<int>("stored"); // -1: nothing stored
    QTest::addColumn<bool>("shownChecked");
    QTest::addColumn<bool>("click");
    QTest::addColumn<int>("afterOk"); // -1: still nothing stored
    // With a service and nothing stored, the box starts unchecked on X11 and checked on Wayland,
    // and OK stores the shown state.
    QTest::newRow("X11 default, kept") << true << false << -1 << false << false << 0;
    QTest::newRow("X11, checked by the user") << true << false << -1 << false << true << 1;
    QTest::newRow("Wayland default, unchecked by the user") << true << true << -1 << true << true << 0;
    QTest::newRow("stored 1 shown on X11") << true << false << 1 << true << false << 1;
    // Without a service, the box is disabled and shows a tooltip; the click is ignored and nothing
    // new is stored.
    QTest::newRow("no service: shown, not stored") << false << true << -1 << true << true << -1;
    QTest::newRow("no service: the stored value stays") << false << false << 1 << true << true << 1;
}

void CSettingTest::notifyBoxStoredOnlyWithAService()
{
    QFETCH(bool, service);
    QFETCH(bool, wayland);
    QFETCH(int, stored);
    QFETCH(bool, shownChecked);
    QFETCH(bool, click);
    QFETCH(int, afterOk);
    Fixture f;
    if (stored >= 0)
        f.prefs.Set("setting", "notify", stored);
    CSetting& dialog = f.Open();
    // Called after Open, so the box shows the stored value or the platform default only once the
    // service state is known.
    dialog.OfferNotifications(service, wayland);
    auto* box = f.Find<QCheckBox>(kCheckNotify);
    QCOMPARE(box->text(), QString::fromUtf8("使用系统通知"));
    // The notification box is laid out inside the reminder group.
    QVERIFY(f.Find<QWidget>(kGroupRemind)->geometry().contains(box->geometry()));
    QCOMPARE(box->isChecked(), shownChecked);
    QCOMPARE(box->isEnabled(), service);
    // A tooltip is present exactly when the box is disabled, that is, when no service is offered.
    QCOMPARE(box->toolTip().isEmpty(), service);
    if (click)
        f.Click(kCheckNotify); // a disabled box ignores it
    f.Click(kBtnOk);
    QCOMPARE(f.prefs.Stored("setting", "notify"), afterOk < 0 ? std::nullopt : std::optional<int>(afterOk));
}

// Quiet hours are stored as minutes after midnight under "quiet", "quietfrom" and "quietto", and
// are written only when the user changes them.
void CSettingTest::quietHoursShownAndStoredOnlyWhenChanged()
{
    Fixture f;
    f.Open();
    auto* quiet = f.Find<QCheckBox>(kCheckQuiet);
    auto* from = f.Find<QTimeEdit>(kTimeQuietFrom);
    auto* to = f.Find<QTimeEdit>(kTimeQuietTo);
    QCOMPARE(quiet->text(), QString::fromUtf8("勿扰时段"));
    QVERIFY(f.Find<QWidget>(kGroupRemind)->geometry().contains(to->geometry()));
    // Off by default, 23:00 to 07:00 offered; the times wait for the box.
    QVERIFY(!quiet->isChecked());
    QCOMPARE(from->time(), QTime(23, 0));
    QCOMPARE(to->time(), QTime(7, 0));
    QVERIFY(!from->isEnabled());
    f.Click(kBtnOk);
    // Pressing OK over untouched defaults stores none of the quiet-hour keys.
    QCOMPARE(f.prefs.Stored("setting", "quiet"), std::nullopt);
    QCOMPARE(f.prefs.Stored("setting", "quietfrom"), std::nullopt);

    // Checked, over midnight from 22:30 to 06:15.
    f.Open();
    f.Click(kCheckQuiet);
    QVERIFY(f.Find<QTimeEdit>(kTimeQuietFrom)->isEnabled());
    f.Find<QTimeEdit>(kTimeQuietFrom)->setTime(QTime(22, 30));
    // The range may cross midnight: from is later than to.
    f.Find<QTimeEdit>(kTimeQuietTo)->setTime(QTime(6, 15));
    f.Click(kBtnOk);
    QCOMPARE(f.prefs.Stored("setting", "quiet"), std::optional<int>(1));
    // 22:30 is stored as 22 × 60 + 30 = 1350, and 6:15 as 375.
    QCOMPARE(f.prefs.Stored("setting", "quietfrom"), std::optional<int>(22 * 60 + 30));
    QCOMPARE(f.prefs.Stored("setting", "quietto"), std::optional<int>(6 * 60 + 15));

    // Shown as stored; a stored time outside the day shows the default, off.
    f.prefs.Set("setting", "quietto", 24 * 60);
    f.Open();
    QVERIFY(!f.Find<QCheckBox>(kCheckQuiet)->isChecked());
    QCOMPARE(f.Find<QTimeEdit>(kTimeQuietFrom)->time(), QTime(23, 0));
    // Back to a valid end time, so the stored range shows again with the box checked.
    f.prefs.Set("setting", "quietto", 6 * 60 + 15);
    f.Open();
    QVERIFY(f.Find<QCheckBox>(kCheckQuiet)->isChecked());
    QCOMPARE(f.Find<QTimeEdit>(kTimeQuietFrom)->time(), QTime(22, 30));
    const int writes = f.prefs.Writes();
    f.Click(kBtnCancel);
    // Cancelling a dialog that shows stored quiet hours writes nothing more.
    QCOMPARE(f.prefs.Writes(), writes);
}

// QTEST_MAIN creates the application and runs every test slot; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(CSettingTest)
#include "CSettingTest.moc"
