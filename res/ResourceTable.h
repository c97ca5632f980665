#pragma once
// The program's resources addressed by number, as the dialogs, the list and
// the buttons refer to them: each number maps to one file in the Qt resource
// system (":/res/..."). Loading never throws; an unknown number or a missing
// file gives an empty result.

#include <QString>

#include <optional>
#include <span>

class QByteArray;
class QCursor;
class QIcon;
class QPixmap;

namespace lumiq {

enum ResourceNumber : int {
    IDI_MAINFRAME = 128, // window icon, tray icon, About box
    IDI_QQ_ONLINE = 129, // 16 x 16 list icons, grey = offline
    IDI_QQ_OFFLINE = 131,
    IDI_TAOBAO_OFFLINE = 145,
    IDI_TAOBAO_ONLINE = 146,
    IDI_ALIBABA_ONLINE = 171,
    IDI_ALIBABA_OFFLINE = 174,
    IDR_REMIND_WAVE = 164,    // RIFF PCM wave played with a reminder
    IDC_HAND = 165,           // 32 x 32 pointing hand, hot spot (6,0)
    IDB_TOP_BANNER = 178,     // 431 x 56
    IDB_BOTTOM_BANNER = 180,  // 431 x 35
    IDI_REFRESH_NORMAL = 181, // 32 x 32, "refresh" button
    IDB_SETTING_HOVER = 182,  // 34 x 32, "settings" button
    IDB_SETTING_NORMAL = 183,
    IDB_AUTO_NORMAL = 184, // 34 x 32, "auto refresh" box
    IDB_AUTO_HOVER = 185,
    IDB_CHAT_HOVER = 186, // 66 x 24, chat button
    IDB_CHAT_NORMAL = 187,
    IDI_REFRESH_HOVER = 188, // 32 x 32, "refresh" button
};

enum class ResourceKind { Icon, Bitmap, Cursor, Wave };

struct ResourceEntry {
    int id;
    ResourceKind kind;
    const char* path; // Qt resource path of the file at the resource's own size
    int width;        // pixels; 0 for the wave
    int height;
    int hotX; // cursor hot spot; 0 otherwise
    int hotY;
    const char* art = nullptr; // its vector source (":/res/art/..."), drawn at high density
};

// Every resource of the program, ordered by number.
std::span<const ResourceEntry> AllResources();

// The entry for id, or nullptr when the program has no such resource.
const ResourceEntry* FindResource(int id);

// ":/res/..." for id, or an empty text for an unknown number. The resource
// data is registered before the path is handed out, so the path can be given
// straight to QPixmap, QIcon, QFile and the like.
QString ResourcePath(int id);

// An icon resource with every size drawn for it, and its own size drawn from
// its vector source for screens of 2 and 3 pixels per unit (empty QIcon if
// id is not an icon).
QIcon LoadIconResource(int id);

// A bitmap or icon resource at its own size (null QPixmap if unknown). On a
// screen of devicePixelRatio above 1 a picture with a vector source is drawn
// from it with that many pixels per unit (its deviceIndependentSize() stays
// the resource's size), so it is sharp rather than enlarged.
QPixmap LoadPixmapResource(int id, qreal devicePixelRatio = 1.0);

// A cursor resource with its hot spot (nothing if id is not a cursor).
std::optional<QCursor> LoadCursorResource(int id);

// The raw bytes of any resource, e.g. the wave (empty if unknown).
QByteArray LoadResourceData(int id);

} // namespace lumiq
