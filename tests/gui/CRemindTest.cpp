/*
 * Checks the reminder popup built on CRemind: where it appears, what text and link it carries, how
 * it is dismissed and what it plays. Each test builds a Fixture that gives the window a recording
 * shell, a counting sound and two lambdas that read the fixture's own now and canFade fields. A
 * test therefore moves the fade clock, or changes whether fading is possible, by assigning those
 * fields instead of waiting. ShowReminder starts every test. Dismissals go through clicks, keys,
 * close(), accept() or reject(), and StepFade advances a fade against the fixture's clock.
 * Geometry and focus are checked only after waiting for exposure or activation, since they settle
 * once the window system has mapped the window.
 */
#include "monitor/CRemind.h"

#include "monitor/ReminderText.h"
#include "platform/GbkQString.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "res/ResourceTable.h"
#include "tests/support/CountingSound.h"
#include "tests/support/RecordingShell.h"
#include "tests/support/WidgetNames.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// One reminder window with its fakes and a clock moved by hand.
struct Fixture {
    RecordingShell shell;
    CountingSound sound;
    // Read through options.clock on every call, so assigning it moves the reminder's time at once.
    // The lambda captures this, so a Fixture must stay where it was built.
    std::int64_t now = 5000;
    // Read through options.canFade each time the reminder asks, which lets a test change it after
    // construction, as the fade test does.
    bool canFade = true;
    // Declared last so it is destroyed first, while the shell, the sound and the fields its
    // lambdas read still exist.
    std::unique_ptr<CRemind> remind;

    // A null workArea leaves the reminder to take the primary screen's available area, as the
    // first test checks. claimPosition false stands for a desktop where the window may neither
    // place nor focus itself.
    explicit Fixture(QWidget* owner = nullptr, QRect workArea = QRect(), bool claimPosition = true)
    {
        CRemind::Options options;
        options.shell = &shell;
        options.sound = &sound;
        options.clock = [this] { return now; };
        options.canFade = [this] { return canFade; };
        options.workArea = workArea;
        options.claimPosition = claimPosition;
        remind = std::make_unique<CRemind>(owner, options);
    }
    // Both look controls up by the shared object-name constants, so they return null if those
    // names stop matching the widgets.
    QLabel* Message() const { return remind->findChild<QLabel*>(QLatin1String(kRemindMessage)); }
    QPushButton* Ok() const { return remind->findChild<QPushButton*>(QLatin1String(kBtnOk)); }
};

const std::string kChat = "http://127.0.0.1:9/webww/ww.php?touid=alice";

} // namespace

class CRemindTest : public QObject {
    Q_OBJECT
private slots:
    void createdHiddenAtTheBottomRightOfTheWorkArea();
    void secondReminderReplacesTextAndLinkButNotThePosition();
    void workAreaIsTakenOnceAtCreation();
    void reminderTextIsShownAsPlainText();
    void clickOnTheTextOpensTheLinkAndHidesAtOnce();
    void okEnterAndCloseBoxFadeOut_data();
    void okEnterAndCloseBoxFadeOut();
    void escapeHidesAtOnce();
    void reminderDuringAFadeStopsIt();
    void shownWhileTheOwnerIsHidden_data();
    void shownWhileTheOwnerIsHidden();
    void handCursorAndColoursCoverTheWindow();
    void globalPointerIsClearedOnDestruction();
    void withoutASoundGivenItPlaysTheReminderWave();
    void withoutAClaimedPositionTheCompositorPlacesIt();
};

