#pragma once
// The settings dialog: the auto-refresh interval, whether to remind when a
// contact comes online or goes offline, the daily quiet hours, and whether
// the program starts with the session. Made for one modal showing: it reads the preferences when it
// is made, and OK writes them back (Cancel writes nothing).

#include "platform/AutostartEntry.h"

#include <QDialog>

#include <filesystem>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace lumiq {

class IPreferences;

class CSetting : public QDialog {
    Q_OBJECT
public:
    enum {
        IDD = 137,
        IDC_MAIL_ADDRESS = 1014,
        IDC_NUMBER = 1017,
        IDC_UNIT = 1018,
        IDC_REMIND_OFFLINE = 1023,
        IDC_REMIND_ONLINE = 1024,
        IDC_AUTOSTART = 1026,
        IDC_MAIL = 1037,
    };

    // The user's own autostart entry for the running executable.
    explicit CSetting(IPreferences& preferences, QWidget* parent = nullptr);
    // executable: what the autostart entry starts.
    CSetting(IPreferences& preferences, AutostartEntry autostart, std::filesystem::path executable,
             QWidget* parent = nullptr);

    // The box "使用系统通知" (preference "notify", whose default follows
    // the window system): shown checked as stored, and enabled only when a
    // notification service is on the bus. Until this is called the box is
    // disabled, as without a service.
    void OfferNotifications(bool serviceOnBus, bool wayland);

    static constexpr const char* kNoServiceTip = "没有正在运行的系统通知服务，提醒由提醒窗口显示";

public slots:
    void accept() override;

private:
    void BuildControls();
    void LoadValues();
    void StoreQuietHours();
    void OnAutostartClicked() { m_bRunEntryChanged = true; }

    IPreferences& m_preferences;
    AutostartEntry m_autostart;
    std::filesystem::path m_executable;
    bool m_bRunEntryChanged = false; // box 1026 was clicked during this showing

    QCheckBox* m_pAutostart = nullptr;
    QComboBox* m_pNumber = nullptr;
    QComboBox* m_pUnit = nullptr;
    QCheckBox* m_pRemindOnline = nullptr;
    QCheckBox* m_pRemindOffline = nullptr;
    QCheckBox* m_pNotify = nullptr;
    bool m_bWayland = false;
    QCheckBox* m_pQuiet = nullptr;
    QTimeEdit* m_pQuietFrom = nullptr;
    QTimeEdit* m_pQuietTo = nullptr;
    QCheckBox* m_pMail = nullptr;
    QLineEdit* m_pMailAddress = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};

} // namespace lumiq
