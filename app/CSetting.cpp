/*
 * Shows the settings dialog, fills it from the preferences store and the autostart entry, and
 * writes the values back only through accept. The constructor runs BuildControls and then
 * LoadValues. The caller then uses OfferNotifications to say whether a notification service is on
 * the bus and whether the session is Wayland. On OK, accept changes the autostart entry only if
 * its box was clicked, stores the interval when TimeFromSelection gives one, stores both reminder
 * flags, stores the notify flag only while its box is enabled, and leaves quiet hours to
 * StoreQuietHours.
 */
#include "app/CSetting.h"

#include "controls/DialogUnits.h"
#include "app/RefreshInterval.h"
#include "monitor/ReminderPolicy.h"
#include "platform/IPreferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>

namespace lumiq {
namespace {

// Names and positions one widget and returns it with its own type, so that a new control can be
// placed and kept in one expression.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, QRect rect)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(rect);
    return widget;
}

// A drop-down list keeps its closed height; the template's height is that of
// the open list, which Qt sizes by itself.
QRect ComboRect(QComboBox* combo, double x, double y, double width)
{
    return QRect(DialogRect(x, y, width, 0).topLeft(), QSize(DialogUnits(width), combo->sizeHint().height()));
}

} // namespace

// Delegates with a default AutostartEntry and the path of the running executable.
CSetting::CSetting(IPreferences& preferences, QWidget* parent)
    : CSetting(preferences, AutostartEntry(), AutostartEntry::RunningExecutable(), parent)
{}

