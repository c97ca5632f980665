#pragma once
// The account-kind box. Closed, it lays out its own face so that the
// longest kind name is shown whole in the template's narrow width: the
// style's frame, the kind's icon close to the left edge, the name, and a
// small drop-down arrow at the right edge (the style's own arrow area and
// icon margins would cut the name short).

#include <QComboBox>

namespace lumiq {

class KindComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit KindComboBox(QWidget* parent = nullptr);

    // Where the closed box draws the current item's icon, its name (the
    // name is clipped to this rectangle) and the arrow.
    QRect IconRect() const;
    QRect TextRect() const;
    QRect ArrowRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kMargin = 2;     // the edges to the icon and to the arrow
    static constexpr int kIconGap = 3;    // icon to name
    static constexpr int kArrowWidth = 9; // the arrow's glyph, right edge included
};

} // namespace lumiq
