// The skinned button as a widget: the main window's four buttons with their
// pictures, what each state draws, hover from real mouse events, the kept
// background, the focus frame, the pressed offset, clicks and check state.

#include "controls/CSkinButton.h"
#include "res/ResourceTable.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace lumiq;
using Image = SkinButtonLook::Image;

namespace {

// Grey key passed as both transparent colours in MakeButton; transparentColourIsLeftUnpainted
// shows that the gear's first opaque pixel does not match it, so that pixel is drawn.
const QColor kKey(192, 192, 192);

// A parent that paints itself in one colour, to see what a transparent
// button copies.
class Panel : public QWidget {
public:
    // Public so a test can repaint the panel in another colour and check whether a transparent
    // button copies it again.
    QColor fill = QColor(30, 160, 90);
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), fill); }
};

// One button's set-up for MakeButton: hover and normal are resource ids, icons picks
// SetButtonIcons over SetButtonBitmaps, and focusFrame is what
// onlyTheRefreshButtonDrawsAFocusFrame expects to see.
struct Config {
    const char* name;
    int id;
    bool checkBox;
    bool icons;
    int hover, normal;
    bool transparent;
    bool focusFrame;
    QSize size; // template size in pixels (dialog units x 1.5)
    const char* text;
};

// The main window's four command buttons.
const Config kButtons[] = {
    {"setting", 1033, false, false, 182, 183, true, false, {90, 42}, "设置"},
    {"auto", 1026, true, false, 185, 184, true, false, {90, 43}, "自动刷新"},
    {"chat", 1006, false, false, 186, 187, true, false, {90, 27}, ""},
    {"refresh", 1005, false, true, 188, 181, false, true, {90, 54}, "刷新 F5"},
};

// The returned button is owned by parent through Qt's parent-child ownership, so callers never
// delete it unless they want it gone early. A failed image load only warns; the tests' own checks
// then fail on the image state.
CSkinButton* MakeButton(const Config& c, QWidget* parent, QPoint at)
{
    auto* b = new CSkinButton(QString::fromUtf8(c.text), parent);
    b->setGeometry(QRect(at, c.size));
    b->SetCheckBox(c.checkBox);
    // Icons take no key colour; bitmaps get kKey for both the hover and the normal picture.
    const int rc = c.icons ? b->SetButtonIcons(c.hover, c.normal) : b->SetButtonBitmaps(c.hover, kKey, c.normal, kKey);
    if (rc != 0)
        qWarning("images of %s did not load", c.name);
    if (c.transparent)
        b->SetTransparent();
    b->SetFocusFrameWhenFlat(c.focusFrame);
    return b;
}

// Sends the enter event straight to the widget, at its centre, without moving the real cursor. The
// same point serves as local and scene position.
void Enter(QWidget* w)
{
    const QPointF inside(w->width() / 2.0, w->height() / 2.0);
    QEnterEvent enter(inside, inside, w->mapToGlobal(inside));
    QApplication::sendEvent(w, &enter);
}

void Leave(QWidget* w)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

// pos is in the widget's coordinates; held is the set of buttons down during the move, while the
// button that changed is NoButton because this is a move.
void Move(QWidget* w, QPoint pos, Qt::MouseButtons held)
{
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Compares pixels skipping two columns and rows at the top and left and three at the bottom and
// right, where borders and the focus frame lie. That margin also keeps a shift of (1, 1) inside b:
// the largest index read is height - 3.
bool SameInterior(const QImage& a, const QImage& b, QPoint shiftOfB = {})
{
    for (int y = 2; y < a.height() - 3; ++y)
        for (int x = 2; x < a.width() - 3; ++x)
            if (a.pixel(x, y) != b.pixel(x + shiftOfB.x(), y + shiftOfB.y()))
                return false;
    return true;
}

} // namespace

// QtTest runs these private slots in the order declared here, and feeds each row of
// checkStateRequests_data to checkStateRequests.
class SkinButtonTest : public QObject {
    Q_OBJECT

private slots:
    void mainWindowButtonsLoadTheirPictures();
    void imageChoiceFollowsRealMouseEvents();
    void drawnPictureIsTheChosenImage();
    void transparentColourIsLeftUnpainted();
    void dragFromElsewhereDoesNotHover();
    void hoverEndsWhenDisabledOrFocusLeaves();
    void transparentButtonKeepsItsFirstBackground();
    void onlyTheRefreshButtonDrawsAFocusFrame();
    void pressedContentMovesByOnePixel();
    void textStaysInsideTheBorderOnOneLine();
    void doubleClickCountsAsTwoClicks();
    void checkStateRequests_data();
    void checkStateRequests();
    void tooltipAndCursor();
    void failedImagesDropEverything();
};

