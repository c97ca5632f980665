#pragma once
// The main window's status label: the link look of CHyperLink (underlined,
// link colour, lit while hovered, pointing hand) without an address or a
// click action, centred and never resized by its text. Texts are plain text.

#include <QColor>
#include <QLabel>

#include <string>

namespace lumiq {

class CLinkStatus : public QLabel {
    Q_OBJECT
public:
    explicit CLinkStatus(QWidget* parent = nullptr);

    void SetTextGbk(const std::string& gbkText);
    bool IsHovered() const { return m_bHovered; }
    QColor CurrentTextColor() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SetHovered(bool hovered);

    QColor m_clrLink;
    QColor m_clrHover;
    bool m_bHovered = false;
};

} // namespace lumiq
