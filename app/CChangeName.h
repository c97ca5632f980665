#pragma once
// The rename dialog: a read-only prompt line ("<account> 的昵称更改为：")
// above an editable nickname, with OK and Cancel. It has no behaviour of its
// own beyond a dialog's; the caller fills both texts and reads the nickname
// back after OK.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace lumiq {

class CChangeName : public QDialog {
    Q_OBJECT
public:
    enum ControlId { IDC_NICKNAME = 1014, IDC_PROMPT = 1027 };

    explicit CChangeName(QWidget* parent = nullptr);

    void SetPromptText(const QString& text);
    void SetNickname(const QString& nickname);
    QString PromptText() const { return m_strPrompt; }
    // The nickname as the user left it (not trimmed, possibly empty); after
    // OK this is the edited text.
    QString Nickname() const { return m_strNickname; }

    void accept() override;

private:
    QString m_strPrompt;
    QString m_strNickname;
    QLineEdit* m_editPrompt;
    QLineEdit* m_editNickname;
    QPushButton* m_btnOk;
    QPushButton* m_btnCancel;
};

} // namespace lumiq
