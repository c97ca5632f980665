/*
 * Paints a push button entirely by itself, from a SkinButtonState snapshot. CurrentState merges
 * the stored flags (flat, hovered, focus frame when flat) with the QPushButton's live state (down,
 * checked, focus, enabled) and with which of the two images are loaded. SkinButtonLook turns that
 * snapshot into the choice of colours, border, image, content offset and focus frame. paintEvent
 * then draws background, border, image, label and focus frame, in that order. Hover is tracked by
 * hand from mouse moves and enter events. It ends on leave, focus loss, deactivation or disabling.
 */
#include "controls/CSkinButton.h"

#include "platform/GbkQString.h"
#include "res/ResourceTable.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QPen>

#include <algorithm>

namespace lumiq {

namespace {

// Indices into m_images, one slot per picture.
enum { kHover = 0, kNormal = 1 };

// Pixels of the transparent colour become clear, so that they keep the
// background when the picture is drawn.
QPixmap MaskOutColor(const QPixmap& picture, const QColor& transparent)
{
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    // Only the RGB parts are compared, and only fully opaque pixels are cleared, so pixels that
    // are already partly transparent keep their alpha.
    const QRgb key = transparent.rgb() & 0xFFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == key && qAlpha(line[x]) == 255)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    QPixmap masked = QPixmap::fromImage(image);
    // Keeps the source's device pixel ratio, so the masked picture covers the same size in units.
    masked.setDevicePixelRatio(picture.devicePixelRatio());
    return masked;
}

void DrawEdge(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    painter.setPen(topLeft);
    // The top and left lines stop one pixel short, so the second colour owns the bottom-left,
    // top-right and bottom-right corners.
    painter.drawLine(r.topLeft(), r.topRight() - QPoint(1, 0));
    painter.drawLine(r.topLeft(), r.bottomLeft() - QPoint(0, 1));
    painter.setPen(bottomRight);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

} // namespace

CSkinButton::CSkinButton(QWidget* parent) : CSkinButton(QString(), parent) {}

CSkinButton::CSkinButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    // Mouse tracking delivers moves without a button held. WA_Hover is off because hover is
    // tracked by hand through TrackMouse.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
}

void CSkinButton::SetCheckBox(bool checkBox)
{
    setCheckable(checkBox);
    update();
}

void CSkinButton::DropImages()
{
    m_images[kHover] = QPixmap();
    m_images[kNormal] = QPixmap();
    m_bImagesAreIcons = false;
}

// Returns 0 on success and 1 if either picture fails to load. Both images are dropped first, so a
// failure leaves the button with no image at all.
int CSkinButton::SetButtonBitmaps(int hoverId, QColor hoverTransparent, int normalId, QColor normalTransparent)
{
    DropImages();
    const QPixmap hover = LoadPixmapResource(hoverId, devicePixelRatioF());
    const QPixmap normal = LoadPixmapResource(normalId, devicePixelRatioF());
    if (hover.isNull() || normal.isNull()) {
        update();
        return 1;
    }
    m_images[kHover] = MaskOutColor(hover, hoverTransparent);
    m_images[kNormal] = MaskOutColor(normal, normalTransparent);
    update();
    return 0;
}

int CSkinButton::SetButtonIcons(int hoverId, int normalId)
{
    DropImages();
    const ResourceEntry* hover = FindResource(hoverId);
    const ResourceEntry* normal = FindResource(normalId);
    // Both IDs must name Icon resources. A bitmap ID fails here with 1, before anything is loaded.
    if (!hover || !normal || hover->kind != ResourceKind::Icon || normal->kind != ResourceKind::Icon) {
        update();
        return 1;
    }
    m_images[kHover] = LoadPixmapResource(hoverId, devicePixelRatioF());
    m_images[kNormal] = LoadPixmapResource(normalId, devicePixelRatioF());
    // A load failure after the kind check drops both pictures again, so the button never holds
    // only one of a pair.
    if (m_images[kHover].isNull() || m_images[kNormal].isNull()) {
        DropImages();
        update();
        return 1;
    }
    // Marks the pictures as icons, which makes DrawImage grey them whenever the button is
    // disabled.
    m_bImagesAreIcons = true;
    update();
    return 0;
}

