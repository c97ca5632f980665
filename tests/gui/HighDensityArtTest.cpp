// The program's pictures on a screen of two pixels per unit
// (QT_SCALE_FACTOR=2): drawn from their vector sources with twice the
// pixels, never the one-pixel-per-unit bitmaps enlarged, and covering the
// same box in units.

#include "controls/CSkinButton.h"
#include "res/ResourceTable.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

using namespace lumiq;

namespace {

// True when every 2 x 2 block of the picture is one colour: a 1x bitmap
// doubled pixel by pixel. A picture drawn at the density has finer edges.
bool IsPixelDoubled(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y + 1 < image.height(); y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb c = image.pixel(x, y);
            if (image.pixel(x + 1, y) != c || image.pixel(x, y + 1) != c || image.pixel(x + 1, y + 1) != c)
                return false;
        }
    return true;
}

} // namespace

class HighDensityArtTest : public QObject {
    Q_OBJECT
private slots:
    void theScreenHasTwoPixelsPerUnit();
    void picturesAreDrawnAtTheDensity_data();
    void picturesAreDrawnAtTheDensity();
    void skinButtonPicturesKeepTheirBox();
};

void HighDensityArtTest::theScreenHasTwoPixelsPerUnit() { QCOMPARE(qApp->devicePixelRatio(), 2.0); }

void HighDensityArtTest::picturesAreDrawnAtTheDensity_data()
{
    QTest::addColumn<int>("id");
    for (const ResourceEntry& e : AllResources())
        if (e.kind == ResourceKind::Icon || e.kind == ResourceKind::Bitmap)
            QTest::newRow(e.path) << e.id;
}

void HighDensityArtTest::picturesAreDrawnAtTheDensity()
{
    QFETCH(int, id);
    const ResourceEntry& entry = *FindResource(id);
    const QSize own(entry.width, entry.height);
    const qreal dpr = qApp->devicePixelRatio();

    const QPixmap picture = LoadPixmapResource(id, dpr);
    QCOMPARE(picture.devicePixelRatio(), dpr);
    QCOMPARE(picture.size(), own * dpr);
    QCOMPARE(picture.deviceIndependentSize().toSize(), own);
    QVERIFY(!IsPixelDoubled(picture.toImage()));
    // One pixel per unit: still the exact bitmap drawn for that size.
    QCOMPARE(LoadPixmapResource(id, 1.0).toImage(), QPixmap(ResourcePath(id)).toImage());
    // a density between whole numbers rounds to whole pixels
    QCOMPARE(LoadPixmapResource(id, 1.5).size(), QSize(qRound(own.width() * 1.5), qRound(own.height() * 1.5)));

    if (entry.kind == ResourceKind::Icon) {
        // what the list, the kind box and the buttons ask an icon for
        const QPixmap drawn = LoadIconResource(id).pixmap(own);
        QCOMPARE(drawn.size(), own * dpr);
        QVERIFY(!IsPixelDoubled(drawn.toImage()));
    }
}

void HighDensityArtTest::skinButtonPicturesKeepTheirBox()
{
    // The settings button: its 34 x 32 picture centred in a 40 x 40 button,
    // at 3,4 in units whatever the density.
    CSkinButton button;
    button.resize(40, 40);
    button.SetFlat(false, false);
    QCOMPARE(button.SetButtonBitmaps(IDB_SETTING_HOVER, QColor(255, 0, 255), IDB_SETTING_NORMAL, QColor(255, 0, 255)),
             0);
    const QImage shot = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shot.size(), QSize(80, 80));
    // The picture as drawn must equal the high-density picture at (3,4) units.
    const QImage picture = LoadPixmapResource(IDB_SETTING_NORMAL, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    int same = 0, inked = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb ink = picture.pixel(x, y);
            if (qAlpha(ink) != 255)
                continue;
            ++inked;
            same += shot.pixel(6 + x, 8 + y) == ink;
        }
    QVERIFY(inked > 100);
    QVERIFY2(same * 10 >= inked * 9, qPrintable(QStringLiteral("%1 of %2 inked pixels in place").arg(same).arg(inked)));
}

int main(int argc, char** argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    HighDensityArtTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HighDensityArtTest.moc"
