#include "controls/CPromptEdit.h"

#include "platform/GbkQString.h"

#include <QApplication>
#include <QDropEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>

namespace lumiq {

CPromptEdit::CPromptEdit(QWidget* parent) : QLineEdit(parent)
{
    // The box starts showing its prompt, through the set-text rule.
    SetText(QStringFromGbk(m_strPrompt));
    deselect();
    PutCaretAfterPrompt();
}

void CPromptEdit::SetPromptText(const std::string& gbkPrompt)
{
    m_strPrompt = gbkPrompt;
    if (m_strPrompt.empty()) {
        // The old prompt was never the user's text: it must not stay behind
        // in the box to be read as an account.
        EndPrompt();
        return;
    }
    if (m_bPromptShowing)
        QLineEdit::setText(QStringFromGbk(m_strPrompt));
}

void CPromptEdit::SetPromptColor(const QColor& color) { m_clrPrompt = color; }

void CPromptEdit::ShowPrompt()
{
    m_bPromptShowing = true;
    QLineEdit::setText(QStringFromGbk(m_strPrompt));
    PutCaretAfterPrompt();
    update();
}

QString CPromptEdit::GetText() const { return m_bPromptShowing ? QString() : text(); }

std::string CPromptEdit::GetTextGbk() const { return GbkFromQString(GetText()); }

void CPromptEdit::SetText(const QString& newText)
{
    if (newText.isNull())
        return;
    if (m_bPromptShowing && newText.isEmpty())
        return;
    if (newText != QStringFromGbk(m_strPrompt))
        m_bPromptShowing = false;
    QLineEdit::setText(newText);
}

void CPromptEdit::SetTextGbk(const std::string& gbkText)
{
    // An empty std::string is an empty text, not "no text".
    SetText(gbkText.empty() ? QString(QLatin1String("")) : QStringFromGbk(gbkText));
}

void CPromptEdit::EndPrompt()
{
    if (!m_bPromptShowing)
        return;
    m_bPromptShowing = false;
    QLineEdit::setText(QString());
}

void CPromptEdit::PutCaretAfterPrompt() { setCursorPosition(text().size()); }

void CPromptEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (m_bPromptShowing) {
        deselect();
        PutCaretAfterPrompt();
    }
}

void CPromptEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A menu opened over the box (its own context menu) only borrows the
    // keyboard: the box is not left, and its cleared prompt stays cleared.
    if (event->reason() != Qt::PopupFocusReason)
        emit focusLost();
}

void CPromptEdit::keyPressEvent(QKeyEvent* event)
{
    // Enter and Alt+key belong to the window (default button, mnemonics):
    // they keep the prompt, and an Alt+letter types no letter after it.
    if (m_bPromptShowing && (event->modifiers() & Qt::AltModifier)) {
        event->ignore();
        return;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        EndPrompt();
    QLineEdit::keyPressEvent(event);
}

void CPromptEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Composing or committing text is typing, without a key press.
    if (!event->commitString().isEmpty() || !event->preeditString().isEmpty())
        EndPrompt();
    QLineEdit::inputMethodEvent(event);
}

void CPromptEdit::dropEvent(QDropEvent* event)
{
    EndPrompt();
    QLineEdit::dropEvent(event);
}

void CPromptEdit::mousePressEvent(QMouseEvent* event)
{
    EndPrompt();
    QLineEdit::mousePressEvent(event);
}

void CPromptEdit::paintEvent(QPaintEvent* event)
{
    // The colour is chosen at painting time, so a new prompt colour shows
    // from the next repaint on.
    const QColor wanted = m_bPromptShowing ? m_clrPrompt
                                           : QApplication::palette(this).color(QPalette::Active, QPalette::Text);
    if (palette().color(QPalette::Active, QPalette::Text) != wanted) {
        QPalette pal = palette();
        pal.setColor(QPalette::Active, QPalette::Text, wanted);
        pal.setColor(QPalette::Inactive, QPalette::Text, wanted);
        setPalette(pal);
    }
    m_clrPainted = wanted;
    QLineEdit::paintEvent(event);
}

} // namespace lumiq