void SkinButtonTest::mainWindowButtonsLoadTheirPictures()
{
    Panel panel;
    for (const Config& c : kButtons) {
        CSkinButton* b = MakeButton(c, &panel, {0, 0});
        // Each button starts at rest: not hovered, not checked, so the normal picture is current.
        QVERIFY2(b->CurrentImage() == Image::Normal, c.name);
        QCOMPARE(b->IsTransparent(), c.transparent);
    }
}

void SkinButtonTest::imageChoiceFollowsRealMouseEvents()
{
    Panel panel;
    panel.resize(300, 200);
    CSkinButton* setting = MakeButton(kButtons[0], &panel, {10, 10});
    CSkinButton* autoBox = MakeButton(kButtons[1], &panel, {10, 80});
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    Enter(setting);
    QVERIFY(setting->IsHovered());
    QCOMPARE(setting->CurrentImage(), Image::Hover);
    // x = 200 lies outside the 90-pixel-wide button, so the move alone must end the hover.
    Move(setting, {200, 5}, Qt::NoButton); // moved off without a leave event
    QVERIFY(!setting->IsHovered());
    QCOMPARE(setting->CurrentImage(), Image::Normal);
    Enter(setting);
    Leave(setting);
    QCOMPARE(setting->CurrentImage(), Image::Normal);

    // The auto-refresh box: 185 while checked, 184 unchecked even under the mouse.
    Enter(autoBox);
    QVERIFY(autoBox->IsHovered());
    // A check box under the mouse but unchecked keeps the normal image, as in the image table.
    QCOMPARE(autoBox->CurrentImage(), Image::Normal);
    QTest::mouseClick(autoBox, Qt::LeftButton);
    QCOMPARE(autoBox->GetCheck(), 1);
    QCOMPARE(autoBox->CurrentImage(), Image::Hover);
    Leave(autoBox);
    // Leaving does not change a checked box's picture: checked alone selects the hover image.
    QCOMPARE(autoBox->CurrentImage(), Image::Hover);
    QTest::mouseClick(autoBox, Qt::LeftButton);
    QCOMPARE(autoBox->GetCheck(), 0);
    QCOMPARE(autoBox->CurrentImage(), Image::Normal);
}