void CSkinButton::SetTransparent(bool repaint)
{
    m_bTransparent = true;
    // Clearing the saved picture makes the next paint capture the parent afresh.
    m_pixSavedBackground = QPixmap();
    if (repaint)
        update();
}

void CSkinButton::SetFocusFrameWhenFlat(bool on, bool repaint)
{
    m_state.focusFrameWhenFlat = on;
    if (repaint)
        update();
}

void CSkinButton::SetFlat(bool flat, bool repaint)
{
    m_state.flat = flat;
    // EndHover acts only on flat buttons, so leaving flat mode must clear hover here or a stale
    // hovered flag would remain.
    if (!flat)
        m_state.hovered = false;
    if (repaint)
        update();
}

void CSkinButton::SetButtonCursor(int cursorId, bool repaint)
{
    // A cursorId of 0, or a cursor that fails to load, restores the inherited cursor.
    const auto cursor = cursorId ? LoadCursorResource(cursorId) : std::nullopt;
    if (cursor)
        setCursor(*cursor);
    else
        unsetCursor();
    if (repaint)
        update();
}

void CSkinButton::SetButtonTooltip(const QString& tooltip, bool activate)
{
    // An empty tooltip is ignored and the previous one kept. An inactive tooltip is stored but not
    // shown.
    if (tooltip.isEmpty())
        return;
    m_strTooltip = tooltip;
    m_bTooltipActive = activate;
    setToolTip(activate ? m_strTooltip : QString());
}

void CSkinButton::SetButtonTooltipGbk(const std::string& gbkText, bool activate)
{
    SetButtonTooltip(QStringFromGbk(gbkText), activate);
}

// Returns 1 only for a checkable button that is checked; otherwise 0.
int CSkinButton::GetCheck() const { return isCheckable() && isChecked() ? 1 : 0; }

void CSkinButton::SetCheck(int state)
{
    // States 1 and 2 both check; any other value unchecks. On a non-checkable button, Qt's
    // setChecked has no effect.
    setChecked(state == 1 || state == 2);
    update();
}

SkinButtonState CSkinButton::CurrentState() const
{
    // Starts from the stored flags. The live widget state is read again on every call, so it
    // cannot go stale.
    SkinButtonState s = m_state;
    s.selected = isDown();
    s.checkBox = isCheckable();
    s.checked = isCheckable() && isChecked();
    s.focused = hasFocus();
    s.disabled = !isEnabled();
    s.hasHoverImage = !m_images[kHover].isNull();
    s.hasNormalImage = !m_images[kNormal].isNull();
    return s;
}

SkinButtonLook::Image CSkinButton::CurrentImage() const { return SkinButtonLook::ChooseImage(CurrentState()); }

// ---- hover -------------------------------------------------------------

void CSkinButton::TrackMouse(bool overButton, bool leftHeld)
{
    // Hover is tracked only while some application window is active, unless m_bAlwaysTrack is set.
    const bool tracked = m_bAlwaysTrack || QApplication::activeWindow() != nullptr;
    // SkinButtonLook decides, from the state, the left button, the position and whether tracking
    // applies, whether hover starts, ends or stays as it is.
    switch (SkinButtonLook::OnMouseMove(CurrentState(), leftHeld, overButton, tracked)) {
    case SkinButtonLook::HoverAction::Start:
        m_state.hovered = true;
        update();
        break;
    case SkinButtonLook::HoverAction::End:
        EndHover();
        break;
    case SkinButtonLook::HoverAction::None:
        break;
    }
}

