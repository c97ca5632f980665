#pragma once
// The per-contact reminder dialog: for the contacts selected in the list,
// 上线时 and 下线时 (跟随设置 / 提醒 / 不提醒) and 声音 (默认 / 无). Where the
// selected contacts differ in a setting, that list starts at "不变", which
// keeps each contact's own value. The caller applies the result to each
// contact with Apply after OK.

#include "core/ReminderRule.h"

#include <QDialog>
#include <QString>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace lumiq {

class CReminderRuleDlg : public QDialog {
    Q_OBJECT
public:
    // heading: who the rules are for (one contact's name, or how many).
    // rules: the selected contacts' present rules (at least one).
    CReminderRuleDlg(const QString& heading, const std::vector<ReminderRule>& rules, QWidget* parent = nullptr);

    // A contact's rule as the dialog's choices make it.
    ReminderRule Apply(const ReminderRule& current) const;

    static constexpr const char* kCaption = "提醒方式";

private:
    QComboBox* AddRow(const char* name, const char* label, const QStringList& items, int row);
    static void Preset(QComboBox* combo, const std::vector<int>& values);

    QLabel* m_pHeading = nullptr;
    QComboBox* m_pOnline = nullptr;
    QComboBox* m_pOffline = nullptr;
    QComboBox* m_pSound = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};

} // namespace lumiq
