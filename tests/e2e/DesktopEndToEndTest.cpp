// The built program on a real X desktop of its own (Xvfb, openbox as the
// window manager, trayer as the notification area), against the loopback
// fake services, driven with real mouse and key events (XTest) and watched
// from outside as the window manager sees it.
//
// LUMIQ_E2E_RESTORE_CYCLES=N runs N hide/restore cycles of each way instead
// of the usual 30 (for a longer measuring run outside ctest).

#include "ProgramHome.h"
#include "XvfbDisplay.h"
#include "core/AccountKind.h"
#include "tools/FakeServiceServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

using namespace lumiq;
using namespace lumiq::test;

namespace {

constexpr int kStatusRequestsPerPass = 3; // one per stored contact
const QString kCaption = QStringLiteral("Lumiq v1.6");

// Milliseconds between hiding and restoring, taken in turn: mostly short,
// the longest three seconds.
constexpr std::array kSpacings{300, 300, 450, 300, 600, 300, 1200, 300, 2000, 3000};

// Points of the main window's inside, in pixels (the dialog template's
// units times 1.5), at the middle of each control.
const QPoint kAccountBox(226, 77);
const QPoint kKindBox(64, 77);
const QPoint kFirstRow(60, 136);
const QPoint kSecondRow(60, 154);
const QPoint kBody(200, 30); // the top banner: a picture, no control
struct Button {
    const char* name;
    QPoint centre;
};
constexpr std::array kButtons{Button{"增加", {378, 78}},  Button{"删除", {378, 117}},     Button{"刷新", {378, 180}},
                              Button{"交谈", {378, 298}}, Button{"自动刷新", {378, 242}}, Button{"设置", {378, 339}}};

// The reminder's fade, in milliseconds.
constexpr int kReminderFadeMs = 1000;

// Clicks further apart than this are never one double click.
constexpr int kNoDoubleClick = 600;

enum class Way { TrayClick, TrayMenu, SecondStart };

int RestoreCycles()
{
    bool ok = false;
    const int cycles = qEnvironmentVariableIntValue("LUMIQ_E2E_RESTORE_CYCLES", &ok);
    return ok && cycles > 0 ? cycles : 30;
}

} // namespace

class DesktopEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void restoresFromTheTrayEveryTime_data();
    void restoresFromTheTrayEveryTime();
    void f5AndEscapeActOncePerPressWhereverTheFocusIs();
    void theReminderFadesOnlyWhereTheDesktopCanFade_data();
    void theReminderFadesOnlyWhereTheDesktopCanFade();
    void tabOrderAndDeleteKeyWithRealKeys();

private:
    std::unique_ptr<QProcess> Start(const QStringList& extraEnv = {});
    // Starts the program and waits for its window, shown, and its tray icon.
    bool Open(const QStringList& extraEnv = {});
    QPoint OnWindow(QPoint inside) { return m_display->RootGeometry(m_window).topLeft() + inside; }
    QPoint IconCentre() { return m_display->RootGeometry(*m_display->FindTrayIcon(m_lumiq->processId())).center(); }
    // What is wrong with the window that should be back, or nothing.
    QString Amiss();
    // Waits until the window is back and checks it stays so a while.
    QString WaitUntilRestored();
    QString Restore(Way way);
    QString LaunchEndedBy(const QByteArray& startupId);
    int StatusRequests() const;
    // Waits until no request has come for a while.
    void WaitForQuiet();
    // Why F5 did not make exactly one pass, or nothing.
    QString PressF5ExpectingOnePass();
    // Why Escape did not hide the window exactly once (or refreshed), or nothing.
    QString PressEscapeExpectingHidden();

    std::unique_ptr<ProgramHome> m_program;
    std::unique_ptr<FakeServiceServer> m_server;
    std::unique_ptr<XvfbDisplay> m_display;
    std::unique_ptr<QProcess> m_lumiq;
    XvfbDisplay::Window m_window = 0;
    XvfbDisplay::Window m_cover = 0;
    QPoint m_home;
    int m_launches = 0;
};

