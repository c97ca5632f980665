/*
 * Maps resource numbers to entries of one static table and loads them from the Qt resource system.
 * Every lookup goes through FindResource, and paths go through ResourcePath, which first registers
 * the compiled-in resource data once, so loaders can hand the path straight to Qt. Icons and
 * high-density pixmaps are also drawn from an entry's SVG source at its own size times the
 * screen's density. Unknown numbers and failed loads give empty results.
 */
#include "res/ResourceTable.h"

#include <QByteArray>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <mutex>

// Resources compiled into a static library are registered only when asked
// for; this must be called outside any namespace.
static void RegisterResourceData() { Q_INIT_RESOURCE(lumiq_res); }

namespace lumiq {

namespace {

using K = ResourceKind;

// Searched linearly by id, so lookup does not depend on the order. Width and height are
// device-independent pixels that size the SVG rendering. Entries with no art, the wave and the
// cursor, are only ever loaded from their file.
constexpr ResourceEntry kResources[] = {
    {IDI_MAINFRAME, K::Icon, ":/res/icons/lumiq-32.png", 32, 32, 0, 0, ":/res/art/lumiq.svg"},
    {IDI_QQ_ONLINE, K::Icon, ":/res/icons/qq-online.png", 16, 16, 0, 0, ":/res/art/qq-online.svg"},
    {IDI_QQ_OFFLINE, K::Icon, ":/res/icons/qq-offline.png", 16, 16, 0, 0, ":/res/art/qq-offline.svg"},
    {IDI_TAOBAO_OFFLINE, K::Icon, ":/res/icons/taobao-offline.png", 16, 16, 0, 0, ":/res/art/taobao-offline.svg"},
    {IDI_TAOBAO_ONLINE, K::Icon, ":/res/icons/taobao-online.png", 16, 16, 0, 0, ":/res/art/taobao-online.svg"},
    {IDR_REMIND_WAVE, K::Wave, ":/res/sound/remind.wav", 0, 0, 0, 0},
    {IDC_HAND, K::Cursor, ":/res/cursors/hand.png", 32, 32, 6, 0},
    {IDI_ALIBABA_ONLINE, K::Icon, ":/res/icons/alibaba-online.png", 16, 16, 0, 0, ":/res/art/alibaba-online.svg"},
    {IDI_ALIBABA_OFFLINE, K::Icon, ":/res/icons/alibaba-offline.png", 16, 16, 0, 0, ":/res/art/alibaba-offline.svg"},
    {IDB_TOP_BANNER, K::Bitmap, ":/res/bitmaps/banner-top.png", 431, 56, 0, 0, ":/res/art/banner-top.svg"},
    {IDB_BOTTOM_BANNER, K::Bitmap, ":/res/bitmaps/banner-bottom.png", 431, 35, 0, 0, ":/res/art/banner-bottom.svg"},
    {IDI_REFRESH_NORMAL, K::Icon, ":/res/icons/refresh-normal.png", 32, 32, 0, 0, ":/res/art/refresh-normal.svg"},
    {IDB_SETTING_HOVER, K::Bitmap, ":/res/bitmaps/setting-hover.png", 34, 32, 0, 0, ":/res/art/setting-hover.svg"},
    {IDB_SETTING_NORMAL, K::Bitmap, ":/res/bitmaps/setting-normal.png", 34, 32, 0, 0, ":/res/art/setting-normal.svg"},
    {IDB_AUTO_NORMAL, K::Bitmap, ":/res/bitmaps/auto-normal.png", 34, 32, 0, 0, ":/res/art/auto-normal.svg"},
    {IDB_AUTO_HOVER, K::Bitmap, ":/res/bitmaps/auto-hover.png", 34, 32, 0, 0, ":/res/art/auto-hover.svg"},
    {IDB_CHAT_HOVER, K::Bitmap, ":/res/bitmaps/chat-hover.png", 66, 24, 0, 0, ":/res/art/chat-hover.svg"},
    {IDB_CHAT_NORMAL, K::Bitmap, ":/res/bitmaps/chat-normal.png", 66, 24, 0, 0, ":/res/art/chat-normal.svg"},
    {IDI_REFRESH_HOVER, K::Icon, ":/res/icons/refresh-hover.png", 32, 32, 0, 0, ":/res/art/refresh-hover.svg"},
};

// The window icon is drawn at more sizes than its own, for docks, task
// switchers and HiDPI screens.
constexpr std::array kMainIconSizes = {16, 24, 48, 64, 128, 256};

// Screens of 2 and 3 pixels per unit get icons drawn for them.
constexpr std::array kIconDensities = {2, 3};

// call_once keeps registration to a single run even when several threads load their first resource
// at the same time.
void EnsureRegistered()
{
    static std::once_flag once;
    std::call_once(once, RegisterResourceData);
}

// The entry's vector source drawn for devicePixelRatio (null if it has none
// or it does not render).
QPixmap RenderArt(const ResourceEntry& entry, qreal devicePixelRatio)
{
    if (!entry.art)
        return {};
    EnsureRegistered();
    QSvgRenderer renderer(QString::fromLatin1(entry.art));
    if (!renderer.isValid())
        return {};
    // Pixels scale with the ratio: the 431 x 56 top banner at 2 gives 862 x 112, and at 1.5 gives
    // qRound(646.5) = 647 by 84.
    const QSize pixels(qRound(entry.width * devicePixelRatio), qRound(entry.height * devicePixelRatio));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined bytes, so it is cleared to transparent before the SVG is drawn
    // over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    QPixmap picture = QPixmap::fromImage(image);
    // With the ratio set, the picture's device-independent size is the entry's own again, e.g. 862
    // / 2 = 431.
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

} // namespace

std::span<const ResourceEntry> AllResources() { return kResources; }

const ResourceEntry* FindResource(int id)
{
    const auto* it = std::find_if(std::begin(kResources), std::end(kResources),
                                  [id](const ResourceEntry& e) { return e.id == id; });
    return it == std::end(kResources) ? nullptr : it;
}

QString ResourcePath(int id)
{
    const ResourceEntry* entry = FindResource(id);
    if (!entry)
        return {};
    EnsureRegistered();
    return QString::fromLatin1(entry->path);
}

QIcon LoadIconResource(int id)
{
    const ResourceEntry* entry = FindResource(id);
    if (!entry || entry->kind != ResourceKind::Icon)
        return {};
    QIcon icon(ResourcePath(id));
    // Only the main icon has extra pixel files, lumiq-16.png up to lumiq-256.png, each registered
    // at its own size.
    if (id == IDI_MAINFRAME) {
        for (int size : kMainIconSizes)
            icon.addFile(QStringLiteral(":/res/icons/lumiq-%1.png").arg(size), QSize(size, size));
    }
    // Each density redraws the entry's own size: a 16 x 16 list icon adds 32 x 32 and 48 x 48
    // pictures, and an icon whose SVG does not render adds nothing.
    for (int density : kIconDensities) {
        const QPixmap dense = RenderArt(*entry, density);
        if (!dense.isNull())
            icon.addPixmap(dense);
    }
    return icon;
}

QPixmap LoadPixmapResource(int id, qreal devicePixelRatio)
{
    const ResourceEntry* entry = FindResource(id);
    // Icons, bitmaps and the cursor all pass; only the wave has no picture.
    if (!entry || entry->kind == ResourceKind::Wave)
        return {};
    // The drawn-once pictures are exact at their own size.
    if (devicePixelRatio > 1.0) {
        // Falls back to the file when the entry has no art or its SVG does not render.
        if (QPixmap dense = RenderArt(*entry, devicePixelRatio); !dense.isNull())
            return dense;
    }
    return QPixmap(ResourcePath(id));
}

std::optional<QCursor> LoadCursorResource(int id)
{
    const ResourceEntry* entry = FindResource(id);
    if (!entry || entry->kind != ResourceKind::Cursor)
        return std::nullopt;
    QPixmap picture(ResourcePath(id));
    if (picture.isNull())
        return std::nullopt;
    // The hot spot comes from the table: (6, 0) for the hand cursor.
    return QCursor(picture, entry->hotX, entry->hotY);
}

QByteArray LoadResourceData(int id)
{
    // Works for every kind; an unknown number yields an empty path and so empty data.
    const QString path = ResourcePath(id);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace lumiq
