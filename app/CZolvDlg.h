#pragma once
// The main window: the account box and kind box, the contact list, the
// command buttons, the status label over the bottom banner, the two pop-up
// menus and the notification-area icon. It owns the contact list, the
// commands, the refresh worker and the reminder window for its lifetime and
// routes every command to the operation that carries it out.
//
// Minimising hides the window to the notification area (where the desktop
// has none, it is minimised as usual); closing it ends the program (the
// reminder window goes first, then the worker is stopped).

#include "app/KeyPressTracker.h"
#include "contacts/ContactListModel.h"
#include "core/ServiceEndpoints.h"
#include "monitor/IRefreshView.h"
#include "monitor/CRemind.h"
#include "monitor/IReminderSink.h"
#include "monitor/StatusTracker.h"
#include "core/ReminderRule.h"

#include <QDBusConnection>
#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QHelpEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QTimer;

namespace lumiq {

class CAboutDlg;
class CancelFlag;
class CHyperLink;
class CLinkStatus;
class CPromptEdit;
class CSimpleTray;
class CSkinButton;
class ContactCommands;
class ContactStore;
class IAccountService;
class IPreferences;
class IReminderSound;
class IShellOpener;
class NotificationReminder;
class QtContactPrompts;
class QtUiDispatcher;
class HistoryRecording;
class RefreshWorker;
class ReminderPolicy;
class ReminderRuleBook;
class RequestRunner;

// LUMIQ_AUTO_REFRESH=1 in the environment: auto-refresh from the start.
bool AutoRefreshFromEnvironment();

class CZolvDlg : public QDialog, private IContactListObserver, private IRefreshView, private IReminderSink {
    Q_OBJECT
public:
    // Commands, as the buttons, menus and keys send them.
    enum CommandId {
        IDC_ADD = 1001,
        IDC_LIST = 1002,
        IDC_ACCOUNT = 1003,
        IDC_DELETE = 1004,
        IDC_REFRESH = 1005,
        IDC_CHAT = 1006,
        IDC_STATUS = 1012,
        IDC_KIND = 1020,
        IDC_AUTO = 1026,
        IDC_SETTING = 1033,
        IDC_BANNER = 1036,
        IDM_ABOUTBOX = 16,
        ID_RENAME = 32772,
        ID_EXPORT = 32775,
        ID_IMPORT = 32776,
        ID_SHOW_WINDOW = 32778,
        ID_VISIT_SPACE = 32785,
        ID_BATCH_IMPORT = 32786,
        ID_DELETE_ITEM = 32788,
        ID_HISTORY = 32790,
        ID_REMIND_RULE = 32791,
        ID_SNOOZE_30M = 32792,
        ID_SNOOZE_1H = 32793,
        ID_SNOOZE_MORNING = 32794,
        ID_RESUME_REMINDERS = 32795,
        ID_APP_EXIT = 57665,
    };
    enum PopupIndex { kPopupList = 0, kPopupTray = 1 };

    static constexpr const char* kCaption = "Lumiq v1.6";

    struct Options {
        std::filesystem::path dataDir; // holds setting.xml and the feed files
        ServiceEndpoints endpoints = ServiceEndpoints::FromEnvironment();
        std::string appName = "lumiq";       // the executable's name (UTF-8): captions, preferences
        IPreferences* preferences = nullptr; // nullptr: the per-user store of appName
        IShellOpener* shell = nullptr;       // nullptr: the desktop's open
        // nullptr: the real services at endpoints. Called off the UI thread;
        // should end its request when RequestAbortFlag is raised.
        IAccountService* accounts = nullptr;
        IReminderSound* sound = nullptr; // nullptr: the reminder wave
        // Whether the desktop runs a notification area, asked at each hide;
        // empty: CSimpleTray::IsTrayAvailable.
        std::function<bool()> trayAvailable;
        // Box 1026 is checked, as by a click, right after the first refresh.
        bool autoRefresh = AutoRefreshFromEnvironment();
        // Where the desktop's notification service is looked for; empty:
        // the user's session bus, when the session has one.
        std::optional<QDBusConnection> notificationBus;
        // The window system is Wayland; empty: asked of Qt.
        std::optional<bool> wayland;
    };

