// The resource-number table against the files it names: every number loads,
// at the size the windows lay out for it, and the pictures, cursor and wave
// have the properties the program relies on.

#include "res/ResourceTable.h"

#include <QByteArray>
#include <QColor>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtEndian>
#include <QtTest>

using namespace lumiq;

namespace {

// Mean saturation of the opaque pixels: grey pictures stay near 0.
double MeanSaturation(const QImage& image)
{
    // Pixels with alpha below 128 are skipped, so an image with no opaque pixels returns 0 instead
    // of dividing by zero.
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            sum += c.hsvSaturationF();
            ++count;
        }
    }
    return count ? sum / count : 0;
}

// Reads at a byte offset without a bounds check, so the caller must keep offset + 4 (or + 2 for
// Le16) within the data.
quint32 Le32(const QByteArray& data, int offset) { return qFromLittleEndian<quint32>(data.constData() + offset); }

quint16 Le16(const QByteArray& data, int offset) { return qFromLittleEndian<quint16>(data.constData() + offset); }

} // namespace

class ResourceTableTest : public QObject {
    Q_OBJECT

private slots:
    void everyNumberTheWindowsUseIsPresent_data();
    void everyNumberTheWindowsUseIsPresent();
    void tableIsOrderedAndUnique();
    void picturesLoadAtTheirDeclaredSize();
    void unknownNumbersGiveEmptyResults();
    void loadersRefuseTheWrongKind();
    void mainIconHasEverySize();
    void listIconsAreGreyOfflineAndColouredOnline_data();
    void listIconsAreGreyOfflineAndColouredOnline();
    void handCursorIsMonochromeWithHotSpotOnTheTip();
    void reminderWaveIsTheAgreedPcmFormat();
};

void ResourceTableTest::everyNumberTheWindowsUseIsPresent_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // A wave has no picture, so its expected size is 0 by 0.
    struct Row {
        int id;
        ResourceKind kind;
        int w, h;
    };
    const Row rows[] = {
        {128, ResourceKind::Icon, 32, 32},    {129, ResourceKind::Icon, 16, 16},    {131, ResourceKind::Icon, 16, 16},
        {145, ResourceKind::Icon, 16, 16},    {146, ResourceKind::Icon, 16, 16},    {171, ResourceKind::Icon, 16, 16},
        {174, ResourceKind::Icon, 16, 16},    {164, ResourceKind::Wave, 0, 0},      {165, ResourceKind::Cursor, 32, 32},
        {178, ResourceKind::Bitmap, 431, 56}, {180, ResourceKind::Bitmap, 431, 35}, {181, ResourceKind::Icon, 32, 32},
        {182, ResourceKind::Bitmap, 34, 32},  {183, ResourceKind::Bitmap, 34, 32},  {184, ResourceKind::Bitmap, 34, 32},
        {185, ResourceKind::Bitmap, 34, 32},  {186, ResourceKind::Bitmap, 66, 24},  {187, ResourceKind::Bitmap, 66, 24},
        {188, ResourceKind::Icon, 32, 32},
    };
    // Each row is named by its number, for example "178".
    for (const Row& r : rows)
        QTest::addRow("%d", r.id) << r.id << int(r.kind) << r.w << r.h;
}

void ResourceTableTest::everyNumberTheWindowsUseIsPresent()
{
    QFETCH(int, id);
    QFETCH(int, kind);
    QFETCH(int, width);
    QFETCH(int, height);
    const ResourceEntry* entry = FindResource(id);
    QVERIFY(entry);
    QCOMPARE(int(entry->kind), kind);
    QCOMPARE(entry->width, width);
    QCOMPARE(entry->height, height);
    QVERIFY(ResourcePath(id).startsWith(":/res/"));
    QVERIFY(!LoadResourceData(id).isEmpty());
}

void ResourceTableTest::tableIsOrderedAndUnique()
{
    const auto all = AllResources();
    // Nineteen strictly increasing ids plus the 19 rows above, all found, mean that the table
    // holds exactly the numbers the windows use.
    QCOMPARE(all.size(), std::size_t(19));
    // Strictly increasing neighbours prove both the order and the absence of duplicates. On
    // failure, the message names the later id.
    for (std::size_t i = 1; i < all.size(); ++i)
        QVERIFY2(all[i - 1].id < all[i].id, qPrintable(QString::number(all[i].id)));
}

void ResourceTableTest::picturesLoadAtTheirDeclaredSize()
{
    for (const ResourceEntry& e : AllResources()) {
        // Waves are skipped. Every other kind, the cursor included, must load as a pixmap at its
        // declared size.
        if (e.kind == ResourceKind::Wave)
            continue;
        const QPixmap picture = LoadPixmapResource(e.id);
        QVERIFY2(!picture.isNull(), e.path);
        QCOMPARE(picture.size(), QSize(e.width, e.height));
        // Nothing may be left blank: a failed render gives a fully clear image.
        const QImage image = picture.toImage();
        bool anyOpaque = false;
        for (int y = 0; y < image.height() && !anyOpaque; ++y)
            for (int x = 0; x < image.width() && !anyOpaque; ++x)
                anyOpaque = qAlpha(image.pixel(x, y)) == 255;
        QVERIFY2(anyOpaque, e.path);
    }
}