void CSkinButton::EndHover()
{
    // Only flat buttons show hover, so only they need a repaint when it ends.
    if (m_state.flat && m_state.hovered) {
        m_state.hovered = false;
        update();
    }
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event)
{
    QPushButton::mouseMoveEvent(event);
    TrackMouse(rect().contains(event->position().toPoint()), event->buttons() & Qt::LeftButton);
}

void CSkinButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    // An enter event carries no button state, so the left button is read from the application.
    TrackMouse(true, QGuiApplication::mouseButtons() & Qt::LeftButton);
}

void CSkinButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    EndHover();
}

void CSkinButton::focusOutEvent(QFocusEvent* event)
{
    QPushButton::focusOutEvent(event);
    EndHover();
}

void CSkinButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    switch (event->type()) {
    case QEvent::ActivationChange:
        // TrackMouse stops tracking when no window is active, so losing activation also ends the
        // hover.
        if (!isActiveWindow())
            EndHover();
        break;
    case QEvent::EnabledChange:
        if (!isEnabled())
            EndHover();
        break;
    case QEvent::PaletteChange:
        // New system colours: the parent's picture may have changed too.
        m_pixSavedBackground = QPixmap();
        update();
        break;
    default:
        break;
    }
}

// ---- painting ----------------------------------------------------------

QColor CSkinButton::BackgroundColor(SkinButtonLook::Colors) const { return palette().color(QPalette::Button); }

QColor CSkinButton::TextColor(SkinButtonLook::Colors) const { return palette().color(QPalette::ButtonText); }