CSetting::CSetting(IPreferences& preferences, AutostartEntry autostart, std::filesystem::path executable,
                   QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_preferences(preferences),
      m_autostart(std::move(autostart)),
      m_executable(std::move(executable))
{
    setObjectName(QStringLiteral("CSetting"));
    setWindowTitle(QStringLiteral(u"设置"));
    setFont(DialogFont());
    // 16 dialog units taller than the original layout, for the quiet hours.
    setFixedSize(DialogSize(256, 210));
    // Must come before LoadValues, which fills the widgets created here; in the other order the
    // member pointers would still be null.
    BuildControls();
    LoadValues();
}

void CSetting::BuildControls()
{
    // Frames first, so that the controls drawn over them stay on top.
    Place(new QGroupBox(QStringLiteral(u"监视设置"), this), "monitorGroup", DialogRect(13, 7, 217, 75));
    Place(new QGroupBox(QStringLiteral(u"消息提醒"), this), "remindGroup", DialogRect(13, 87, 217, 83));

    m_pAutostart = Place(new QCheckBox(QStringLiteral(u"开机启动"), this), "autostart", DialogRect(28, 23, 48, 10));
    // clicked fires only on the user's clicks, not on LoadValues' setChecked, so the flag records
    // only a change made by the user.
    connect(m_pAutostart, &QCheckBox::clicked, this, [this] { OnAutostartClicked(); });

    Place(new QLabel(QStringLiteral(u"自动刷新间隔："), this), "intervalLabel", DialogRect(26, 57, 57, 8));
    m_pNumber = new QComboBox(this);
    Place(m_pNumber, "number", ComboRect(m_pNumber, 85, 54, 48));
    m_pUnit = new QComboBox(this);
    Place(m_pUnit, "unit", ComboRect(m_pUnit, 141, 54, 48));
    // The item positions are the unit index that SelectionFromTime returns and TimeFromSelection
    // takes.
    m_pUnit->addItems({QStringLiteral(u"秒"), QStringLiteral(u"分钟"), QStringLiteral(u"小时")});

    m_pRemindOnline = Place(new QCheckBox(QStringLiteral(u"上线"), this), "remindOnline", DialogRect(27, 106, 32, 10));
    m_pRemindOffline = Place(new QCheckBox(QStringLiteral(u"下线"), this), "remindOffline",
                             DialogRect(71, 106, 32, 10));
    m_pNotify = Place(new QCheckBox(QStringLiteral(u"使用系统通知"), this), "notify", DialogRect(115, 106, 80, 10));
    // Kept from the layout; nothing reads or stores them.
    m_pMail = Place(new QCheckBox(QStringLiteral(u"将提醒发送到邮箱:"), this), "mail", DialogRect(20, 131, 80, 10));
    m_pMailAddress = Place(new QLineEdit(this), "mailAddress", DialogRect(106, 129, 109, 14));

    m_pQuiet = Place(new QCheckBox(QStringLiteral(u"勿扰时段"), this), "quiet", DialogRect(20, 150, 50, 10));
    m_pQuietFrom = Place(new QTimeEdit(this), "quietFrom", DialogRect(74, 148, 50, 14));
    Place(new QLabel(QStringLiteral(u"至"), this), "quietToLabel", DialogRect(128, 151, 10, 8));
    m_pQuietTo = Place(new QTimeEdit(this), "quietTo", DialogRect(140, 148, 50, 14));
    for (QTimeEdit* edit : {m_pQuietFrom, m_pQuietTo}) {
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        // With wrapping, stepping past 23:59 goes on to 00:00, so a span across midnight can be
        // entered.
        edit->setWrapping(true);
    }
    connect(m_pQuiet, &QCheckBox::toggled, m_pQuietFrom, &QWidget::setEnabled);
    connect(m_pQuiet, &QCheckBox::toggled, m_pQuietTo, &QWidget::setEnabled);

    m_pOk = Place(new QPushButton(QStringLiteral(u"确定"), this), "ok", DialogRect(55, 186, 50, 14));
    m_pOk->setDefault(true);
    m_pCancel = Place(new QPushButton(QStringLiteral(u"取消"), this), "cancel", DialogRect(127, 186, 50, 14));
    // Cancel never becomes the default when it has the focus, so Enter still presses OK.
    m_pCancel->setAutoDefault(false);
    connect(m_pOk, &QPushButton::clicked, this, &CSetting::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CSetting::reject);
}

void CSetting::LoadValues()
{
    // Item i shows number i + 1; SelectionFromTime's numberIndex counts from that first item.
    for (int number = 1; number <= kIntervalNumberMax; ++number)
        m_pNumber->addItem(QString::number(number));
    const IntervalSelection interval = SelectionFromTime(m_preferences.Read(kPrefTime));
    m_pUnit->setCurrentIndex(interval.unitIndex);
    m_pNumber->setCurrentIndex(interval.numberIndex); // -1: the list shows empty

    m_pAutostart->setChecked(m_autostart.Exists());
    m_pRemindOnline->setChecked(m_preferences.Read(kPrefOn) != 0);
    m_pRemindOffline->setChecked(m_preferences.Read(kPrefOff) != 0);
    // Starts disabled, with the value read under the non-Wayland key, until the caller says
    // otherwise.
    OfferNotifications(false, false);

    // Turns minutes since midnight into a time: 1350 becomes 22:30.
    const auto time = [](int minute) { return QTime(minute / 60, minute % 60); };
    const QuietHours quiet = QuietHoursFrom(m_preferences);
    m_pQuiet->setChecked(quiet.enabled);
    m_pQuietFrom->setTime(time(quiet.fromMinute));
    m_pQuietTo->setTime(time(quiet.toMinute));
    // Set directly as well, because toggled fires only on a change: a box that loads unchecked
    // would otherwise leave both edits enabled.
    m_pQuietFrom->setEnabled(quiet.enabled);
    m_pQuietTo->setEnabled(quiet.enabled);
}

// Stored only when changed, so that a plain OK adds nothing to the store.
void CSetting::StoreQuietHours()
{
    // Compared with the store as it is now, not with the values LoadValues showed.
    const QuietHours before = QuietHoursFrom(m_preferences);
    // 07:30 becomes 7 * 60 + 30 = 450.
    const auto minute = [](const QTimeEdit* edit) { return edit->time().hour() * 60 + edit->time().minute(); };
    const std::pair<PreferenceKey, std::pair<int, int>> values[] = {
        {PREF_QUIET, {before.enabled ? 1 : 0, m_pQuiet->isChecked() ? 1 : 0}},
        {PREF_QUIET_FROM, {before.fromMinute, minute(m_pQuietFrom)}},
        {PREF_QUIET_TO, {before.toMinute, minute(m_pQuietTo)}},
    };
    // Each key is checked on its own, so changing only the end time writes only PREF_QUIET_TO.
    for (const auto& [key, change] : values) {
        if (change.first != change.second)
            m_preferences.Write(key, change.second);
    }
}

void CSetting::OfferNotifications(bool serviceOnBus, bool wayland)
{
    m_bWayland = wayland;
    // The key depends on the session type; m_bWayland keeps that choice so that accept writes back
    // to the same key.
    m_pNotify->setChecked(m_preferences.Read(NotifyPreference(wayland)) != 0);
    m_pNotify->setEnabled(serviceOnBus);
    m_pNotify->setToolTip(serviceOnBus ? QString() : QString::fromUtf8(kNoServiceTip));
}

void CSetting::accept()
{
    // A second click that puts the box back to its first state still counts, so the entry is then
    // created or removed to match the box.
    if (m_bRunEntryChanged) {
        // Failures leave the entry as it was; they are not reported.
        if (m_pAutostart->isChecked())
            m_autostart.Create(m_executable);
        else
            m_autostart.Remove();
    }
    // No number selected (a stored interval the list cannot show): keep it.
    const int number = m_pNumber->currentIndex() < 0 ? 0 : m_pNumber->currentText().toInt();
    if (std::optional<int> time = TimeFromSelection(number, m_pUnit->currentIndex()))
        m_preferences.Write(kPrefTime, *time);
    // Both flags are written on every OK, even when unchanged, unlike the quiet hours.
    m_preferences.Write(kPrefOn, m_pRemindOnline->isChecked() ? 1 : 0);
    m_preferences.Write(kPrefOff, m_pRemindOffline->isChecked() ? 1 : 0);
    // Without a service the box only shows what is stored: nothing to store.
    if (m_pNotify->isEnabled())
        m_preferences.Write(NotifyPreference(m_bWayland), m_pNotify->isChecked() ? 1 : 0);
    // Runs before QDialog::accept, so every write is done before exec returns Accepted.
    StoreQuietHours();
    QDialog::accept();
}

} // namespace lumiq