void DesktopEndToEndTest::init()
{
    m_display = std::make_unique<XvfbDisplay>();
    for (const auto& start : {&XvfbDisplay::Start, &XvfbDisplay::StartWindowManager, &XvfbDisplay::StartTrayHost})
        if (const QString why = ((*m_display).*start)(); !why.isEmpty())
            QSKIP(qPrintable(why));

    m_program = std::make_unique<ProgramHome>();
    // Auto-refresh waits ten minutes between passes: every pass seen is one asked for.
    QVERIFY(m_program->Prepare(kThreeContactsStore, "[setting]\ntime=600000\n"));

    m_server = std::make_unique<FakeServiceServer>();
    QVERIFY(m_server->Start(0));
    m_server->SetOnline(KIND_QQ, "10001", true);
    // Another program's window fills the screen under the program's.
    m_cover = m_display->CoverTheScreen();
    m_display->WatchStartupMessages();
}

void DesktopEndToEndTest::cleanup()
{
    if (m_lumiq) {
        m_lumiq->terminate();
        QVERIFY(m_lumiq->waitForFinished(30000));
        QCOMPARE(m_lumiq->exitCode(), 0);
        m_lumiq.reset();
    }
    if (m_server)
        m_server->Stop();
    m_server.reset();
    m_display.reset();
    m_program.reset();
}

std::unique_ptr<QProcess> DesktopEndToEndTest::Start(const QStringList& extraEnv)
{
    QProcessEnvironment env = m_program->Environment(m_server->BaseUrl(), m_display->Name());
    for (const QString& setting : extraEnv)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    return m_program->Start(env, QProcess::ForwardedChannels);
}

bool DesktopEndToEndTest::Open(const QStringList& extraEnv)
{
    m_lumiq = Start(extraEnv);
    std::optional<XvfbDisplay::Window> window;
    (void)QTest::qWaitFor(
        [&] {
            window = m_display->FindWindow(m_lumiq->processId(), kCaption);
            return window && m_display->IsViewable(*window) && m_display->FindTrayIcon(m_lumiq->processId()) &&
                   m_display->ActiveWindow() == *window;
        },
        30000);
    if (!window || !m_display->FindTrayIcon(m_lumiq->processId()) || m_display->ActiveWindow() != *window)
        return false;
    m_window = *window;
    m_home = m_display->RootGeometry(m_window).topLeft();
    return true;
}

QString DesktopEndToEndTest::Amiss()
{
    if (!m_display->IsViewable(m_window))
        return QStringLiteral("hidden");
    const QPoint at = m_display->RootGeometry(m_window).topLeft();
    if (at != m_home)
        return QStringLiteral("moved from (%1,%2) to (%3,%4)").arg(m_home.x()).arg(m_home.y()).arg(at.x()).arg(at.y());
    if (!m_display->IsAbove(m_window, m_cover))
        return QStringLiteral("behind another window");
    if (m_display->ActiveWindow() != m_window)
        return QStringLiteral("not active");
    if (m_display->InputFocus() != m_window)
        return QStringLiteral("without the keyboard focus");
    return QString();
}

QString DesktopEndToEndTest::WaitUntilRestored()
{
    (void)QTest::qWaitFor([&] { return Amiss().isEmpty(); }, 5000);
    if (QString why = Amiss(); !why.isEmpty())
        return why;
    // A late state change from the window manager would hide it again here.
    QTest::qWait(250);
    if (QString why = Amiss(); !why.isEmpty())
        return QStringLiteral("back, then ") + why;
    return QString();
}