void CSkinButton::TakeBackground()
{
    // The Window colour is what remains where the parent paints nothing, or everywhere if there is
    // no parent.
    QPixmap background(size());
    background.fill(palette().color(QPalette::Window));
    if (QWidget* parent = parentWidget()) {
        // The parent alone, without its children (this button among them).
        parent->render(&background, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    }
    m_pixSavedBackground = background;
}

void CSkinButton::DrawBackground(QPainter& painter, const SkinButtonState& s)
{
    QRect r = rect();
    // A non-flat button that is focused or default gets a one-pixel black frame. The background
    // then fills only the inside of it.
    if (!s.flat && (s.focused || isDefault())) {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    painter.fillRect(r, BackgroundColor(SkinButtonLook::ChooseColors(s)));
}

void CSkinButton::DrawBorder(QPainter& painter, const SkinButtonState& s)
{
    const QPalette& pal = palette();
    const QRect r = rect(); // the edges are lines on the outer pixels
    switch (SkinButtonLook::ChooseBorder(s)) {
    case SkinButtonLook::Border::None:
        break;
    case SkinButtonLook::Border::Sunken:
        DrawEdge(painter, r, pal.color(QPalette::Dark), pal.color(QPalette::Light));
        break;
    case SkinButtonLook::Border::PressedFrame:
        painter.setPen(pal.color(QPalette::Dark));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(0, 0, -1, -1)); // a stroked rectangle is one pixel larger
        break;
    case SkinButtonLook::Border::RaisedDouble:
        DrawEdge(painter, r, pal.color(QPalette::Light), pal.color(QPalette::Shadow));
        // The second edge is drawn one pixel inside the first. For an 80×24 button, the outer edge
        // covers 80×24 and the inner edge 78×22.
        DrawEdge(painter, r.adjusted(1, 1, -1, -1), pal.color(QPalette::Midlight), pal.color(QPalette::Dark));
        break;
    case SkinButtonLook::Border::Raised:
        DrawEdge(painter, r, pal.color(QPalette::Light), pal.color(QPalette::Dark));
        break;
    }
}

QRect CSkinButton::ImageRect(const QSize& image, bool hasText, const SkinButtonState&) const
{
    const QRect r = rect();
    // With a label, the picture starts one margin from the left; without one, it is centred. For
    // example, a width of 40 and a picture 16 wide give x = 12.
    const int x = hasText ? r.left() + m_ptMargin.x() : r.left() + (r.width() - image.width()) / 2;
    const int y = r.top() + (r.height() - image.height()) / 2;
    return QRect(QPoint(x, y), image);
}

bool CSkinButton::DrawImage(QPainter& painter, const SkinButtonState& s, bool hasText, QRect& textArea)
{
    const SkinButtonLook::Image which = SkinButtonLook::ChooseImage(s);
    if (which == SkinButtonLook::Image::None)
        return false;
    // The picture is copied, so greying a disabled button changes only the copy.
    QPixmap picture = m_images[which == SkinButtonLook::Image::Hover ? kHover : kNormal];
    // Placed by its size in units: a high-density picture covers the same box.
    const QRect place = ImageRect(picture.deviceIndependentSize().toSize(), hasText, s);
    if (hasText)
        textArea.setLeft(place.right() + 1 + m_ptMargin.x());
    // Icons are always greyed when disabled; bitmaps only when m_bGreyDisabledBitmap is set.
    if (s.disabled && (m_bImagesAreIcons || m_bGreyDisabledBitmap)) {
        QStyleOption option;
        option.initFrom(this);
        picture = style()->generatedIconPixmap(QIcon::Disabled, picture, &option);
    }
    // The picture takes the same pressed offset as the label.
    painter.drawPixmap(place.topLeft() + SkinButtonLook::ContentOffset(s), picture);
    return true;
}

// The label's box keeps clear of the border: its pixel, the pressed offset
// and a 1-px gap. A label a little too wide for the space moves left into
// the margin after the picture instead of wrapping onto a second line.
QRect CSkinButton::LabelArea(QRect area, bool afterImage) const
{
    constexpr int kClear = 3;
    // Example: button right edge 99, margin 4, picture right edge 19. The area starts at 24,
    // minLeft is 21 and the right edge is 96 (width 73). A label 75 wide then starts at max(21, 97
    // − 75) = 22.
    const int minLeft = afterImage ? area.left() - m_ptMargin.x() + 1 : rect().left() + kClear;
    area.setLeft(std::max(area.left(), minLeft));
    area.setRight(rect().right() - kClear);
    const int needed = fontMetrics().horizontalAdvance(text());
    if (needed > area.width())
        area.setLeft(std::max(minLeft, area.right() + 1 - needed));
    return area;
}

void CSkinButton::DrawText(QPainter& painter, const SkinButtonState& s, QRect textArea)
{
    textArea.translate(SkinButtonLook::ContentOffset(s));
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    const QString label = text();
    // Disabled text is embossed: a light copy one pixel down and right, with a dark copy over it.
    if (s.disabled) {
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(textArea.translated(1, 1), flags, label);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawText(textArea, flags, label);
        return;
    }
    painter.setPen(TextColor(SkinButtonLook::ChooseColors(s)));
    painter.drawText(textArea, flags, label);
}

void CSkinButton::paintEvent(QPaintEvent*)
{
    const SkinButtonState s = CurrentState();
    QPainter painter(this);
    if (m_bTransparent) {
        // The background is captured again if it was never taken or if the button has changed
        // size.
        if (m_pixSavedBackground.isNull() || m_pixSavedBackground.size() != size())
            TakeBackground();
        painter.drawPixmap(0, 0, m_pixSavedBackground);
    } else {
        DrawBackground(painter, s);
    }
    DrawBorder(painter, s);

    const QString label = text();
    QRect textArea = rect();
    // When there is a label, DrawImage narrows textArea to the space after the picture.
    const bool drewImage = DrawImage(painter, s, !label.isEmpty(), textArea);
    if (!label.isEmpty())
        DrawText(painter, s, LabelArea(textArea, drewImage));

    if (SkinButtonLook::DrawsFocusFrame(s)) {
        // Drawn whatever the style's habit of hiding focus until keyboard use.
        painter.setPen(QPen(TextColor(SkinButtonLook::ChooseColors(s)), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The dotted frame is inset three pixels from each edge.
        painter.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

} // namespace lumiq