    explicit CZolvDlg(Options options, QWidget* parent = nullptr);
    ~CZolvDlg() override;

    // Routes one command of the command table.
    void OnCommand(int id);
    void OnRefresh();
    void OnChat();
    void OnVisitSpace();
    // The selected contact's history in a dialog of its own (not modal).
    void OnHistory();

    // Pop-up 0 ("list") or 1 ("tray") of the window's menu, owned by the caller.
    QMenu* CreatePopupMenu(int popup, QWidget* parent) const;
    // The tray's left click: hide a shown window, show and raise a hidden one.
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // Minimising hides the window to the notification area, or minimises
    // it where there is none (a hidden window could not be brought back).
    void HideToTray();
    // Shown, restored and, if asked, in front.
    void RestoreFromTray(bool bringToFront);
    // A later copy of the program asked for the window.
    void ShowFromOtherInstance(const QString& activationToken = QString());

    ContactListModel& Model() { return m_model; }
    QtContactPrompts& Prompts() { return *m_pPrompts; }
    RefreshWorker& Worker() { return *m_pWorker; }
    CSimpleTray& Tray() { return *m_pTray; }
    CRemind* Remind() const { return m_pRemind; }
    // Raised when the window closes while an add or a batch import waits
    // for a request.
    const CancelFlag& RequestAbortFlag() const;
    // An add or a batch import is waiting for a request.
    bool IsRequestRunning() const;
    const std::filesystem::path& DataDir() const { return m_pathDataDir; }
    // This run's record of the contacts' states, for command-line calls.
    StatusTracker& Status() { return m_status; }
    bool IsPassRunning() const;

    // Reminders paused until untilMs (UTC milliseconds); nullopt resumes.
    // The pause is not kept across runs.
    void Snooze(std::optional<std::int64_t> untilMs);
    // The pause's end while one lasts.
    std::optional<std::int64_t> SnoozedUntil() const;
    // A contact's own reminder rule (the default when it has none), from
    // memory; account in GBK.
    ReminderRule RuleOf(int kind, const std::string& account) const;
    // Stores the rule (the default rule removes it) and marks the rows.
    void SetContactRule(int kind, const std::string& account, const ReminderRule& rule);
    // The tray's tooltip as it now stands.
    QString TrayTooltipText() const;

signals:
    // Contacts were added to or removed from the list.
    void ContactCountChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // IContactListObserver: the list view follows the model.
    void OnRowsInserted(int first, int count) override;
    void OnRowsRemoved(int first, int count) override;
    void OnRowChanged(int row) override;
    // IRefreshView: what a pass does to the window.
    void ResetBanner() override;
    void SetStatusText(const std::string& gbkText) override;
    void InvalidateStatusBand() override;
    void RepaintNow() override;
    bool IsAutoRefreshChecked() override;
    void OnContactAnswered(ContactId id, int state, bool changed) override;
    void OnContactChanged(ContactId id, int state, bool reminded) override;
    void OnPassFinished() override;
    void UpdateTrayTooltip();
    void ShowTrayCount();
    // IReminderSink: to the notification service or the reminder window,
    // as the preference "notify" and the session allow.
    void ShowReminder(const Reminder& reminder) override;
    bool IsNotificationServiceAvailable() const;

    void StartReminderRules();
    void OnRulesLoaded();
    void CreateControls();
    void InitKindBox();
    void InitContactList();
    void InitButtonSkins();
    void ConnectCommands();
    QIcon ListIcon(int image, bool ownRule = false);
    void OnRemindRule();
    void AddSnoozeItems(QMenu* menu) const;
    void FollowSnooze();
    void UpdateSnoozeMenu(QMenu* menu) const;
    std::vector<int> SelectedRows() const;
    void FillRow(int row);