QString DesktopEndToEndTest::Restore(Way way)
{
    switch (way) {
    case Way::TrayClick:
        m_display->Click(IconCentre(), 1);
        break;
    case Way::TrayMenu: {
        m_display->Click(IconCentre(), 3);
        std::optional<XvfbDisplay::Window> menu;
        if (!QTest::qWaitFor([&] { return (menu = m_display->FindPopup(m_lumiq->processId())).has_value(); }, 5000))
            return QStringLiteral("no tray menu");
        // The first item, "显示窗口(&S)".
        const QRect items = m_display->RootGeometry(*menu);
        m_display->Click(QPoint(items.center().x(), items.top() + 14), 1);
        break;
    }
    case Way::SecondStart: {
        // Launched as a desktop's launcher does, with a startup id.
        const QByteArray id = "lumiq-e2e-" + QByteArray::number(++m_launches) + "_TIME0";
        auto second = Start({QStringLiteral("DESKTOP_STARTUP_ID=") + QString::fromLatin1(id)});
        if (!second->waitForFinished(30000) || second->exitCode() != 0)
            return QStringLiteral("the second copy did not end by itself");
        if (QString why = WaitUntilRestored(); !why.isEmpty())
            return why;
        return LaunchEndedBy(id);
    }
    }
    return WaitUntilRestored();
}

// The running copy's window took over the second start's launch: it carries
// the startup id, and the window itself ended the launch.
QString DesktopEndToEndTest::LaunchEndedBy(const QByteArray& id)
{
    if (m_display->TextProperty(m_window, "_NET_STARTUP_ID") != id)
        return QStringLiteral("the window does not carry the startup id ") + QString::fromLatin1(id);
    const QByteArray remove = "remove: ID=\"" + id + '"';
    const auto ended = [&] {
        const auto& messages = m_display->StartupMessages();
        return std::any_of(messages.begin(), messages.end(), [&](const XvfbDisplay::StartupMessage& message) {
            return message.from == m_window && message.text == remove;
        });
    };
    if (!QTest::qWaitFor(ended, 5000))
        return QStringLiteral("the window did not end the launch ") + QString::fromLatin1(id);
    return QString();
}

int DesktopEndToEndTest::StatusRequests() const
{
    int count = 0;
    for (const auto& request : m_server->Requests())
        count += request.endpoint == FakeServiceServer::Endpoint::QqStatus ||
                 request.endpoint == FakeServiceServer::Endpoint::TaobaoStatus ||
                 request.endpoint == FakeServiceServer::Endpoint::AlibabaStatus;
    return count;
}

void DesktopEndToEndTest::WaitForQuiet()
{
    int seen = -1;
    while (seen != StatusRequests()) {
        seen = StatusRequests();
        QTest::qWait(700);
    }
}

QString DesktopEndToEndTest::PressF5ExpectingOnePass()
{
    const int before = StatusRequests();
    m_display->PressKey(XvfbDisplay::kKeyF5);
    (void)QTest::qWaitFor([&] { return StatusRequests() >= before + kStatusRequestsPerPass; }, 10000);
    // A second signal during the pass would make the worker pass again at once.
    QTest::qWait(400);
    const int passes = (StatusRequests() - before) / kStatusRequestsPerPass;
    if (passes != 1 || (StatusRequests() - before) % kStatusRequestsPerPass != 0)
        return QStringLiteral("F5 made %1 status requests, not one pass").arg(StatusRequests() - before);
    return QString();
}

QString DesktopEndToEndTest::PressEscapeExpectingHidden()
{
    const int before = StatusRequests();
    m_display->PressKey(XvfbDisplay::kKeyEscape);
    if (!QTest::qWaitFor([&] { return !m_display->IsViewable(m_window); }, 5000))
        return QStringLiteral("Escape left the window shown");
    QTest::qWait(300);
    if (m_display->IsViewable(m_window))
        return QStringLiteral("Escape hid the window and showed it again");
    if (const auto popup = m_display->FindPopup(m_lumiq->processId())) {
        const QRect at = m_display->RootGeometry(*popup);
        return QStringLiteral("a pop-up stayed open at (%1,%2) %3x%4")
            .arg(at.x())
            .arg(at.y())
            .arg(at.width())
            .arg(at.height());
    }
    if (StatusRequests() != before)
        return QStringLiteral("Escape refreshed");
    return QString();
}

