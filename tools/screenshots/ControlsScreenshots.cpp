// Renders the main window's four skinned buttons in their normal, hover and
// pressed looks to one PNG, with the offscreen platform.
//
// usage: controls_screenshots [output.png]   (default docs/screenshots/skin-buttons.png)

#include "controls/CSkinButton.h"
#include "res/ResourceTable.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>

#include <cstdio>

using namespace lumiq;

namespace {

// One of the window's buttons: icons picks SetButtonIcons over bitmaps, hover and normal are
// resource ids, size is the geometry at which it is drawn.
struct Button {
    const char* text;
    bool checkBox;
    bool icons;
    int hover, normal;
    QSize size;
    const char* tooltip;
};

// One row of the picture per entry; the third has no text and shows only its bitmaps.
const Button kButtons[] = {
    {"刷新 F5", false, true, IDI_REFRESH_HOVER, IDI_REFRESH_NORMAL, {90, 54}, "刷新查看好友是否在线"},
    {"自动刷新", true, false, IDB_AUTO_HOVER, IDB_AUTO_NORMAL, {90, 43}, "开启自动刷新，可监视好友的上线下线"},
    {"", false, false, IDB_CHAT_HOVER, IDB_CHAT_NORMAL, {90, 27}, "选中QQ好友，与他/她交谈"},
    {"设置", false, false, IDB_SETTING_HOVER, IDB_SETTING_NORMAL, {90, 42}, "系统设置"},
};

// The order matches the columns and their headers: Make gets Look(col).
enum Look { Normal, Hover, Pressed };

CSkinButton* Make(const Button& b, QWidget* parent, QPoint at, Look look)
{
    auto* button = new CSkinButton(QString::fromUtf8(b.text), parent);
    button->setGeometry(QRect(at, b.size));
    button->SetCheckBox(b.checkBox);
    // Grey passed as the key colour of both bitmaps.
    const QColor key(192, 192, 192);
    if (b.icons) {
        button->SetButtonIcons(b.hover, b.normal);
        button->SetFocusFrameWhenFlat(true);
    } else {
        button->SetButtonBitmaps(b.hover, key, b.normal, key);
        button->SetTransparent();
    }
    button->SetButtonTooltip(QString::fromUtf8(b.tooltip));
    if (look != Normal) {
        // A synthetic enter event at the button's centre, as a pointer moving onto it would send;
        // only the hover and pressed columns get it.
        const QPointF inside(b.size.width() / 2.0, b.size.height() / 2.0);
        QEnterEvent enter(inside, inside, inside);
        QApplication::sendEvent(button, &enter);
    }
    if (look == Pressed) {
        // A check box shows its pressed column checked instead of held down.
        if (b.checkBox)
            button->SetCheck(1);
        else
            button->setDown(true);
    }
    return button;
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is built, since the platform is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFont font;
    // Families tried in order, so the Chinese text renders with whichever one is installed.
    font.setFamilies({"SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
    font.setPointSize(9);
    QApplication::setFont(font);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QStringLiteral("docs/screenshots/skin-buttons.png");

    const int columnWidth = 120;
    const int top = 34;
    QWidget panel;
    panel.setAutoFillBackground(true);
    const char* headers[] = {"常态", "悬停", "按下"};
    // Each row takes its button height plus a 14 gap: 34 + (54 + 43 + 27 + 42) + 4 × 14 = 256, and
    // the panel is 262 high.
    int height = top;
    for (const Button& b : kButtons)
        height += b.size.height() + 14;
    // 20 left margin plus three 120-wide columns: 380.
    panel.resize(20 + 3 * columnWidth, height + 6);
    for (int col = 0; col < 3; ++col) {
        auto* header = new QLabel(QString::fromUtf8(headers[col]), &panel);
        header->setAlignment(Qt::AlignCenter);
        header->setGeometry(20 + col * columnWidth, 8, 90, 20);
    }
    int y = top;
    for (const Button& b : kButtons) {
        for (int col = 0; col < 3; ++col)
            Make(b, &panel, QPoint(20 + col * columnWidth, y), Look(col));
        y += b.size.height() + 14;
    }
    // No button holds the focus: the frame of "刷新 F5" would show in its normal look.
    panel.setFocusPolicy(Qt::StrongFocus);
    panel.show();
    // The panel takes the focus itself, which needs the StrongFocus policy set above.
    panel.setFocus();
    // Lets pending show, layout and enter events be handled before the grab.
    QApplication::processEvents();
    // The image format follows the file suffix.
    if (!panel.grab().save(out)) {
        std::fprintf(stderr, "controls_screenshots: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(out));
    return 0;
}