// Nothing is shown or played at construction; only ShowReminder maps the window. QRect corners are
// inclusive, so the bottom-right check puts the frame's last pixel on the area's last pixel.
void CRemindTest::createdHiddenAtTheBottomRightOfTheWorkArea()
{
    Fixture f;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(!f.remind->isVisible());
    QCOMPARE(f.remind->windowTitle(), QString("Lumiq"));
    QCOMPARE(f.remind->WorkArea(), area);
    // 188 x 1.5 = 282 and 75 x 1.5 = 112.5, which is rounded up to 113.
    QCOMPARE(f.remind->size(), QSize(282, 113)); // 188 x 75 dialog units
    QCOMPARE(f.sound.Plays(), 0);

    f.remind->ShowReminder(BuildReminderText("10001", "Bob", true), kChat);
    // Geometry is compared only after exposure, because before the window is mapped its frame and
    // position need not be final.
    QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
    QCOMPARE(f.remind->frameGeometry().bottomRight(), area.bottomRight());
    QVERIFY(f.remind->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(QTest::qWaitForWindowActive(f.remind.get()));
}

void CRemindTest::secondReminderReplacesTextAndLinkButNotThePosition()
{
    Fixture f;
    f.remind->ShowReminder(BuildReminderText("10001", "Bob", true), kChat);
    QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
    // Position captured after the first show; later reminders, and a hide followed by a new show,
    // must keep it.
    const QPoint at = f.remind->pos();
    QCOMPARE(f.remind->MessageText(), QStringFromGbk(BuildReminderText("10001", "Bob", true)));
    QCOMPARE(f.remind->Link(), kChat);
    QCOMPARE(f.sound.Plays(), 1);

    const std::string secondChat = "http://127.0.0.1:9/webww/ww.php?touid=carol";
    // A second reminder while visible replaces text and link in place and restarts the sound, but
    // does not move the window.
    f.remind->ShowReminder(BuildReminderText("carol", "", false), secondChat);
    QCOMPARE(f.remind->MessageText(), QStringFromGbk(BuildReminderText("carol", "", false)));
    QCOMPARE(f.remind->Link(), secondChat);
    QCOMPARE(f.sound.Plays(), 2); // every reminder restarts the sound
    QCOMPARE(f.remind->pos(), at);
    QVERIFY(f.remind->isVisible());

    // hidden and shown again: still where it was
    f.remind->reject();
    f.remind->ShowReminder(BuildReminderText("dave", "D", true), kChat);
    QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
    QCOMPARE(f.remind->pos(), at);
    QCOMPARE(f.sound.Plays(), 3);

    // A contact whose rule has no sound: shown, silently.
    f.remind->ShowReminder(BuildReminderText("erin", "E", true), kChat, false);
    // The third argument false suppresses the sound, so the count stays at 3 while the text still
    // changes.
    QCOMPARE(f.remind->MessageText(), QStringFromGbk(BuildReminderText("erin", "E", true)));
    QCOMPARE(f.sound.Plays(), 3);
}

void CRemindTest::workAreaIsTakenOnceAtCreation()
{
    // an area elsewhere than the screen's stands for a task bar moved since
    const QRect area(40, 30, 700, 500);
    // An explicit area overrides the screen's. WorkArea returns it unchanged after the show, and
    // the corner follows it.
    Fixture f(nullptr, area);
    f.remind->ShowReminder("x", kChat);
    QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
    QCOMPARE(f.remind->frameGeometry().bottomRight(), area.bottomRight());
    QCOMPARE(f.remind->WorkArea(), area);
}

void CRemindTest::reminderTextIsShownAsPlainText()
{
    Fixture f;
    // "<b>" in a nickname stays visible; GBK "上线了" arrives as Unicode
    const std::string text = BuildReminderText("10001", "<b>Bob</b>", true);
    f.remind->ShowReminder(text, kChat);
    // Plain text format keeps the tags in the nickname from being rendered. The label is compared
    // as Unicode, so ShowReminder must have converted the GBK input.
    QCOMPARE(f.Message()->textFormat(), Qt::PlainText);
    QCOMPARE(f.Message()->text(), QString::fromUtf8("10001 (<b>Bob</b>)  \xE4\xB8\x8A\xE7\xBA\xBF\xE4\xBA\x86"));
    QVERIFY(f.Message()->wordWrap());
}

void CRemindTest::clickOnTheTextOpensTheLinkAndHidesAtOnce()
{
    Fixture f;
    f.remind->ShowReminder("10001 (Bob)  x", kChat);
    QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
    // A left click on the label opens the link through the shell exactly once and hides without
    // starting a fade.
    QTest::mouseClick(f.Message(), Qt::LeftButton);
    QCOMPARE(f.shell.opened, std::vector<std::string>{kChat});
    QVERIFY(!f.remind->isVisible()); // no fade: hidden before any time passes
    QVERIFY(!f.remind->IsFading());

    // a right click opens nothing
    f.remind->ShowReminder("y", kChat);
    // Only the left button counts: the shell still holds one entry and the window stays up.
    QTest::mouseClick(f.Message(), Qt::RightButton);
    QCOMPARE(f.shell.opened.size(), std::size_t(1));
    QVERIFY(f.remind->isVisible());
}

// trigger picks the dismissal: 0 the OK button, 1 Return on the window, 2 close(). Each runs once
// with fading allowed and once refused.
void CRemindTest::okEnterAndCloseBoxFadeOut_data()
{
    QTest::addColumn<int>("trigger");
    QTest::addColumn<bool>("canFade");
    QTest::newRow("OK button") << 0 << true;
    QTest::newRow("Enter key") << 1 << true;
    QTest::newRow("close box") << 2 << true;
    // a desktop that cannot fade windows: hidden at once, no frozen second
    QTest::newRow("OK button, no fading") << 0 << false;
    QTest::newRow("Enter key, no fading") << 1 << false;
    QTest::newRow("close box, no fading") << 2 << false;
}

void CRemindTest::okEnterAndCloseBoxFadeOut()
{
    QFETCH(int, trigger);
    QFETCH(bool, canFade);
    Fixture f;
    f.canFade = canFade;
    f.remind->ShowReminder("10001 (Bob)  x", kChat);
    QVERIFY(QTest::qWaitForWindowActive(f.remind.get()));
    switch (trigger) {
    case 0:
        QTest::mouseClick(f.Ok(), Qt::LeftButton);
        break;
    case 1:
        QTest::keyClick(f.remind.get(), Qt::Key_Return);
        break;
    case 2:
        // close() reports false because the window is not closed by it.
        QVERIFY(!f.remind->close());
        break; // the close is turned into the fade
    }
    // With canFade false every trigger hides at once, leaves opacity at 1.0 and opens no link.
    if (!canFade) {
        QVERIFY(!f.remind->isVisible());
        QVERIFY(!f.remind->IsFading());
        QCOMPARE(f.remind->windowOpacity(), 1.0);
        QVERIFY(f.shell.opened.empty());
        return;
    }
    QVERIFY(f.remind->IsFading());
    QVERIFY(f.remind->isVisible());

    // Half of kFadeMs passes on the fixture clock, followed by one manual step. Opacity then lies
    // strictly between 0.2 and 0.8, so the fade has begun but not finished.
    f.now += CRemind::kFadeMs / 2;
    f.remind->StepFade();
    QVERIFY(f.remind->isVisible());
    QVERIFY(f.remind->windowOpacity() > 0.2 && f.remind->windowOpacity() < 0.8);

    // the fade timer keeps running against the clock; time has not moved on
    QTest::qWait(50);
    // Still visible after real time passed, which shows that the fade reads only the injected
    // clock.
    QVERIFY(f.remind->isVisible());

    // The second half brings the clock to the fade's end. The running timer, not a manual
    // StepFade, must now hide the window.
    f.now += CRemind::kFadeMs / 2;
    QTRY_VERIFY(!f.remind->isVisible()); // the timer finishes it
    QVERIFY(!f.remind->IsFading());
    QCOMPARE(f.remind->windowOpacity(), 1.0); // ready for the next reminder
    QVERIFY(f.shell.opened.empty());
}

void CRemindTest::escapeHidesAtOnce()
{
    Fixture f;
    f.remind->ShowReminder("x", kChat);
    QVERIFY(QTest::qWaitForWindowActive(f.remind.get()));
    // Escape rejects without a fade and opens nothing.
    QTest::keyClick(f.remind.get(), Qt::Key_Escape);
    QVERIFY(!f.remind->isVisible());
    QVERIFY(!f.remind->IsFading());
    QVERIFY(f.shell.opened.empty());
}

void CRemindTest::reminderDuringAFadeStopsIt()
{
    Fixture f;
    f.remind->ShowReminder("first", kChat);
    QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
    // accept() starts the same fade that OK starts; 900 ms and one step later, opacity is below
    // 0.5.
    f.remind->accept();
    f.now += 900;
    f.remind->StepFade();
    QVERIFY(f.remind->windowOpacity() < 0.5);

    // A new reminder during the fade cancels it and restores full opacity.
    f.remind->ShowReminder("second", kChat);
    QVERIFY(!f.remind->IsFading());
    QCOMPARE(f.remind->windowOpacity(), 1.0);
    // Five whole fade lengths, a step and a real pause later, the window is still up, so no fade
    // was left running.
    f.now += 5 * CRemind::kFadeMs;
    f.remind->StepFade();
    QTest::qWait(50);
    QVERIFY(f.remind->isVisible()); // stays until dismissed again
    QCOMPARE(f.remind->MessageText(), QString("second"));
}

void CRemindTest::shownWhileTheOwnerIsHidden_data()
{
    // minimisedFirst adds a minimise before the owner is hidden.
    QTest::addColumn<bool>("minimisedFirst");
    QTest::newRow("hidden") << false;
    // the main window's way to the notification area: minimised, then hidden
    QTest::newRow("minimised, then hidden") << true;
}

void CRemindTest::shownWhileTheOwnerIsHidden()
{
    QFETCH(bool, minimisedFirst);
    QWidget mainWindow;
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    // The main window is the reminder's owner and is then hidden. The reminder must still appear
    // as a window of its own in the corner, active and not minimised, without showing the owner
    // again.
    Fixture f(&mainWindow);
    if (minimisedFirst)
        mainWindow.setWindowState(mainWindow.windowState() | Qt::WindowMinimized);
    mainWindow.hide();
    // Run twice so that a show following reject() is checked as well.
    for (const char* text : {"first", "second"}) { // and again after a dismissal
        f.remind->ShowReminder(text, kChat);
        QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
        QVERIFY(QTest::qWaitForWindowActive(f.remind.get()));
        QVERIFY(f.remind->isWindow());
        QVERIFY(!f.remind->isMinimized()); // not taken down with its owner
        QCOMPARE(f.remind->frameGeometry().bottomRight(), f.remind->WorkArea().bottomRight());
        QVERIFY(!mainWindow.isVisible()); // the reminder does not bring the owner back
        f.remind->reject();
    }
    // The owner's minimised state is left as the test set it.
    QCOMPARE(mainWindow.isMinimized(), minimisedFirst);
}

void CRemindTest::handCursorAndColoursCoverTheWindow()
{
    Fixture f;
    f.remind->ShowReminder("10001 (Bob)  x", kChat);
    QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
    // The window, the label and the OK button all carry the same bitmap cursor with hot spot (6,
    // 0).
    for (QWidget* w :
         {static_cast<QWidget*>(f.remind.get()), static_cast<QWidget*>(f.Message()), static_cast<QWidget*>(f.Ok())}) {
        QCOMPARE(w->cursor().shape(), Qt::BitmapCursor);
        QCOMPARE(w->cursor().hotSpot(), QPoint(6, 0));
    }
    // Pixels come from a grab of the window: one near the top-left corner and one 2 px inside the
    // label's bottom-right, away from its edge, must both show the pale background.
    const QImage image = f.remind->grab().toImage();
    const QColor pale(217, 225, 247);
    QCOMPARE(image.pixelColor(3, 3), pale);                                                 // window background
    QCOMPARE(image.pixelColor(f.Message()->geometry().bottomRight() - QPoint(2, 2)), pale); // text background
    QCOMPARE(f.Message()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

void CRemindTest::globalPointerIsClearedOnDestruction()
{
    auto f = std::make_unique<Fixture>();
    // The global is set by hand here, so the test checks only that destruction resets it to null.
    // reset() destroys the Fixture and the reminder with it.
    g_pRemind = f->remind.get();
    f.reset();
    QVERIFY(g_pRemind == nullptr);
}

void CRemindTest::withoutASoundGivenItPlaysTheReminderWave()
{
    // With no sound in the options the reminder uses its default player. XDG_RUNTIME_DIR points at
    // a fresh directory so the wave it writes out can be found and counted.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    RecordingShell shell;
    CRemind::Options options;
    options.shell = &shell;
    {
        // Scoped so the reminder is destroyed before the variable is restored and the directory is
        // read.
        CRemind remind(nullptr, options);
        remind.ShowReminder("x", kChat);
        QVERIFY(remind.isVisible());
    }
    qputenv("XDG_RUNTIME_DIR", old);
    // Exactly one file must appear, and its bytes must equal the IDR_REMIND_WAVE resource; its
    // length and RIFF start are checked as well.
    const QStringList files = QDir(runtime.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile wave(runtime.filePath(files.first()));
    QVERIFY(wave.open(QIODevice::ReadOnly));
    const QByteArray bytes = wave.readAll();
    QCOMPARE(bytes, LoadResourceData(IDR_REMIND_WAVE));
    QCOMPARE(bytes.size(), 4825);
    QVERIFY(bytes.startsWith("RIFF"));
}

void CRemindTest::withoutAClaimedPositionTheCompositorPlacesIt()
{
    // As on Wayland: neither the corner nor the focus is asked for.
    const QRect area(100, 80, 500, 400);
    // claimPosition false: the window must not land on the computed corner and must show without
    // taking focus.
    Fixture f(nullptr, area, false);
    Reminder reminder;
    reminder.gbkText = BuildReminderText("10001", "Bob", true);
    reminder.chatUrl = kChat;
    // The Reminder overload carries the GBK text and the URL in one value; the sound is still
    // played once.
    f.remind->ShowReminder(reminder);
    QVERIFY(QTest::qWaitForWindowExposed(f.remind.get()));
    // corner is the top-left that would make the frame end on the area's last pixel. right() is
    // inclusive, so area(100, 80, 500, 400) gives right() + 1 = 600, and a frame 282 wide would
    // start at x 318.
    const QPoint corner(area.right() + 1 - f.remind->frameGeometry().width(),
                        area.bottom() + 1 - f.remind->frameGeometry().height());
    QVERIFY(f.remind->frameGeometry().topLeft() != corner);
    QVERIFY(f.remind->testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(f.remind->MessageText(), QString::fromUtf8("10001 (Bob)  上线了"));
    QCOMPARE(f.remind->Link(), kChat);
    QCOMPARE(f.sound.Plays(), 1);

    // The same reminder with claimPosition true lands exactly on that corner and does not set
    // show-without-activating.
    Fixture x11(nullptr, area, true);
    x11.remind->ShowReminder(reminder);
    QVERIFY(QTest::qWaitForWindowExposed(x11.remind.get()));
    QCOMPARE(x11.remind->frameGeometry().topLeft(), corner);
    QVERIFY(!x11.remind->testAttribute(Qt::WA_ShowWithoutActivating));
}

QTEST_MAIN(CRemindTest)
#include "CRemindTest.moc"