void DesktopEndToEndTest::restoresFromTheTrayEveryTime_data()
{
    QTest::addColumn<int>("wayIndex");
    QTest::newRow("tray click") << int(Way::TrayClick);
    QTest::newRow("tray menu") << int(Way::TrayMenu);
    QTest::newRow("second start") << int(Way::SecondStart);
}

void DesktopEndToEndTest::restoresFromTheTrayEveryTime()
{
    QFETCH(int, wayIndex);
    const auto way = Way(wayIndex);
    QVERIFY2(Open(), "the window did not come up active with its tray icon");
    const int cycles = RestoreCycles();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int spacing = kSpacings[cycle % kSpacings.size()];
        const QString where = QStringLiteral("cycle %1, %2 ms after hiding: ").arg(cycle + 1).arg(spacing);
        // Hidden by Escape; with the tray click, also by the click itself where
        // the two clicks cannot make a double click (which the icon ignores).
        if (way == Way::TrayClick && spacing >= kNoDoubleClick) {
            QTest::qWait(kNoDoubleClick);
            m_display->Click(IconCentre(), 1);
        } else
            m_display->PressKey(XvfbDisplay::kKeyEscape);
        QVERIFY2(QTest::qWaitFor([&] { return !m_display->IsViewable(m_window); }, 5000),
                 qPrintable(where + QStringLiteral("not hidden")));
        QTest::qWait(spacing);
        const QString why = Restore(way);
        QVERIFY2(why.isEmpty(), qPrintable(where + why));
    }
}

void DesktopEndToEndTest::f5AndEscapeActOncePerPressWhereverTheFocusIs()
{
    // Auto-refresh on: a refresh asked for twice during one pass would show
    // as a second pass right after it.
    QVERIFY2(Open({QStringLiteral("LUMIQ_AUTO_REFRESH=1")}), "the window did not come up active");
    WaitForQuiet();

    struct Place {
        QString name;
        std::function<void()> reach;
        bool listOpen = false; // the kind box's list is open there
    };
    auto click = [this](QPoint inside, int button = 1) {
        return [=, this] { m_display->Click(OnWindow(inside), button); };
    };
    const auto closeAMenu = [this] {
        m_display->Click(OnWindow(kBody), 3);
        (void)QTest::qWaitFor([&] { return m_display->FindPopup(m_lumiq->processId()).has_value(); }, 5000);
        m_display->PressKey(XvfbDisplay::kKeyEscape); // the menu's own Escape
        (void)QTest::qWaitFor([&] { return !m_display->FindPopup(m_lumiq->processId()); }, 5000);
    };
    const auto closeAMessageBox = [this] {
        m_display->Click(OnWindow(kAccountBox));
        m_display->PressKey(XvfbDisplay::kKeyReturn); // adds nothing: a message box, answered at once
        QTest::qWait(500);
    };
    const auto kindBoxClosed = [this] {
        if (!m_display->FindPopup(m_lumiq->processId())) {
            m_display->Click(OnWindow(kKindBox));
            (void)QTest::qWaitFor([&] { return m_display->FindPopup(m_lumiq->processId()).has_value(); }, 5000);
            QTest::qWait(kNoDoubleClick); // two quick clicks would close the list and open it again
        }
        m_display->Click(OnWindow(kKindBox));
        (void)QTest::qWaitFor([&] { return !m_display->FindPopup(m_lumiq->processId()); }, 5000);
    };
    std::vector<Place> places{
        {QStringLiteral("account box after a click"), click(kAccountBox)},
        {QStringLiteral("list"), click(kFirstRow)},
        {QStringLiteral("body"), click(kBody)},
        {QStringLiteral("after a menu was closed"), closeAMenu},
        {QStringLiteral("after a message box was closed"), closeAMessageBox},
    };
    // A middle click gives a button the focus without pressing it.
    for (const Button& button : kButtons)
        places.push_back({QStringLiteral("button ") + QString::fromUtf8(button.name), click(button.centre, 2)});
    places.push_back({QStringLiteral("kind box open"), click(kKindBox), true});
    places.push_back({QStringLiteral("kind box closed"), kindBoxClosed});

    for (const Place& place : places) {
        place.reach();
        QTest::qWait(200);
        QVERIFY2(m_display->FindPopup(m_lumiq->processId()).has_value() == place.listOpen, qPrintable(place.name));
        for (int press = 1; press <= 3; ++press) {
            const QString why = PressF5ExpectingOnePass();
            QVERIFY2(why.isEmpty(), qPrintable(place.name + QStringLiteral(", press %1: ").arg(press) + why));
            QVERIFY2(Amiss().isEmpty(), qPrintable(place.name + QStringLiteral(": ") + Amiss()));
        }
    }

    for (const Place& place : places) {
        place.reach();
        QTest::qWait(200);
        QVERIFY2(m_display->FindPopup(m_lumiq->processId()).has_value() == place.listOpen, qPrintable(place.name));
        const QString why = PressEscapeExpectingHidden();
        QVERIFY2(why.isEmpty(), qPrintable(place.name + QStringLiteral(": ") + why));
        const QString back = Restore(Way::TrayClick);
        QVERIFY2(back.isEmpty(), qPrintable(place.name + QStringLiteral(", restoring: ") + back));
    }
}

