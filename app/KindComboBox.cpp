/*
 * Paints the combo box itself: the style draws only the frame and face, then a down arrow, the
 * current icon and the text are placed in rectangles computed from kMargin, kArrowWidth and
 * kIconGap. The three rectangle methods depend on each other, so changing one constant moves
 * everything after it.
 */
#include "app/KindComboBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace lumiq {

KindComboBox::KindComboBox(QWidget* parent) : QComboBox(parent) {}

QRect KindComboBox::ArrowRect() const { return QRect(width() - kMargin - kArrowWidth, 0, kArrowWidth, height()); }

QRect KindComboBox::IconRect() const
{
    const QSize size = iconSize();
    return QRect(QPoint(kMargin, (height() - size.height()) / 2), size);
}

QRect KindComboBox::TextRect() const
{
    const int left = IconRect().right() + 1 + kIconGap;
    // The text starts kIconGap pixels after the icon and ends where the arrow strip begins.
    return QRect(left, 0, ArrowRect().left() - left, height());
}

void KindComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);

    // The style's frame and face, without its arrow.
    option.subControls = QStyle::SC_ComboBoxFrame;
    // Limiting subControls to the frame keeps the style from drawing its own arrow and label.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);

    QStyleOption arrow;
    arrow.initFrom(this);
    const QRect arrowArea = ArrowRect();
    // The arrow is a kArrowWidth square, centred vertically in its strip.
    arrow.rect = QRect(arrowArea.left(), arrowArea.center().y() - kArrowWidth / 2, kArrowWidth, kArrowWidth);
    painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);

    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    if (!option.currentIcon.isNull())
        option.currentIcon.paint(&painter, IconRect(), Qt::AlignCenter, mode);
    // Clipping keeps long text from running under the arrow.
    painter.setClipRect(TextRect());
    painter.drawItemText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), option.currentText,
                         QPalette::ButtonText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = TextRect().adjusted(-1, 2, 0, -2);
        // Clipping is turned off because the focus rectangle reaches one pixel left of the text
        // rectangle.
        painter.setClipping(false);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace lumiq
