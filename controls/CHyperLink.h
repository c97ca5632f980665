#pragma once
// A label drawn like a web link (underlined, link colours, lit while the mouse
// is over it, pointing-hand cursor) that opens its address when clicked. The
// label fits itself to its text; its tooltip shows the address. Once an open
// succeeded the label stays in the visited colour. Texts are plain text.

#include <QColor>
#include <QLabel>

#include <string>

namespace lumiq {

class IShellOpener;

class CHyperLink : public QLabel {
    Q_OBJECT
public:
    // An empty address takes the label's text, an empty text shows the
    // address. shell opens the address; nullptr uses the desktop's opener.
    CHyperLink(const QString& text, QWidget* parent = nullptr, IShellOpener* shell = nullptr);

    void SetLinkAddress(const std::string& gbkAddress);
    const std::string& LinkAddress() const { return m_strAddress; }
    void SetVisited(bool visited);
    bool IsVisited() const { return m_bVisited; }
    bool IsHovered() const { return m_bHovered; }
    QColor CurrentTextColor() const;

    // Resizes the label to its text (in the link font), keeping its alignment.
    void FitToText();
    // Opens the address as a click does.
    void OpenLink();

signals:
    void linkOpened(bool success);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetHovered(bool hovered);
    void UpdateColor();

    IShellOpener* m_pShell;
    std::string m_strAddress;
    QColor m_clrLink;
    QColor m_clrVisited;
    QColor m_clrHover;
    bool m_bHovered = false;
    bool m_bVisited = false;
    bool m_bFitToText = true;
};

} // namespace lumiq