void DesktopEndToEndTest::theReminderFadesOnlyWhereTheDesktopCanFade_data()
{
    QTest::addColumn<bool>("compositor");
    QTest::addColumn<bool>("closeBox"); // else Enter
    QTest::newRow("compositor, Enter") << true << false;
    QTest::newRow("compositor, close box") << true << true;
    QTest::newRow("no compositor, close box") << false << true;
}

void DesktopEndToEndTest::theReminderFadesOnlyWhereTheDesktopCanFade()
{
    QFETCH(bool, compositor);
    QFETCH(bool, closeBox);
    if (compositor)
        if (const QString why = m_display->StartCompositor(); !why.isEmpty())
            QSKIP(qPrintable(why));
    QVERIFY2(Open(), "the window did not come up active");
    WaitForQuiet();

    // A contact comes online: the next pass shows the reminder, active.
    m_server->SetOnline(KIND_TAOBAO, "tb1", true);
    m_display->PressKey(XvfbDisplay::kKeyF5);
    std::optional<XvfbDisplay::Window> reminder;
    QVERIFY(QTest::qWaitFor(
        [&] {
            reminder = m_display->FindWindow(m_lumiq->processId(), QStringLiteral("Lumiq"));
            return reminder && m_display->IsViewable(*reminder) && m_display->ActiveWindow() == *reminder;
        },
        15000));
    QTest::qWait(300);
    QCOMPARE(m_display->Opacity(*reminder), 1.0);

    QElapsedTimer clock;
    if (closeBox)
        m_display->RequestClose(*reminder);
    else
        m_display->PressKey(XvfbDisplay::kKeyReturn);
    clock.start();
    // The opacity as a compositor sees it, until the window is gone.
    std::vector<double> seen;
    qint64 hiddenAfter = -1;
    while (clock.elapsed() < 5000) {
        if (!m_display->IsViewable(*reminder)) {
            hiddenAfter = clock.elapsed();
            break;
        }
        seen.push_back(m_display->Opacity(*reminder));
        QTest::qWait(20);
    }
    QVERIFY2(hiddenAfter >= 0, "the reminder stayed up");
    const auto between = std::count_if(seen.begin(), seen.end(), [](double o) { return o > 0.05 && o < 0.95; });
    if (compositor) {
        // It falls step by step from opaque to clear over about a second.
        QVERIFY2(hiddenAfter >= kReminderFadeMs * 8 / 10, qPrintable(QString::number(hiddenAfter)));
        QVERIFY2(std::is_sorted(seen.rbegin(), seen.rend()), "the opacity rose during the fade");
        QVERIFY2(between >= 5, qPrintable(QStringLiteral("%1 steps between clear and opaque").arg(between)));
        QVERIFY2(std::any_of(seen.begin(), seen.end(), [](double o) { return o < 0.3; }), "it never came near clear");
    } else {
        // Nothing can fade it: gone at once, never a frozen second.
        QCOMPARE(between, 0);
        QVERIFY2(hiddenAfter < kReminderFadeMs * 9 / 10, qPrintable(QString::number(hiddenAfter)));
    }

    // The next reminder is opaque again.
    m_server->SetOnline(KIND_TAOBAO, "tb1", false);
    m_server->SetOnline(KIND_ALIBABA, "ali1", true);
    m_display->Click(OnWindow(kBody));
    QTest::qWait(200);
    m_display->PressKey(XvfbDisplay::kKeyF5);
    // (The toolkit may give the window a new X window when it shows it again.)
    QVERIFY(QTest::qWaitFor(
        [&] {
            reminder = m_display->FindWindow(m_lumiq->processId(), QStringLiteral("Lumiq"));
            return reminder && m_display->IsViewable(*reminder);
        },
        15000));
    QTest::qWait(300);
    QCOMPARE(m_display->Opacity(*reminder), 1.0);
}

