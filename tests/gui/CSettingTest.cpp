/*
 * Checks the settings dialog CSetting against an in-memory preference store and an autostart
 * folder created fresh for each Fixture. Open builds and shows a new dialog that reads the store
 * and the autostart entry at that moment, so a test can change the store and open again to see the
 * new values. Controls are found by object name and clicked with QTest. Nothing reaches the store
 * or the folder before OK, and Cancel, Escape and the close box write nothing. The interval rows
 * trace how a stored millisecond count is split into the 1-59 list and a unit, and how it is
 * written back.
 */
#include "app/CSetting.h"

#include "platform/AutostartEntry.h"
#include "platform/IPreferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

using namespace lumiq;
namespace fs = std::filesystem;

namespace {

// A preference store in memory that counts writes.
struct FakePreferences : IPreferences {
    // Keys are section + "/" + name, so Stored("time") reads the "setting/time" key that tests
    // seed directly.
    std::map<std::string, int> values;
    // Counts every write call, refused ones included, which lets tests prove that nothing, or
    // exactly three values, were written.
    int writes = 0;
    // When set, each write is counted, nothing is stored and false is returned.
    bool failWrites = false;

    int ReadPreference(const std::string& section, const std::string& name, int def) override {
        auto it = values.find(section + "/" + name);
        return it == values.end() ? def : it->second;
    }
    bool WritePreference(const std::string& section, const std::string& name, int value) override {
        ++writes;
        if (failWrites)
            return false;
        values[section + "/" + name] = value;
        return true;
    }
    std::optional<int> Stored(const char* name) const {
        auto it = values.find(std::string("setting/") + name);
        return it == values.end() ? std::nullopt : std::optional<int>(it->second);
    }
};

// The path the dialog is told it runs from; an entry the dialog writes must name it on its Exec
// line.
const fs::path kExecutable = "/opt/lumiq/lumiq";

// One settings dialog over a fake store and an autostart folder of its own.
struct Fixture {
    FakePreferences prefs;
    fs::path configHome;
    std::unique_ptr<CSetting> dialog;