// Renders what the button should look like, the face colour with the chosen picture centred, and
// compares the interior with the real drawing. The label is cleared so only the picture is drawn.
void SkinButtonTest::drawnPictureIsTheChosenImage()
{
    QWidget parent;
    CSkinButton* b = MakeButton(kButtons[3], &parent, {0, 0}); // refresh: opaque background
    b->setText(QString());
    const QColor face = b->palette().color(QPalette::Button);
    auto expected = [&](int id) {
        QImage image(b->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(face);
        const QPixmap picture = LoadPixmapResource(id);
        // Integer halves centre the picture; an odd leftover pixel goes to the right or bottom.
        QPainter(&image).drawPixmap((b->width() - picture.width()) / 2, (b->height() - picture.height()) / 2, picture);
        return image;
    };
    const QImage normal = b->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(SameInterior(normal, expected(181)));
    Enter(b);
    const QImage hover = b->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(SameInterior(hover, expected(188)));
    // Checks the two pictures really differ, so the two comparisons above cannot both pass by
    // chance.
    QVERIFY(!SameInterior(hover, normal));
}

void SkinButtonTest::transparentColourIsLeftUnpainted()
{
    // Key out the colour the gear has at its tooth: that pixel must then show the background.
    const QImage gear = LoadPixmapResource(IDB_SETTING_NORMAL).toImage().convertToFormat(QImage::Format_ARGB32);
    QPoint solid;
    // Scans row by row for the first fully opaque pixel of the gear.
    for (int y = 0; y < gear.height() && solid.isNull(); ++y)
        for (int x = 0; x < gear.width() && solid.isNull(); ++x)
            if (qAlpha(gear.pixel(x, y)) == 255)
                solid = QPoint(x, y);
    QVERIFY(!solid.isNull());
    const QColor key = gear.pixelColor(solid);

    QWidget parent;
    auto* b = new CSkinButton(&parent);
    b->resize(gear.size());
    QCOMPARE(b->SetButtonBitmaps(IDB_SETTING_NORMAL, key, IDB_SETTING_NORMAL, key), 0);
    const QImage drawn = b->grab().toImage();
    // With that pixel's colour as key, the button's face colour shows there instead of the gear.
    QCOMPARE(drawn.pixelColor(solid), b->palette().color(QPalette::Button));

    // Loading again with the grey key replaces both images, and the same pixel now shows the
    // gear's own colour.
    QCOMPARE(b->SetButtonBitmaps(IDB_SETTING_NORMAL, kKey, IDB_SETTING_NORMAL, kKey), 0);
    QCOMPARE(b->grab().toImage().pixelColor(solid), key);
}

void SkinButtonTest::dragFromElsewhereDoesNotHover()
{
    Panel panel;
    panel.resize(300, 200);
    CSkinButton* b = MakeButton(kButtons[0], &panel, {10, 10});
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    // A move with the left button held and no enter first must not start a hover.
    Move(b, {20, 20}, Qt::LeftButton);
    QVERIFY(!b->IsHovered());

    // The same through the window: a plain move onto the button hovers it...
    QTest::mouseMove(&panel, QPoint(250, 150));
    // Panel point (30, 30) is button point (20, 20), since the button sits at (10, 10).
    // QTRY_VERIFY waits because moves through the window arrive asynchronously.
    QTest::mouseMove(&panel, QPoint(30, 30));
    QTRY_VERIFY(b->IsHovered());
    QTest::mouseMove(&panel, QPoint(250, 150));
    QTRY_VERIFY(!b->IsHovered());
    // ...but not with the left button pressed on the panel and dragged onto it.
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(250, 150));
    QTest::mouseMove(&panel, QPoint(30, 30));
    QVERIFY(!b->IsHovered());
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(30, 30));

    // Held down on the button itself, the hover stays while over it.
    Enter(b);
    Move(b, {20, 20}, Qt::LeftButton);
    QVERIFY(b->IsHovered());
}

void SkinButtonTest::hoverEndsWhenDisabledOrFocusLeaves()
{
    Panel panel;
    panel.resize(300, 200);
    CSkinButton* b = MakeButton(kButtons[0], &panel, {10, 10});
    CSkinButton* other = MakeButton(kButtons[2], &panel, {10, 100});
    panel.show();
    panel.activateWindow();
    // An active window is needed for setFocus to move keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(&panel));

    Enter(b);
    // Disabling drops the hover at once, without any mouse event.
    b->setEnabled(false);
    QVERIFY(!b->IsHovered());
    b->setEnabled(true);

    b->setFocus();
    QTRY_VERIFY(b->hasFocus());
    Enter(b);
    QVERIFY(b->IsHovered());
    other->setFocus();
    // Focus moving to another button ends the hover; QTRY_VERIFY waits for the focus change to be
    // delivered.
    QTRY_VERIFY(!b->IsHovered());
}

void SkinButtonTest::transparentButtonKeepsItsFirstBackground()
{
    Panel panel;
    panel.resize(200, 100);
    auto* b = new CSkinButton(&panel);
    b->setGeometry(20, 20, 60, 40);
    b->SetTransparent();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    // Point (30, 20) is inside the 60 by 40 button, so it shows the copied panel colour.
    QCOMPARE(b->grab().toImage().pixelColor(30, 20), QColor(30, 160, 90));
    QVERIFY(b->HasSavedBackground());
    panel.fill = QColor(200, 40, 40);
    panel.update();
    // The panel is now red, but the button still draws the copy it took at its first drawing.
    QCOMPARE(b->grab().toImage().pixelColor(30, 20), QColor(30, 160, 90));

    b->SetTransparent(); // taken again at the next drawing
    QVERIFY(!b->HasSavedBackground());
    // After the saved copy is dropped, the next grab copies the panel again and shows the new
    // colour.
    QCOMPARE(b->grab().toImage().pixelColor(30, 20), QColor(200, 40, 40));
}