void DesktopEndToEndTest::tabOrderAndDeleteKeyWithRealKeys()
{
    QVERIFY2(Open(), "the window did not come up active");
    WaitForQuiet();
    const QString storePath = m_program->Path(QStringLiteral("bin/setting.xml"));
    const auto stored = [&storePath](const char* account) {
        QFile store(storePath);
        return store.open(QIODevice::ReadOnly) &&
               store.readAll().contains(QByteArray("<qqnum>") + account + "</qqnum>");
    };
    QVERIFY(stored("10001") && stored("tb1") && stored("ali1"));

    // Each step: a row selected with the mouse, the account box clicked,
    // then keys only. The confirmation is answered at once (auto-dismiss).
    struct Step {
        const char* what;
        QPoint row;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> keys; // modifier (0: none), key
        const char* deleted;
    };
    const std::uint32_t shift = XvfbDisplay::kKeyShift;
    const std::vector<Step> steps{
        // account box -> 增加 -> list -> 删除, pressed with Space: the list lets Tab pass
        {"Tab three times, Space",
         kSecondRow,
         {{0, XvfbDisplay::kKeyTab}, {0, XvfbDisplay::kKeyTab}, {0, XvfbDisplay::kKeyTab}, {0, XvfbDisplay::kKeySpace}},
         "tb1"},
        // account box -> 增加 -> list -> 删除 -> back to the list, then Delete
        {"Tab three times, Shift+Tab, Delete",
         kFirstRow,
         {{0, XvfbDisplay::kKeyTab},
          {0, XvfbDisplay::kKeyTab},
          {0, XvfbDisplay::kKeyTab},
          {shift, XvfbDisplay::kKeyTab},
          {0, XvfbDisplay::kKeyDelete}},
         "10001"},
    };
    for (const Step& step : steps) {
        m_display->Click(OnWindow(step.row));
        QTest::qWait(200);
        m_display->Click(OnWindow(kAccountBox));
        QTest::qWait(200);
        for (const auto& [modifier, key] : step.keys) {
            if (modifier)
                m_display->PressKeyWith(modifier, key);
            else
                m_display->PressKey(key);
            QTest::qWait(150);
        }
        QVERIFY2(QTest::qWaitFor([&] { return !stored(step.deleted); }, 5000), step.what);
        QVERIFY2(stored("ali1"), step.what);
        QVERIFY2(Amiss().isEmpty(), qPrintable(QString::fromUtf8(step.what) + QStringLiteral(": ") + Amiss()));
    }
}

QTEST_GUILESS_MAIN(DesktopEndToEndTest)
#include "DesktopEndToEndTest.moc"
