// Renders the main window (with contacts online and offline), its two
// menus, the rename dialog, the reminder rule dialog, the About box and a
// contact's history to PNG files, on the offscreen platform against the
// loopback fake services.
//
//   lumiq-screenshots [output directory, default docs/screenshots]

#include "app/CAboutDlg.h"
#include "app/CChangeName.h"
#include "app/CReminderRuleDlg.h"
#include "app/CZolvDlg.h"
#include "controls/DialogUnits.h"
#include "app/HistoryDialog.h"
#include "app/QtContactPrompts.h"
#include "core/HistoryStore.h"
#include "core/AccountKind.h"
#include "monitor/RefreshWorker.h"
#include "platform/GbkQString.h"
#include "platform/IPreferences.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "res/ResourceTable.h"
#include "tests/support/Child.h"
#include "tests/support/Gbk.h"
#include "tests/support/MainWindowDesk.h"
#include "tests/support/WidgetNames.h"
#include "tools/FakeServiceServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// A contact both for the fake server's state and for the stored contact list.
struct Contact {
    int kind;
    const char* account;
    const char* nickname;
    bool online;
};

// Seven contacts, four online; the entry at index 3 is the one selected and used for the rename
// dialog and the history below.
const Contact kContacts[] = {
    {KIND_QQ, "10001", "老王", true},
    {KIND_QQ, "20488173", "小明", false},
    {KIND_TAOBAO, "茶叶小铺", "茶叶小铺", true},
    {KIND_QQ, "35120966", "阿珍", true},
    {KIND_ALIBABA, "hzwidget", "hzwidget", false},
    {KIND_TAOBAO, "书虫二手书", "书虫二手书", false},
    {KIND_ALIBABA, "nbtextile", "nbtextile", true},
};