void SkinButtonTest::onlyTheRefreshButtonDrawsAFocusFrame()
{
    Panel panel;
    panel.resize(400, 300);
    QList<CSkinButton*> buttons;
    // Stacks the buttons down the panel with a 5-pixel gap so none overlap.
    int y = 5;
    for (const Config& c : kButtons) {
        buttons << MakeButton(c, &panel, {5, y});
        y += c.size.height() + 5;
    }
    panel.show();
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    for (int i = 0; i < buttons.size(); ++i) {
        CSkinButton* b = buttons[i];
        // Moving focus to the panel first ensures the "without" picture is taken unfocused.
        panel.setFocus();
        QTRY_VERIFY(!b->hasFocus());
        const QImage without = b->grab().toImage();
        b->setFocus();
        QTRY_VERIFY(b->hasFocus());
        const QImage with = b->grab().toImage();
        // Any difference between the two pictures counts as a focus frame; only the configs with
        // focusFrame set may show one.
        QCOMPARE(with != without, kButtons[i].focusFrame);
    }
}

void SkinButtonTest::pressedContentMovesByOnePixel()
{
    QWidget parent;
    auto* b = new CSkinButton(&parent);
    b->resize(60, 50);
    // The same picture for both states, so that only the offset differs.
    QCOMPARE(b->SetButtonBitmaps(IDB_SETTING_HOVER, kKey, IDB_SETTING_HOVER, kKey), 0);
    const QImage up = b->grab().toImage();
    b->setDown(true);
    const QImage down = b->grab().toImage();
    QVERIFY(!SameInterior(up, down));
    // Pixel (x, y) of the normal drawing equals pixel (x + 1, y + 1) of the pressed one.
    QVERIFY(SameInterior(up, down, QPoint(1, 1)));

    // A check box does not move while checked.
    b->setDown(false);
    b->SetCheckBox(true);
    const QImage unchecked = b->grab().toImage();
    b->SetCheck(1);
    // A checked box is drawn pressed but, per ContentOffset, gets no offset, so its interior
    // matches the unchecked one.
    QVERIFY(SameInterior(unchecked, b->grab().toImage()));
}

