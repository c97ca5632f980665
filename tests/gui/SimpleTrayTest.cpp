// The notification-area icon's rules, checked against a host that records
// what the desktop is asked to do, plus the real icon where no tray runs.

#include "controls/CSimpleTray.h"
#include "controls/ITrayHost.h"
#include "platform/GbkQString.h"

#include <QPixmap>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

using namespace lumiq;

namespace {

// Logs each host call as one word, in order, and keeps the last icon and tooltip the host
// received.
struct RecordingHost : ITrayHost {
    QStringList calls;
    QIcon lastIcon;
    QString lastTooltip;
    void AddIcon(const QIcon& icon, const QString& tooltip) override
    {
        calls << "add";
        lastIcon = icon;
        lastTooltip = tooltip;
    }
    void ChangeIcon(const QIcon& icon) override
    {
        calls << "icon";
        lastIcon = icon;
    }
    void ChangeTooltip(const QString& tooltip) override
    {
        calls << "tip";
        lastTooltip = tooltip;
    }
    void DeleteIcon() override { calls << "delete"; }
};

QIcon SolidIcon(Qt::GlobalColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// The centre colour of a 16 by 16 rendering tells which solid icon reached the host.
QColor IconColor(const QIcon& icon) { return icon.pixmap(16, 16).toImage().pixelColor(8, 8); }

// "在线" in GBK.
const std::string kGbkOnline = "\xD4\xDA\xCF\xDF";

} // namespace

class SimpleTrayTest : public QObject {
    Q_OBJECT

private slots:
    void showIconNeedsAnIconAndHappensOnce();
    void changesWhileShownReachTheHostOneByOne();
    void changesWhileHiddenWaitForTheNextShow();
    void nullIconKeepsThePreviousOne();
    void hideAndDestroyDeleteOnlyAShownIcon();
    void tooltipIsCutAt127Bytes_data();
    void tooltipIsCutAt127Bytes();
    void tooltipReachesTheHostAsUnicode();
    void realIconWorksWithOrWithoutATrayHost();
};

void SimpleTrayTest::showIconNeedsAnIconAndHappensOnce()
{
    RecordingHost host;
    CSimpleTray tray(host);
    tray.SetTooltip("Tirvo");
    // Without an icon, ShowIcon does nothing, and a tooltip alone reaches no host call.
    tray.ShowIcon();
    QVERIFY(host.calls.isEmpty());
    QVERIFY(!tray.IsShown());

    tray.SetIcon(SolidIcon(Qt::red));
    QVERIFY(host.calls.isEmpty());
    tray.ShowIcon();
    // A second ShowIcon while the icon is shown adds nothing.
    tray.ShowIcon();
    QCOMPARE(host.calls, QStringList{"add"});
    QVERIFY(tray.IsShown());
    QCOMPARE(host.lastTooltip, QString("Tirvo"));
    QCOMPARE(IconColor(host.lastIcon), QColor(Qt::red));
}

void SimpleTrayTest::changesWhileShownReachTheHostOneByOne()
{
    RecordingHost host;
    CSimpleTray tray(host);
    tray.SetIcon(SolidIcon(Qt::red));
    tray.ShowIcon();
    tray.SetIcon(SolidIcon(Qt::blue));
    tray.SetTooltip("other");
    // While the icon is shown, each change becomes one host call, in the order made.
    QCOMPARE(host.calls, (QStringList{"add", "icon", "tip"}));
    QCOMPARE(IconColor(host.lastIcon), QColor(Qt::blue));
    QCOMPARE(host.lastTooltip, QString("other"));
}

void SimpleTrayTest::changesWhileHiddenWaitForTheNextShow()
{
    RecordingHost host;
    CSimpleTray tray(host);
    tray.SetIcon(SolidIcon(Qt::red));
    tray.ShowIcon();
    tray.HideIcon();
    // The log is cleared so that only the calls after hiding are checked.
    host.calls.clear();

    tray.SetIcon(SolidIcon(Qt::green));
    tray.SetTooltip("later");
    QVERIFY(host.calls.isEmpty());
    tray.ShowIcon();
    QCOMPARE(host.calls, QStringList{"add"});
    QCOMPARE(IconColor(host.lastIcon), QColor(Qt::green));
    QCOMPARE(host.lastTooltip, QString("later"));
}

void SimpleTrayTest::nullIconKeepsThePreviousOne()
{
    RecordingHost host;
    CSimpleTray tray(host);
    tray.SetIcon(SolidIcon(Qt::red));
    // A null icon is ignored both before and after showing, and no "icon" call follows.
    tray.SetIcon(QIcon());
    tray.ShowIcon();
    QCOMPARE(IconColor(host.lastIcon), QColor(Qt::red));
    tray.SetIcon(QIcon());
    QCOMPARE(host.calls, QStringList{"add"});
}

void SimpleTrayTest::hideAndDestroyDeleteOnlyAShownIcon()
{
    RecordingHost host;
    {
        CSimpleTray tray(host);
        tray.SetIcon(SolidIcon(Qt::red));
        tray.HideIcon();
    }
    // An icon never shown is deleted neither by HideIcon nor by the destructor.
    QVERIFY(host.calls.isEmpty());

    {
        CSimpleTray tray(host);
        tray.SetIcon(SolidIcon(Qt::red));
        tray.ShowIcon();
        tray.HideIcon();
        QVERIFY(!tray.IsShown());
        tray.HideIcon();
        tray.ShowIcon();
    }
    // The second HideIcon does nothing; the destructor deletes the icon shown again just before
    // it.
    QCOMPARE(host.calls, (QStringList{"add", "delete", "add", "delete"}));
}

void SimpleTrayTest::tooltipIsCutAt127Bytes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    const QByteArray a127(127, 'a');
    const QByteArray wide = QByteArray::fromStdString(kGbkOnline).left(2); // one character
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("127 bytes whole") << a127 << a127;
    QTest::newRow("128 bytes cut") << (a127 + "b") << a127;
    QTest::newRow("long cut") << QByteArray(500, 'x') << QByteArray(127, 'x');
    // 125 + 2 = 127 bytes fit exactly, so only "zz" is dropped.
    QTest::newRow("wide char ends at 127") << (QByteArray(125, 'a') + wide + "zz") << (QByteArray(125, 'a') + wide);
    // 126 + 2 would reach 128, so the whole character goes, leaving 126 bytes.
    QTest::newRow("wide char straddling 127 dropped") << (QByteArray(126, 'a') + wide) << QByteArray(126, 'a');
    // 70 two-byte characters make 140 bytes. Sixty-three make 126, and a 64th would end at 128,
    // past the limit.
    QTest::newRow("all wide, odd limit") << wide.repeated(70) << wide.repeated(63);
}