    bool ShowLastSeenTip(QHelpEvent* event);
    void OnAdd();
    void OnAccountFocusLost();
    void OnDelete();
    void OnRename();
    void OnExport();
    void OnImport();
    void OnBatchImport();
    void OnAutoRefresh();
    void OnSetting();
    void OnShowWindow();
    void OnAbout();
    void ShowPopupMenu(int popup, const QPoint& globalPos, bool withAbout);
    bool IsOwnKeyTarget(QWidget* receiver) const;
    bool OnKeyDown(QWidget* receiver, QKeyEvent* key);
    bool IsBody(const QPoint& pos) const;
    bool TrayHostRuns() const;
    void HideKeepingPlace();
    void HideIfMinimized();
    bool IsShownOnScreen() const;
    void OnListSelectionMoved(int row);
    void TearDown();
    void Warn(const char* utf8Text);

    Options m_options;
    std::filesystem::path m_pathDataDir;
    ContactListModel m_model;
    StatusTracker m_status{m_model};
    std::unique_ptr<ContactStore> m_pStore;
    std::unique_ptr<QtContactPrompts> m_pPrompts;
    std::unique_ptr<IPreferences> m_pOwnPreferences;
    std::unique_ptr<IAccountService> m_pOwnAccounts;
    std::unique_ptr<RequestRunner> m_pRequests; // before the services it runs
    std::unique_ptr<IAccountService> m_pOffThreadAccounts;
    std::unique_ptr<ContactCommands> m_pCommands;
    QtUiDispatcher* m_pDispatcher = nullptr;      // child object, outlives the worker
    std::unique_ptr<HistoryRecording> m_pHistory; // outlives the worker that feeds it
    std::unique_ptr<ReminderRuleBook> m_pRules;   // outlive the worker that asks them
    std::unique_ptr<ReminderPolicy> m_pPolicy;
    std::unique_ptr<RefreshWorker> m_pWorker;
    std::unique_ptr<CSimpleTray> m_pTray;
    QPointer<CRemind> m_pRemind;                            // the reminder window (g_pRemind)
    std::unique_ptr<NotificationReminder> m_pNotifications; // none without a session bus
    bool m_bWayland = false;
    IShellOpener* m_pShell = nullptr;
    IPreferences* m_pPreferences = nullptr;

    CPromptEdit* m_editAccount = nullptr;
    QPushButton* m_btnAdd = nullptr;
    QTableWidget* m_listContacts = nullptr;
    QPushButton* m_btnDelete = nullptr;
    CSkinButton* m_btnRefresh = nullptr;
    CSkinButton* m_btnChat = nullptr;
    CLinkStatus* m_staticStatus = nullptr;
    QComboBox* m_comboKind = nullptr;
    CSkinButton* m_btnAuto = nullptr;
    CSkinButton* m_btnSetting = nullptr;
    QLabel* m_staticTopBanner = nullptr;
    QLabel* m_staticBanner = nullptr;
    std::vector<QIcon> m_listIcons;      // image list 0, by image index
    std::vector<QIcon> m_markedIcons;    // the same with the own-rule marker
    QTimer* m_pSnoozeTimer = nullptr;    // shows the tooltip anew when a pause ends
    std::vector<int> m_rowsToRepaint;    // changed since the last RepaintNow
    QTimer* m_pTrayCountTimer = nullptr; // gathers count changes for the tray tooltip

    bool m_bClosing = false;
    bool m_bSyncingRows = false; // the view changes rows itself: not a selection click
    bool m_bDragging = false;
    bool m_bInListPress = false;
    Qt::KeyboardModifiers m_lastPressModifiers;
    KeyPressTracker m_keyPresses; // one action per key press, however often it is offered
    QPoint m_dragOffset;
    std::optional<QPoint> m_restorePos; // where the window was when it was hidden
};

} // namespace lumiq