// Where the label is drawn, in the main window's font: right of the picture,
// clear of the hover and pressed border (a 1-px gap before it, also with the
// pressed offset), on one line.
void SkinButtonTest::textStaysInsideTheBorderOnOneLine()
{
    Panel panel;
    QFont font;
    font.setFamilies({"SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
    font.setPointSize(9);
    panel.setFont(font);
    panel.resize(120, 80);
    for (const Config& c : kButtons) {
        // Buttons with an empty label have no text to measure.
        if (!*c.text)
            continue;
        CSkinButton* b = MakeButton(c, &panel, {10, 10});
        Enter(b); // the border shows
        // Assumes the picture is drawn from x = 3, so its last column is 3 + width - 1.
        const int pictureRight = 3 + LoadPixmapResource(c.normal).width() - 1;
        for (bool pressed : {false, true}) {
            b->setDown(pressed);
            const QImage image = b->grab().toImage();
            // The face colour is sampled just right of the picture, in the gap before the label,
            // on row 3.
            const QColor face = image.pixelColor(pictureRight + 2, 3);
            QRect ink;
            // Bounds every pixel that differs from the face, right of the picture and inside the
            // border, as the label's ink.
            for (int y = 2; y < image.height() - 2; ++y)
                for (int x = pictureRight + 1; x < image.width() - 1; ++x)
                    if (image.pixelColor(x, y) != face)
                        ink |= QRect(x, y, 1, 1);
            const QString where = QString("%1%2: ink %3..%4 x %5..%6")
                                      .arg(c.name, pressed ? " pressed" : "")
                                      .arg(ink.left())
                                      .arg(ink.right())
                                      .arg(ink.top())
                                      .arg(ink.bottom());
            QVERIFY2(!ink.isEmpty(), qPrintable(where));
            // The ink must end at least two pixels inside the right edge, clear of the border.
            QVERIFY2(ink.right() <= b->width() - 3, qPrintable(where));
            // Ink no taller than one line of the font shows the label was not wrapped.
            QVERIFY2(ink.height() <= b->fontMetrics().height(), qPrintable(where));
        }
        // Deleting the button before the next loop step keeps it from overlapping the next one
        // placed at the same spot.
        delete b;
    }
}

void SkinButtonTest::doubleClickCountsAsTwoClicks()
{
    Panel panel;
    panel.resize(200, 100);
    CSkinButton* b = MakeButton(kButtons[0], &panel, {10, 10});
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    // What the window system delivers for a double click: the second press
    // arrives as a double-click event.
    const QPointF at(20, 15);
    // The second press arrives as a double-click event, not a press; the button must still count
    // it as a click.
    const QEvent::Type sequence[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                     QEvent::MouseButtonRelease};
    for (QEvent::Type type : sequence) {
        // Releases report no buttons held; presses and the double click report the left button
        // held.
        const bool up = type == QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, b->mapToGlobal(at), Qt::LeftButton, up ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(b, &event);
    }
    QCOMPARE(clicked.count(), 2);
}

void SkinButtonTest::checkStateRequests_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("state");
    QTest::newRow("0 unchecks") << 0 << 0;
    QTest::newRow("1 checks") << 1 << 1;
    // Only 1 and 2 check the box; 0, 3 and -1 uncheck it.
    QTest::newRow("2 checks") << 2 << 1;
    QTest::newRow("3 unchecks") << 3 << 0;
    QTest::newRow("-1 unchecks") << -1 << 0;
}

void SkinButtonTest::checkStateRequests()
{
    QFETCH(int, request);
    QFETCH(int, state);
    CSkinButton box;
    box.SetCheckBox(true);
    // Starting from the opposite state makes every row change the state, so a SetCheck that did
    // nothing would fail.
    box.SetCheck(1 - state); // start from the other state
    box.SetCheck(request);
    QCOMPARE(box.GetCheck(), state);
    QCOMPARE(box.isChecked(), state == 1);

    // A button that is not a check box reports 0 from GetCheck whatever was requested.
    CSkinButton push; // an ordinary push button reports unchecked
    push.SetCheck(request);
    QCOMPARE(push.GetCheck(), 0);
}

void SkinButtonTest::tooltipAndCursor()
{
    QWidget parent;
    CSkinButton& chat = *new CSkinButton(&parent);
    chat.SetButtonTooltipGbk("\xD3\xEB\xCB\xFB"); // "与他" in GBK
    QCOMPARE(chat.toolTip(), QString::fromUtf8("与他"));
    // An empty tooltip leaves the previous text in place.
    chat.SetButtonTooltip(QString());
    QCOMPARE(chat.toolTip(), QString::fromUtf8("与他"));
    // With false the text is kept in TooltipText but not shown: toolTip() is empty.
    chat.SetButtonTooltip("quiet", false);
    QVERIFY(!chat.IsTooltipActive());
    QVERIFY(chat.toolTip().isEmpty());
    QCOMPARE(chat.TooltipText(), QString("quiet"));

    // The hand cursor is a bitmap cursor with its hot spot at (6, 0), and setting it marks the
    // widget's cursor as set.
    chat.SetButtonCursor(IDC_HAND);
    QVERIFY(chat.testAttribute(Qt::WA_SetCursor));
    QCOMPARE(chat.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(chat.cursor().hotSpot(), QPoint(6, 0));
    // 0 and a resource that is not a cursor both leave the widget with no cursor of its own.
    chat.SetButtonCursor(0);
    QVERIFY(!chat.testAttribute(Qt::WA_SetCursor));
    chat.SetButtonCursor(IDB_TOP_BANNER); // not a cursor: none
    QVERIFY(!chat.testAttribute(Qt::WA_SetCursor));
}

void SkinButtonTest::failedImagesDropEverything()
{
    CSkinButton b;
    QCOMPARE(b.SetButtonBitmaps(182, kKey, 183, kKey), 0);
    // When any image fails, here id 999, both images are dropped, even though the first one
    // loaded, so nothing is drawn.
    QVERIFY(b.SetButtonBitmaps(182, kKey, 999, kKey) != 0);
    QCOMPARE(b.CurrentImage(), Image::None);
    QCOMPARE(b.SetButtonIcons(188, 181), 0);
    QCOMPARE(b.CurrentImage(), Image::Normal);
    // The icon path behaves the same: a bitmap id given as an icon fails and clears the icons that
    // loaded just before.
    QVERIFY(b.SetButtonIcons(188, IDB_SETTING_NORMAL) != 0);
    QCOMPARE(b.CurrentImage(), Image::None);
}

QTEST_MAIN(SkinButtonTest)
#include "SkinButtonTest.moc"
