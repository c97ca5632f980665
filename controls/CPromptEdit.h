#pragma once
// A single-line edit box that, while it holds no user text, shows a hint (the
// prompt) in grey as its text. A key press, any mouse button, input-method
// text or a drop in the box clears the prompt first, so typing starts in an
// empty box; Enter and Alt-modified keys (the window's default button and
// mnemonics) leave it. Readers use
// GetText(), which is empty while the prompt shows, and writers SetText(),
// which follows the prompt's rules; QLineEdit::text()/setText() bypass them
// (text() returns the prompt itself while it shows).

#include <QColor>
#include <QLineEdit>

#include <string>

namespace lumiq {

class CPromptEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CPromptEdit(QWidget* parent = nullptr);

    // The hint, GBK. An empty hint ends the prompt until ShowPrompt.
    void SetPromptText(const std::string& gbkPrompt);
    // Used from the next repaint on.
    void SetPromptColor(const QColor& color);
    // Shows the prompt again, caret after its last character.
    void ShowPrompt();

    // The user's text; empty while the prompt shows.
    QString GetText() const;
    std::string GetTextGbk() const;
    // Sets the box's text: a null QString changes nothing; an empty text
    // while the prompt shows keeps the prompt; any text other than the
    // prompt's ends the prompt.
    void SetText(const QString& text);
    void SetTextGbk(const std::string& gbkText);

    bool IsPromptShowing() const { return m_bPromptShowing; }
    const std::string& PromptText() const { return m_strPrompt; }
    QColor PromptColor() const { return m_clrPrompt; }
    // The colour the text was last painted in.
    QColor PaintedTextColor() const { return m_clrPainted; }

signals:
    // The box lost the keyboard focus (the owner shows the prompt again
    // when the box is empty).
    void focusLost();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void EndPrompt();
    void PutCaretAfterPrompt();

    bool m_bPromptShowing = true;
    std::string m_strPrompt = "<Enter text here>";
    QColor m_clrPrompt{119, 121, 118};
    QColor m_clrPainted;
};

} // namespace lumiq