    Fixture() {
        // mkdtemp replaces the trailing X characters in place and creates the folder.
        char pattern[] = "/tmp/lumiq-setting-XXXXXX";
        configHome = mkdtemp(pattern);
    }
    // Destroys the dialog first, then deletes the whole folder along with any entry written into
    // it.
    ~Fixture() {
        dialog.reset();
        fs::remove_all(configHome);
    }
    AutostartEntry Entry() const { return AutostartEntry(configHome); }
    // Any earlier dialog is destroyed, and the new one reads the store and the entry afresh. The
    // returned reference is valid until the next Open or the end of the Fixture.
    CSetting& Open() {
        dialog = std::make_unique<CSetting>(prefs, Entry(), kExecutable);
        dialog->show();
        return *dialog;
    }
    // qFatal stops the run when a control is missing, so a renamed object fails at once instead of
    // through a null pointer.
    template <typename T> T* Find(const char* name) const {
        T* w = dialog->findChild<T*>(name);
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QCheckBox* Autostart() const { return Find<QCheckBox>("autostart"); }
    QComboBox* Number() const { return Find<QComboBox>("number"); }
    QComboBox* Unit() const { return Find<QComboBox>("unit"); }
    void Click(const char* name) const { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }
    // Reads the whole entry file as text so a test can search for its Exec line.
    std::string EntryText() const {
        std::ifstream in(Entry().EntryPath());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace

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
};

void CSettingTest::layoutAndLists() {
    Fixture f;
    CSetting& dialog = f.Open();
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("\xE8\xAE\xBE\xE7\xBD\xAE")); // "设置"
    // The same 1.5 pixels per dialog unit: 256 x 1.5 = 384 and 194 x 1.5 = 291.
    QCOMPARE(dialog.size(), QSize(384, 291));                                    // 256 x 194 dialog units
    // The number list holds 1 to 59 as text, index i showing i + 1.
    QCOMPARE(f.Number()->count(), 59);
    for (int i = 0; i < 59; ++i)
        QCOMPARE(f.Number()->itemText(i), QString::number(i + 1));
    QCOMPARE(f.Unit()->count(), 3);
    QCOMPARE(f.Unit()->itemText(0), QString::fromUtf8("\xE7\xA7\x92"));                // 秒
    QCOMPARE(f.Unit()->itemText(1), QString::fromUtf8("\xE5\x88\x86\xE9\x92\x9F"));    // 分钟
    QCOMPARE(f.Unit()->itemText(2), QString::fromUtf8("\xE5\xB0\x8F\xE6\x97\xB6"));    // 小时
    QCOMPARE(f.Autostart()->text(), QString::fromUtf8("\xE5\xBC\x80\xE6\x9C\xBA\xE5\x90\xAF\xE5\x8A\xA8")); // 开机启动
    QVERIFY(f.Find<QPushButton>("ok")->isDefault());
    // every control lies inside the window
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(dialog.rect().contains(w->geometry()), qPrintable(w->objectName()));
}

// Rows give the stored milliseconds, the number and unit index expected in the lists, and the
// value after OK. The value appears in the largest unit whose count is at least 1, truncated.
// 90000 ms is 1.5 minutes, shown as 1 minute, so OK stores 60000; 3599000 ms shows 59 minutes and
// stores 3540000. With nothing stored the dialog shows 5 minutes, 300000 ms.
void CSettingTest::intervalShownAndStoredBack_data() {
    QTest::addColumn<int>("stored"); // -1: nothing stored
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("afterOk");
    QTest::newRow("nothing stored") << -1 << "5" << 1 << 300000;
    QTest::newRow("90 s") << 90000 << "1" << 1 << 60000;
    QTest::newRow("3599 s") << 3599000 << "59" << 1 << 3540000;
    QTest::newRow("1 h") << 3600000 << "1" << 2 << 3600000;
    QTest::newRow("59 s") << 59000 << "59" << 0 << 59000;
    QTest::newRow("59 h") << 212400000 << "59" << 2 << 212400000;
    // the list cannot show these: OK keeps the stored value
    QTest::newRow("below 1 s") << 999 << "" << 0 << 999;
    QTest::newRow("zero") << 0 << "" << 0 << 0;
    QTest::newRow("negative") << -7000 << "" << 0 << -7000;
    QTest::newRow("60 h") << 216000000 << "" << 2 << 216000000;
}

void CSettingTest::intervalShownAndStoredBack() {
    QFETCH(int, stored);
    QFETCH(QString, number);
    QFETCH(int, unit);
    QFETCH(int, afterOk);
    Fixture f;
    if (stored != -1)
        f.prefs.values["setting/time"] = stored;
    f.Open();
    QCOMPARE(f.Number()->currentText(), number);
    // Empty expected text and index -1 must go together.
    QCOMPARE(f.Number()->currentIndex() == -1, number.isEmpty());
    QCOMPARE(f.Unit()->currentIndex(), unit);
    f.Click("ok");
    QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
    QVERIFY(!f.dialog->isVisible());
    // Stored returns an optional, so a missing write compares unequal as well.
    QCOMPARE(f.prefs.Stored("time"), std::optional<int>(afterOk));
}

void CSettingTest::chosenIntervalIsStored_data() {
    QTest::addColumn<int>("numberIndex");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("stored");
    // The stored value is (index + 1) times the unit: index 9 in seconds gives 10 x 1000 = 10000,
    // and index 58 in hours gives 59 x 3600000 = 212400000.
    QTest::newRow("10 s") << 9 << 0 << 10000;
    QTest::newRow("1 s") << 0 << 0 << 1000;
    QTest::newRow("30 min") << 29 << 1 << 1800000;
    QTest::newRow("59 h") << 58 << 2 << 212400000;
}

void CSettingTest::chosenIntervalIsStored() {
    QFETCH(int, numberIndex);
    QFETCH(int, unit);
    QFETCH(int, stored);
    Fixture f;
    f.prefs.values["setting/time"] = 999; // starts without a number selected
    f.Open();
    f.Number()->setCurrentIndex(numberIndex);
    f.Unit()->setCurrentIndex(unit);
    f.Click("ok");
    QCOMPARE(f.prefs.Stored("time"), std::optional<int>(stored));
}

void CSettingTest::reminderBoxesFollowTheStore() {
    Fixture f;
    f.Open();
    QVERIFY(f.Find<QCheckBox>("remindOnline")->isChecked()); // defaults: both on
    QVERIFY(f.Find<QCheckBox>("remindOffline")->isChecked());
    f.Click("remindOnline");
    f.Click("ok");
    QCOMPARE(f.prefs.Stored("on"), std::optional<int>(0));
    QCOMPARE(f.prefs.Stored("off"), std::optional<int>(1));

    // Only off is set to 0 before reopening. The first OK already stored on as 0, so both boxes
    // open unchecked.
    f.prefs.values["setting/off"] = 0;
    f.Open();
    QVERIFY(!f.Find<QCheckBox>("remindOnline")->isChecked());
    QVERIFY(!f.Find<QCheckBox>("remindOffline")->isChecked());
    f.Click("remindOnline");
    f.Click("remindOffline");
    f.Click("ok");
    QCOMPARE(f.prefs.Stored("on"), std::optional<int>(1));
    QCOMPARE(f.prefs.Stored("off"), std::optional<int>(1));
}

// Each row gives whether an entry exists before opening, how many clicks the box gets, whether the
// entry is deleted outside the dialog before OK, and the outcome. An odd click count toggles the
// entry. Two clicks on an existing entry still rewrite it with this executable. An untouched box
// leaves a vanished entry absent.
void CSettingTest::autostartChangesOnlyAfterAClickAndOk_data() {
    QTest::addColumn<bool>("entryBefore");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("removeBehindOurBack");
    QTest::addColumn<bool>("entryAfter");
    QTest::addColumn<bool>("rewritten"); // the entry now starts this executable
    QTest::newRow("off, untouched") << false << 0 << false << false << false;
    QTest::newRow("off, checked") << false << 1 << false << true << true;
    QTest::newRow("on, unchecked") << true << 1 << false << false << false;
    QTest::newRow("on, untouched") << true << 0 << false << true << false;
    QTest::newRow("on, clicked twice") << true << 2 << false << true << true;
    QTest::newRow("off, clicked twice") << false << 2 << false << false << false;
    QTest::newRow("on, removed meanwhile") << true << 0 << true << false << false;
}

void CSettingTest::autostartChangesOnlyAfterAClickAndOk() {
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
        f.Click("autostart");
    if (removeBehindOurBack)
        QVERIFY(f.Entry().Remove());
    QVERIFY(f.Entry().Exists() == (entryBefore && !removeBehindOurBack)); // nothing before OK
    f.Click("ok");
    QCOMPARE(f.Entry().Exists(), entryAfter);
    if (entryAfter) {
        // Without a rewrite the old Exec line must survive; with one, it names kExecutable.
        const std::string exec = rewritten ? "Exec=/opt/lumiq/lumiq\n" : "Exec=/old/place/lumiq\n";
        QVERIFY2(f.EntryText().find(exec) != std::string::npos, f.EntryText().c_str());
    }
    QCOMPARE(f.prefs.Stored("time"), std::optional<int>(300000)); // the preferences are stored all the same
}

void CSettingTest::cancelWritesNothing_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close box") << 2;
}

void CSettingTest::cancelWritesNothing() {
    QFETCH(int, how);
    Fixture f;
    f.prefs.values["setting/time"] = 90000;
    CSetting& dialog = f.Open();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    f.Click("autostart");
    f.Click("remindOnline");
    f.Click("remindOffline");
    f.Number()->setCurrentIndex(9);
    f.Unit()->setCurrentIndex(0);
    // Every control was changed first, so a write or an entry on any of the three paths would
    // show.
    switch (how) {
    case 0: f.Click("cancel"); break;
    case 1: QTest::keyClick(&dialog, Qt::Key_Escape); break;
    case 2: dialog.close(); break;
    }
    QVERIFY(!dialog.isVisible());
    // All three paths end with the Rejected result.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(f.prefs.writes, 0);
    QVERIFY(!f.Entry().Exists());
    QCOMPARE(f.prefs.Stored("time"), std::optional<int>(90000));
}

void CSettingTest::mailOptionIsInert() {
    Fixture f;
    f.Open();
    QVERIFY(!f.Find<QCheckBox>("mail")->isChecked());
    QVERIFY(f.Find<QLineEdit>("mailAddress")->text().isEmpty());
    // The mail box and address can be edited but neither is stored, and a new dialog shows them
    // cleared again.
    f.Click("mail");
    QTest::keyClicks(f.Find<QLineEdit>("mailAddress"), "someone@varnek.example");
    QVERIFY(f.Find<QCheckBox>("mail")->isChecked());
    f.Click("ok");
    QCOMPARE(f.prefs.writes, 3); // "time", "on", "off" and nothing else
    QCOMPARE(f.prefs.values.size(), std::size_t(3));

    f.Open();
    QVERIFY(!f.Find<QCheckBox>("mail")->isChecked());
    QVERIFY(f.Find<QLineEdit>("mailAddress")->text().isEmpty());
}

void CSettingTest::failedWritesStillCloseTheDialog() {
    Fixture f;
    // Every preference write returns false; OK must still accept and close the dialog.
    f.prefs.failWrites = true;
    f.Open();
    f.Click("autostart");
    f.Click("ok");
    QVERIFY(!f.dialog->isVisible());
    QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
    QVERIFY(f.Entry().Exists()); // the entry does not depend on the store
}

// Rows give whether a notification service exists, whether the session is Wayland, the stored
// value, the expected check state, whether the test clicks, and what OK leaves stored. With
// nothing stored the box starts checked on Wayland and unchecked on X11, and a stored 1 wins over
// that default. Without a service the box is disabled with a tool tip, ignores the click and is
// not written, so a stored value is left as it was.
void CSettingTest::notifyBoxStoredOnlyWithAService_data() {
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<int>("stored"); // -1: nothing stored
    QTest::addColumn<bool>("shownChecked");
    QTest::addColumn<bool>("click");
    QTest::addColumn<int>("afterOk"); // -1: still nothing stored
    QTest::newRow("X11 default, kept") << true << false << -1 << false << false << 0;
    QTest::newRow("X11, checked by the user") << true << false << -1 << false << true << 1;
    QTest::newRow("Wayland default, unchecked by the user") << true << true << -1 << true << true << 0;
    QTest::newRow("stored 1 shown on X11") << true << false << 1 << true << false << 1;
    QTest::newRow("no service: shown, not stored") << false << true << -1 << true << true << -1;
    QTest::newRow("no service: the stored value stays") << false << false << 1 << true << true << 1;
}

void CSettingTest::notifyBoxStoredOnlyWithAService() {
    QFETCH(bool, service);
    QFETCH(bool, wayland);
    QFETCH(int, stored);
    QFETCH(bool, shownChecked);
    QFETCH(bool, click);
    QFETCH(int, afterOk);
    Fixture f;
    if (stored >= 0)
        f.prefs.values["setting/notify"] = stored;
    CSetting& dialog = f.Open();
    // Called after Open; the checks that follow read the box as this call left it.
    dialog.OfferNotifications(service, wayland);
    auto* box = f.Find<QCheckBox>("notify");
    QCOMPARE(box->text(), QString::fromUtf8("使用系统通知"));
    // The box must lie within the reminder group's area.
    QVERIFY(f.Find<QWidget>("remindGroup")->geometry().contains(box->geometry()));
    QCOMPARE(box->isChecked(), shownChecked);
    QCOMPARE(box->isEnabled(), service);
    // A tool tip is present exactly when the box is disabled for lack of a service.
    QCOMPARE(box->toolTip().isEmpty(), service);
    if (click)
        f.Click("notify"); // a disabled box ignores it
    f.Click("ok");
    // When afterOk is -1, a missing key must stay missing.
    QCOMPARE(f.prefs.Stored("notify"), afterOk < 0 ? std::nullopt : std::optional<int>(afterOk));
}

QTEST_MAIN(CSettingTest)
#include "CSettingTest.moc"
