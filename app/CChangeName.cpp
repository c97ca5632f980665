#include "app/CChangeName.h"

#include "controls/DialogUnits.h"

#include <QLineEdit>
#include <QPushButton>

namespace lumiq {

CChangeName::CChangeName(QWidget* parent)
    : QDialog(parent),
      m_editPrompt(new QLineEdit(this)),
      m_editNickname(new QLineEdit(this)),
      m_btnOk(new QPushButton(QStringLiteral("确定"), this)),
      m_btnCancel(new QPushButton(QStringLiteral("取消"), this))
{
    setWindowTitle(QStringLiteral("更改昵称"));
    setFont(DialogFont());
    setFixedSize(DialogSize(178, 77));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // Template order is the tab order: prompt, nickname, OK, Cancel.
    m_editPrompt->setObjectName(QStringLiteral("prompt"));
    m_editPrompt->setGeometry(DialogRect(7, 17, 120, 14));
    m_editPrompt->setReadOnly(true);
    m_editPrompt->setFrame(false);
    m_editPrompt->setFocusPolicy(Qt::NoFocus); // the nickname box takes the focus
    // A borderless read-only line reads as a label on the dialog's face.
    m_editPrompt->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));

    m_editNickname->setObjectName(QStringLiteral("nickname"));
    m_editNickname->setGeometry(DialogRect(25, 37, 133, 14));

    m_btnOk->setObjectName(QStringLiteral("ok"));
    m_btnOk->setGeometry(DialogRect(44, 56, 50, 14));
    m_btnOk->setDefault(true);
    m_btnCancel->setObjectName(QStringLiteral("cancel"));
    m_btnCancel->setGeometry(DialogRect(109, 56, 50, 14));

    connect(m_btnOk, &QPushButton::clicked, this, &CChangeName::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CChangeName::reject);
}

void CChangeName::SetPromptText(const QString& text)
{
    m_strPrompt = text;
    m_editPrompt->setText(text);
    m_editPrompt->setCursorPosition(0);
}

void CChangeName::SetNickname(const QString& nickname)
{
    m_strNickname = nickname;
    m_editNickname->setText(nickname);
    m_editNickname->selectAll();
}

void CChangeName::accept()
{
    // Both boxes go back into the fields, as the dialog's data exchange does.
    m_strPrompt = m_editPrompt->text();
    m_strNickname = m_editNickname->text();
    QDialog::accept();
}

} // namespace lumiq
