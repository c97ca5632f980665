#pragma once
// A push button (or push-like check box) drawn by our own painting: a picture
// that changes while hovered or pressed, a border only while the mouse is
// over it (flat look), the background optionally copied once from the parent,
// its own tooltip and cursor. Pictures are given by resource number
// (res/ResourceTable.h). A double click counts as two clicks.

#include "controls/SkinButtonLook.h"

#include <QColor>
#include <QPixmap>
#include <QPushButton>

#include <string>

namespace lumiq {

class CSkinButton : public QPushButton {
    Q_OBJECT
public:
    explicit CSkinButton(QWidget* parent = nullptr);
    CSkinButton(const QString& text, QWidget* parent = nullptr);

    // Makes the button a push-like check box (it stays down while checked).
    void SetCheckBox(bool checkBox);

    // Bitmaps by resource number; pixels of each transparent colour are left
    // unpainted. Drops icons set before. 0 on success; otherwise every image
    // is dropped and a nonzero code returned.
    int SetButtonBitmaps(int hoverId, QColor hoverTransparent, int normalId, QColor normalTransparent);
    // Icons by resource number, drawn at their own size. Drops bitmaps set before.
    int SetButtonIcons(int hoverId, int normalId);
    // Takes the parent's pixels under the button at the next drawing and keeps them.
    void SetTransparent(bool repaint = true);
    void SetFocusFrameWhenFlat(bool on, bool repaint = true);
    void SetFlat(bool flat, bool repaint = true);
    // Cursor by resource number; 0 removes it.
    void SetButtonCursor(int cursorId, bool repaint = false);
    // Ignored for an empty text.
    void SetButtonTooltip(const QString& text, bool activate = true);
    void SetButtonTooltipGbk(const std::string& gbkText, bool activate = true);

    // The check state as a check box reports it: 1 checked, 0 not.
    int GetCheck() const;
    // 1 or 2 checks, anything else unchecks; repaints.
    void SetCheck(int state);

    bool IsHovered() const { return m_state.hovered; }
    bool IsTransparent() const { return m_bTransparent; }
    bool HasSavedBackground() const { return !m_pixSavedBackground.isNull(); }
    bool IsTooltipActive() const { return m_bTooltipActive; }
    const QString& TooltipText() const { return m_strTooltip; }
    // The state as the next drawing sees it, and the image it chooses.
    SkinButtonState CurrentState() const;
    SkinButtonLook::Image CurrentImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void TrackMouse(bool overButton, bool leftHeld);
    void EndHover();
    void DropImages();
    void TakeBackground();
    void DrawBackground(QPainter& painter, const SkinButtonState& s);
    void DrawBorder(QPainter& painter, const SkinButtonState& s);
    QRect ImageRect(const QSize& image, bool hasText, const SkinButtonState& s) const;
    bool DrawImage(QPainter& painter, const SkinButtonState& s, bool hasText, QRect& textArea);
    QRect LabelArea(QRect area, bool afterImage) const;
    void DrawText(QPainter& painter, const SkinButtonState& s, QRect textArea);
    QColor BackgroundColor(SkinButtonLook::Colors c) const;
    QColor TextColor(SkinButtonLook::Colors c) const;

    SkinButtonState m_state;
    bool m_bTransparent = false;
    bool m_bAlwaysTrack = true;
    bool m_bGreyDisabledBitmap = true;
    QPoint m_ptMargin{3, 3};
    QPixmap m_pixSavedBackground;
    // Index 0 the hover image, 1 the normal image; bitmaps carry their mask.
    QPixmap m_images[2];
    bool m_bImagesAreIcons = false;
    QString m_strTooltip;
    bool m_bTooltipActive = false;
};

} // namespace lumiq