// Spins the event loop for ms, sleeping 5 ms between passes so the refresh worker and the fake
// server threads get time.
void Settle(int ms = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool Save(const QPixmap& pixmap, const QDir& out, const char* name)
{
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!pixmap.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A week of a contact's days at work and in the evening, in China's time:
// the program started six days ago at 09:12, the connection failed once for
// forty minutes, and the contact came online a quarter of an hour ago.
constexpr std::int64_t kHistoryNow = 1797157800000; // 2026-12-13 18:30 +08

bool WriteHistory(const std::filesystem::path& file, const std::string& account)
{
    constexpr std::int64_t kMin = 60'000, kHour = 60 * kMin, kDay = 24 * kHour;
    // Midnight of kHistoryNow's day, since the times count in +08: 18 h 30 min back from 18:30.
    const std::int64_t today = kHistoryNow - (18 * kHour + 30 * kMin);
    struct Change {
        int day;
        int minute;
        int state;
    };
    // Each entry is a day relative to today, a minute of that day and a state: 1 online, 0
    // offline, -1 the forty-minute failure.
    const Change changes[] = {
        {-6, 9 * 60 + 12, 1},  {-6, 12 * 60 + 5, 0},  {-6, 13 * 60 + 40, 1}, {-6, 18 * 60 + 2, 0},
        {-6, 20 * 60 + 15, 1}, {-6, 23 * 60 + 8, 0},  {-5, 8 * 60 + 41, 1},  {-5, 11 * 60 + 58, 0},
        {-5, 13 * 60 + 30, 1}, {-5, 15 * 60, -1},     {-5, 15 * 60 + 40, 1}, {-5, 17 * 60 + 55, 0},
        {-5, 21 * 60 + 3, 1},  {-5, 22 * 60 + 47, 0}, {-4, 10 * 60 + 20, 1}, {-4, 16 * 60 + 10, 0},
        {-3, 9 * 60 + 5, 1},   {-3, 12 * 60 + 15, 0}, {-3, 14 * 60, 1},      {-3, 18 * 60 + 30, 0},
        {-2, 8 * 60 + 55, 1},  {-2, 12 * 60, 0},      {-2, 13 * 60 + 20, 1}, {-2, 17 * 60 + 45, 0},
        {-2, 20 * 60 + 30, 1}, {-2, 23 * 60 + 55, 0}, {-1, 9 * 60 + 30, 1},  {-1, 11 * 60 + 45, 0},
        {-1, 19 * 60 + 10, 1}, {-1, 22 * 60 + 20, 0}, {0, 8 * 60 + 48, 1},   {0, 12 * 60 + 2, 0},
        {0, 13 * 60 + 35, 1},  {0, 17 * 60 + 20, 0},  {0, 18 * 60 + 15, 1},
    };
    HistoryBatch batch;
    for (const Change& c : changes) {
        // For example {-6, 552} (09:12) lands at today − 6 × kDay + 552 × kMin.
        const std::int64_t at = today + c.day * kDay + c.minute * kMin;
        // The last field is set for every online change except those of the first day.
        batch.events.push_back({KIND_QQ, account, at, c.state, c.state == 1 && c.day > -6});
    }
    // Last seen online one minute before now.
    batch.lastOnline.push_back({KIND_QQ, account, kHistoryNow - kMin});
    HistoryStore store(file, kHistoryNow);
    return store.IsOpen() && store.Write(batch);
}

// The window with a drop shadow margin and a caption bar, as a desktop shows it.
QPixmap Framed(QWidget* window, const QPixmap& client, bool minimiseBox)
{
    // Drawn in units: at QT_SCALE_FACTOR=2 every unit is two pixels.
    const int margin = 12, bar = 30;
    // All geometry below is in device-independent units; the pixmap is made dpr times larger and
    // marked with dpr, so drawing stays in units.
    const qreal dpr = client.devicePixelRatio();
    const QSize inside = client.deviceIndependentSize().toSize();
    QPixmap framed(QSize(inside.width() + 2 * margin, inside.height() + bar + 2 * margin) * dpr);
    framed.setDevicePixelRatio(dpr);
    framed.fill(QColor(236, 239, 244));
    QPainter p(&framed);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect frame(margin, margin, inside.width(), inside.height() + bar);
    // Six translucent rounded rectangles, each 2 lower and growing outward, so the shadow darkens
    // towards the window where they overlap.
    for (int i = 6; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(frame.adjusted(-i, -i + 2, i, i + 2), 6 + i, 6 + i);
    }
    p.setBrush(QColor(58, 96, 160));
    // The bar is drawn 8 taller than its own height; the client pixmap drawn over it hides its
    // lower rounded corners, leaving only the top ones round.
    p.drawRoundedRect(QRect(frame.left(), frame.top(), frame.width(), bar + 8), 6, 6);
    p.drawPixmap(frame.left(), frame.top() + bar, client);
    const QIcon icon = window->windowIcon();
    p.drawPixmap(frame.left() + 8, frame.top() + 7, icon.pixmap(16, 16));
    QFont font = window->font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // Text starts right of the icon and stops 90 short of the right edge, leaving room for the
    // glyphs.
    p.drawText(QRect(frame.left() + 30, frame.top(), frame.width() - 90, bar), Qt::AlignVCenter, window->windowTitle());
    // Minimise and close glyphs.
    p.setPen(QPen(Qt::white, 1.6));
    const int y = frame.top() + bar / 2;
    // The close cross sits 16 from the right edge, the minimise bar 26 further left, drawn 4 below
    // the centre line.
    const int xClose = frame.right() - 16, xMin = frame.right() - 42;
    if (minimiseBox)
        p.drawLine(xMin - 5, y + 4, xMin + 5, y + 4);
    p.drawLine(xClose - 5, y - 5, xClose + 5, y + 5);
    p.drawLine(xClose - 5, y + 5, xClose + 5, y - 5);
    return framed;
}

QPixmap WithMenu(QPixmap base, QMenu* menu, QPoint at)
{
    menu->adjustSize();
    const QPixmap shot = menu->grab();
    const qreal dpr = base.devicePixelRatio();
    const QSize baseSize = base.deviceIndependentSize().toSize();
    const QSize shotSize = shot.deviceIndependentSize().toSize();
    // The picture grows when the menu would pass its right or bottom edge, keeping 8 spare units
    // beyond the menu.
    QPixmap out(QSize(std::max(baseSize.width(), at.x() + shotSize.width() + 8),
                      std::max(baseSize.height(), at.y() + shotSize.height() + 8)) *
                dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(QColor(236, 239, 244));
    QPainter p(&out);
    p.drawPixmap(0, 0, base);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    // A shadow offset by 3 under the menu, then a one-unit grey border drawn just inside the
    // menu's own rectangle.
    p.drawRect(QRect(at + QPoint(3, 3), shotSize));
    p.drawPixmap(at, shot);
    p.setPen(QColor(160, 160, 160));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(at, shotSize).adjusted(0, 0, -1, -1));
    return out;
}

} // namespace

int main(int argc, char* argv[])
{
    // POSIX form: a zone named CST, eight hours east of UTC; tzset makes it take effect for local
    // time conversions.
    setenv("TZ", "CST-8", 1); // the history's times as its user saw them
    tzset();
    // Only when unset, so a caller can choose another platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Closing or hiding windows here must not ask the application to quit between shots.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(LoadIconResource(IDI_MAINFRAME));
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots"));
    if (!QDir().mkpath(out.path()))
        return 1;

    FakeServiceServer server;
    // Port 0 lets the system pick a free port.
    if (!server.Start(0))
        return 1;
    for (const Contact& c : kContacts) {
        server.SetOnline(c.kind, Gbk(c.account), c.online);
        if (c.kind == KIND_QQ)
            server.SetNickname(Gbk(c.account), c.nickname);
    }
    MainWindowDesk desk;
    std::vector<StoredContact> stored;
    for (const Contact& c : kContacts)
        stored.push_back({c.kind, c.account, c.nickname});
    if (!desk.dir.isValid() || !desk.WriteStore(stored))
        return 1;
    // The window talks to the fake server through this base URL.
    CZolvDlg::Options options = desk.Options(server.BaseUrl());
    options.trayAvailable = nullptr; // as the desktop has it
    bool ok = true;
    {
        CZolvDlg window(options);
        window.show();
        QElapsedTimer wait;
        wait.start();
        // Waits up to 20 s for the first refresh to finish, so online states show; after that it
        // takes the shot anyway.
        while (window.Worker().IsWorkerRunning() && wait.elapsed() < 20000)
            Settle(50);
        auto* list = Child<QTableWidget>(&window, kListContacts);
        // The row is selected both in the view and in the window's model.
        list->selectRow(3);
        window.Model().SetSelectedRow(3);
        Settle();
        const QPixmap main = Framed(&window, window.grab(), true);
        ok &= Save(main, out, "main-window.png");

        std::unique_ptr<QMenu> listMenu(window.CreatePopupMenu(CZolvDlg::kPopupList, nullptr));
        const QRect row = list->visualRect(list->model()->index(3, 1));
        // Row 3's cell centre in window coordinates, moved by 12 and 12 + 30 because Framed puts
        // the client that far right and down (margin, margin plus caption bar).
        const QPoint at = list->viewport()->mapTo(&window, row.center()) + QPoint(12, 12 + 30);
        ok &= Save(WithMenu(main, listMenu.get(), at), out, "list-menu.png");

        std::unique_ptr<QMenu> trayMenu(window.CreatePopupMenu(CZolvDlg::kPopupTray, nullptr));
        // No item drawn highlighted.
        trayMenu->setActiveAction(nullptr);
        // A small empty canvas in units, scaled by the screen's ratio so the menu shot keeps its
        // sharpness.
        QPixmap canvas(QSize(170, 150) * qApp->devicePixelRatio());
        canvas.setDevicePixelRatio(qApp->devicePixelRatio());
        canvas.fill(QColor(236, 239, 244));
        ok &= Save(WithMenu(canvas, trayMenu.get(), QPoint(24, 24)), out, "tray-menu.png");

        CChangeName rename(&window);
        rename.SetPromptText(QStringLiteral("35120966 的昵称更改为："));
        rename.SetNickname(QStringLiteral("阿珍"));
        rename.show();
        Settle();
        ok &= Save(Framed(&rename, rename.grab(), false), out, "rename-dialog.png");
        rename.hide();

        // Two contacts selected: both silent when going offline, coming
        // online they differ.
        const std::vector<ReminderRule> rules{
            ReminderRule{RuleChoice::Remind, RuleChoice::Silent, RuleSound::Default},
            ReminderRule{RuleChoice::Silent, RuleChoice::Silent, RuleSound::Default},
        };
        // The two rules match the two selected contacts named in the title.
        CReminderRuleDlg ruleDialog(QStringLiteral("已选择 2 个联系人"), rules, &window);
        ruleDialog.show();
        Settle();
        ok &= Save(Framed(&ruleDialog, ruleDialog.grab(), false), out, "reminder-rule-dialog.png");
        ruleDialog.hide();

        CAboutDlg about(&window, &desk.shell);
        about.show();
        Settle();
        ok &= Save(Framed(&about, about.grab(), false), out, "about-box.png");
        about.hide();

        QTemporaryDir historyDir;
        // encodeName gives the path in the file system's own encoding.
        const std::filesystem::path historyFile = std::filesystem::path(
                                                      QFile::encodeName(historyDir.path()).toStdString()) /
                                                  "history.sqlite3";
        // && skips writing the history when the temporary directory could not be made; the dialog
        // is still shown.
        ok &= historyDir.isValid() && WriteHistory(historyFile, "35120966");
        // kHistoryNow is passed as now, so the written week shows as the latest days.
        HistoryDialog history(HistoryDialog::Contact{KIND_QQ, "35120966", Gbk("阿珍"), true}, historyFile,
                              window.Prompts(), kHistoryNow, &window);
        history.setFont(DialogFont());
        history.resize(560, 470);
        history.show();
        // Loading runs apart from the event loop; this waits until the dialog says it has
        // finished.
        while (!history.IsLoaded())
            Settle(20);
        Settle();
        ok &= Save(Framed(&history, history.grab(), false), out, "history-dialog.png");
        history.hide();
        window.close();
    }
    // The block above has ended, so every window is destroyed before the server stops.
    server.Stop();
    return ok ? 0 : 1;
}