void ResourceTableTest::unknownNumbersGiveEmptyResults()
{
    // The numbers cover zero, a negative, a number below the table, a gap inside it (130 between
    // 129 and 131), one just past the last (189), and a large value.
    for (int id : {0, -1, 100, 130, 189, 32772}) {
        QVERIFY(!FindResource(id));
        QVERIFY(ResourcePath(id).isEmpty());
        QVERIFY(LoadIconResource(id).isNull());
        QVERIFY(LoadPixmapResource(id).isNull());
        QVERIFY(!LoadCursorResource(id).has_value());
        QVERIFY(LoadResourceData(id).isEmpty());
    }
}

void ResourceTableTest::loadersRefuseTheWrongKind()
{
    // Each loader checks the kind: a bitmap is not an icon, a wave is not a pixmap, an icon is not
    // a cursor. The last line confirms that the icon loader still accepts icons.
    QVERIFY(LoadIconResource(IDB_TOP_BANNER).isNull());
    QVERIFY(LoadPixmapResource(IDR_REMIND_WAVE).isNull());
    QVERIFY(!LoadCursorResource(IDI_MAINFRAME).has_value());
    QVERIFY(!LoadIconResource(IDI_QQ_ONLINE).isNull());
}

void ResourceTableTest::mainIconHasEverySize()
{
    const QIcon icon = LoadIconResource(IDI_MAINFRAME);
    const QList<QSize> sizes = icon.availableSizes();
    for (int s : {16, 24, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString::number(s)));
}

void ResourceTableTest::listIconsAreGreyOfflineAndColouredOnline_data()
{
    QTest::addColumn<int>("offline");
    QTest::addColumn<int>("online");
    // In each row, the first number is the offline icon and the second the online one.
    QTest::newRow("qq") << 131 << 129;
    QTest::newRow("taobao") << 145 << 146;
    QTest::newRow("alibaba") << 174 << 171;
}

void ResourceTableTest::listIconsAreGreyOfflineAndColouredOnline()
{
    QFETCH(int, offline);
    QFETCH(int, online);
    const QImage grey = LoadPixmapResource(offline).toImage();
    const QImage colour = LoadPixmapResource(online).toImage();
    // The thresholds leave a gap between them, so the two checks cannot both be passed by one
    // middling icon.
    QVERIFY2(MeanSaturation(grey) < 0.12, "offline icon is not grey");
    QVERIFY2(MeanSaturation(colour) > 0.35, "online icon is not coloured");
}

void ResourceTableTest::handCursorIsMonochromeWithHotSpotOnTheTip()
{
    const auto cursor = LoadCursorResource(IDC_HAND);
    QVERIFY(cursor.has_value());
    QCOMPARE(cursor->hotSpot(), QPoint(6, 0));
    // Converting to ARGB32 makes pixel() comparable with qRgba values whatever format the cursor
    // was loaded in.
    const QImage image = cursor->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb p = image.pixel(x, y);
            const bool clear = qAlpha(p) == 0;
            const bool black = p == qRgba(0, 0, 0, 255);
            const bool white = p == qRgba(255, 255, 255, 255);
            QVERIFY2(clear || black || white, qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        }
    }
    // The hot spot must lie on a black pixel, on the top row.
    QCOMPARE(image.pixel(6, 0), qRgba(0, 0, 0, 255));
}

void ResourceTableTest::reminderWaveIsTheAgreedPcmFormat()
{
    const QByteArray wave = LoadResourceData(IDR_REMIND_WAVE);
    // 4825 bytes are a 44-byte header plus 4781 sample bytes.
    QCOMPARE(wave.size(), 4825);
    QCOMPARE(wave.left(4), QByteArray("RIFF"));
    // The RIFF size counts everything after its first 8 bytes: 4825 - 8 = 4817.
    QCOMPARE(Le32(wave, 4), quint32(wave.size() - 8));
    QCOMPARE(wave.mid(8, 8), QByteArray("WAVEfmt "));
    // A 16-byte fmt chunk is the plain PCM form, with no extension.
    QCOMPARE(Le32(wave, 16), quint32(16));
    QCOMPARE(Le16(wave, 20), quint16(1));     // PCM
    QCOMPARE(Le16(wave, 22), quint16(1));     // mono
    QCOMPARE(Le32(wave, 24), quint32(11025)); // samples per second
    // Byte rate = 11025 samples × 1 channel × 1 byte.
    QCOMPARE(Le32(wave, 28), quint32(11025)); // bytes per second
    QCOMPARE(Le16(wave, 32), quint16(1));     // block align
    QCOMPARE(Le16(wave, 34), quint16(8));     // bits per sample
    QCOMPARE(wave.mid(36, 4), QByteArray("data"));
    // A data length of 4825 - 44 = 4781 means no other chunk follows the 44-byte header.
    QCOMPARE(Le32(wave, 40), quint32(wave.size() - 44));

    // A chime, not silence, and it neither clips nor ends with a click.
    const auto* samples = reinterpret_cast<const unsigned char*>(wave.constData() + 44);
    const int count = wave.size() - 44;
    int peak = 0;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(samples[i]) - 128));
    QVERIFY(peak > 40);
    // A peak below 127 keeps every sample within 2..254, away from both ends of the byte range.
    QVERIFY(peak < 127);
    // The first and last samples lie within 2 of silence.
    QVERIFY(std::abs(int(samples[0]) - 128) <= 2);
    QVERIFY(std::abs(int(samples[count - 1]) - 128) <= 2);
}

QTEST_MAIN(ResourceTableTest)
#include "ResourceTableTest.moc"
