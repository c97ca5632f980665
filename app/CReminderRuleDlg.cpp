/*
 * Builds the per-contact reminder dialog: a plain-text heading, three rows that each pair a label
 * with a drop-down list, and OK and Cancel. Each list item carries its enum value as item data.
 * The constructor gathers each setting across the given rules, and Preset either selects the value
 * they all share or puts "不变" (data -1) in front and selects it. After OK, Apply maps each list
 * back onto one contact's rule: -1 keeps that contact's value, and any other data replaces it.
 */
#include "app/CReminderRuleDlg.h"

#include "controls/DialogUnits.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace lumiq {
namespace {

// The lists' items in the order of RuleChoice and RuleSound.
const QStringList& ChoiceItems()
{
    static const QStringList items{QStringLiteral(u"跟随设置"), QStringLiteral(u"提醒"), QStringLiteral(u"不提醒")};
    return items;
}
const QStringList& SoundItems()
{
    static const QStringList items{QStringLiteral(u"默认"), QStringLiteral(u"无")};
    return items;
}
// Cannot collide with a real item, because AddRow numbers items from 0 upwards.
constexpr int kKeep = -1; // item data of "不变"

} // namespace

CReminderRuleDlg::CReminderRuleDlg(const QString& heading, const std::vector<ReminderRule>& rules, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("CReminderRuleDlg"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setFont(DialogFont());
    setFixedSize(DialogSize(170, 100));

    m_pHeading = new QLabel(this);
    m_pHeading->setObjectName(QStringLiteral("heading"));
    m_pHeading->setTextFormat(Qt::PlainText); // accounts and nicknames come from files
    m_pHeading->setText(heading);
    m_pHeading->setGeometry(DialogRect(10, 8, 150, 10));

    // Rows 0, 1 and 2 put the lists at y = 24, 41 and 58 dialog units.
    m_pOnline = AddRow("online", "上线时(&O):", ChoiceItems(), 0);
    m_pOffline = AddRow("offline", "下线时(&F):", ChoiceItems(), 1);
    m_pSound = AddRow("sound", "声音(&S):", SoundItems(), 2);
    std::vector<int> online, offline, sound;
    // Each setting gets its own vector, so Preset treats online values {1, 1} as one common value
    // and {0, 2} as mixed.
    for (const ReminderRule& rule : rules) {
        online.push_back(static_cast<int>(rule.online));
        offline.push_back(static_cast<int>(rule.offline));
        sound.push_back(static_cast<int>(rule.sound));
    }
    Preset(m_pOnline, online);
    Preset(m_pOffline, offline);
    Preset(m_pSound, sound);

    m_pOk = new QPushButton(QStringLiteral(u"确定"), this);
    m_pOk->setObjectName(QStringLiteral("ok"));
    m_pOk->setGeometry(DialogRect(30, 79, 50, 14));
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral(u"取消"), this);
    m_pCancel->setObjectName(QStringLiteral("cancel"));
    m_pCancel->setGeometry(DialogRect(90, 79, 50, 14));
    m_pCancel->setAutoDefault(false);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QComboBox* CReminderRuleDlg::AddRow(const char* name, const char* label, const QStringList& items, int row)
{
    const double y = 24 + row * 17;
    auto* text = new QLabel(QString::fromUtf8(label), this);
    // Sits 2 units below the list's top so that the text lines up with the list's text.
    text->setGeometry(DialogRect(10, y + 2, 50, 10));
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::fromLatin1(name));
    // Item i gets data i, which ties the list position to the enum value.
    for (int i = 0; i < items.size(); ++i)
        combo->addItem(items[i], i);
    // The height comes from the list's sizeHint; the zero-height DialogRect only supplies the
    // top-left corner.
    combo->setGeometry(QRect(DialogRect(62, y, 98, 0).topLeft(), QSize(DialogUnits(98), combo->sizeHint().height())));
    // Makes the label's &O, &F or &S mnemonic move the focus to this list.
    text->setBuddy(combo);
    return combo;
}

// The common value where all agree; otherwise "不变" in front, chosen.
void CReminderRuleDlg::Preset(QComboBox* combo, const std::vector<int>& values)
{
    // An empty vector counts as mixed, so the list then starts at "不变".
    const bool same = !values.empty() &&
                      std::all_of(values.begin(), values.end(), [&](int v) { return v == values[0]; });
    if (same) {
        combo->setCurrentIndex(combo->findData(values[0]));
        return;
    }
    // Inserted at index 0: the real items move down one place but keep their data, so findData and
    // Apply still see the enum values.
    combo->insertItem(0, QStringLiteral(u"不变"), kKeep);
    combo->setCurrentIndex(0);
}

ReminderRule CReminderRuleDlg::Apply(const ReminderRule& current) const
{
    const auto chosen = [](const QComboBox* combo, int keep) {
        // With the online list at "不变", -1 gives each contact its own current.online; with "提醒"
        // selected, data 1 applies to every contact.
        const int value = combo->currentData().toInt();
        return value == kKeep ? keep : value;
    };
    ReminderRule rule;
    rule.online = static_cast<RuleChoice>(chosen(m_pOnline, static_cast<int>(current.online)));
    rule.offline = static_cast<RuleChoice>(chosen(m_pOffline, static_cast<int>(current.offline)));
    rule.sound = static_cast<RuleSound>(chosen(m_pSound, static_cast<int>(current.sound)));
    return rule;
}

} // namespace lumiq