void SimpleTrayTest::tooltipIsCutAt127Bytes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    // The static CutTooltip is checked directly before the same cut is checked through the host.
    QCOMPARE(QByteArray::fromStdString(CSimpleTray::CutTooltip(text.toStdString())), shown);

    RecordingHost host;
    CSimpleTray tray(host);
    tray.SetIcon(SolidIcon(Qt::red));
    tray.SetTooltip(text.toStdString());
    tray.ShowIcon();
    // The host receives the cut bytes decoded from GBK.
    QCOMPARE(host.lastTooltip, QStringFromGbk(shown.toStdString()));
    QCOMPARE(QByteArray::fromStdString(tray.Tooltip()), text); // kept whole
    QVERIFY(!host.lastTooltip.contains(QChar(0xFFFD)));        // no half character
}

void SimpleTrayTest::tooltipReachesTheHostAsUnicode()
{
    RecordingHost host;
    CSimpleTray tray(host);
    tray.SetIcon(SolidIcon(Qt::red));
    tray.ShowIcon();
    tray.SetTooltip(kGbkOnline);
    QCOMPARE(host.lastTooltip, QString::fromUtf8("在线"));
}

void SimpleTrayTest::realIconWorksWithOrWithoutATrayHost()
{
    // Built without a host, the tray drives a real QSystemTrayIcon, and the 127-byte cut applies
    // there too: 200 'q' become 127.
    CSimpleTray tray;
    QVERIFY(tray.TrayIcon());
    tray.SetIcon(SolidIcon(Qt::red));
    tray.SetTooltip(std::string(200, 'q'));
    tray.ShowIcon();
    QVERIFY(tray.IsShown());
    QCOMPARE(tray.TrayIcon()->toolTip(), QString(127, 'q'));

    if (!CSimpleTray::IsTrayAvailable())
        QSKIP("no notification area on this desktop; the calls above must simply not fail");
    QSignalSpy activated(tray.TrayIcon(), &QSystemTrayIcon::activated);
    // The signal is emitted directly, which needs no user click; this part runs only where a tray
    // is available.
    emit tray.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    QCOMPARE(activated.count(), 1);
    tray.HideIcon();
    QVERIFY(!tray.TrayIcon()->isVisible());
}

QTEST_MAIN(SimpleTrayTest)
#include "SimpleTrayTest.moc"
