#include "app/CZolvDlg.h"

#include "app/CAboutDlg.h"
#include "app/CReminderRuleDlg.h"
#include "app/CSetting.h"
#include "app/HistoryDialog.h"
#include "app/KindComboBox.h"
#include "app/OffThreadAccountService.h"
#include "app/PreferenceStore.h"
#include "app/QtBatchProgress.h"
#include "app/QtContactPrompts.h"
#include "app/QtUiDispatcher.h"
#include "app/RequestRunner.h"
#include "app/RuleMarkerIcon.h"
#include "contacts/ContactCommands.h"
#include "contacts/ContactStore.h"
#include "contacts/ContactTexts.h"
#include "contacts/NetworkAccountService.h"
#include "controls/CLinkStatus.h"
#include "controls/CPromptEdit.h"
#include "controls/CSimpleTray.h"
#include "controls/CSkinButton.h"
#include "controls/DialogUnits.h"
#include "core/AccountKind.h"
#include "core/ReminderDecision.h"
#include "monitor/CRemind.h"
#include "monitor/NotificationReminder.h"
#include "monitor/RefreshKeys.h"
#include "monitor/HistoryRecording.h"
#include "monitor/HistoryReport.h"
#include "monitor/HistoryTimeline.h"
#include "monitor/RefreshWorker.h"
#include "monitor/ReminderPolicy.h"
#include "monitor/ReminderRuleBook.h"
#include "monitor/ReminderTarget.h"
#include "monitor/ReminderText.h"
#include "platform/ActivationToken.h"
#include "platform/GbkQString.h"
#include "platform/SessionType.h"
#include "platform/ShellOpen.h"
#include "res/ResourceTable.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegion>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace lumiq {
namespace {

struct MenuItem {
    int id; // 0: separator
    const char* text;
};

// Menu 135, pop-up 0 ("list") and pop-up 1 ("tray").
constexpr std::array kListMenu{
    MenuItem{CZolvDlg::IDC_CHAT, "与他/她交谈(&T)"},
    MenuItem{CZolvDlg::ID_RENAME, "更改昵称(&C)"},
    MenuItem{CZolvDlg::ID_HISTORY, "历史记录(&H)..."},
    MenuItem{CZolvDlg::ID_REMIND_RULE, "提醒方式(&M)..."},
    MenuItem{0, nullptr},
    MenuItem{CZolvDlg::ID_EXPORT, "全部导出(&O)"},
    MenuItem{CZolvDlg::ID_IMPORT, "导入列表(&R)"},
    MenuItem{CZolvDlg::ID_BATCH_IMPORT, "批量导入QQ号(&Q)"},
    MenuItem{0, nullptr},
    MenuItem{CZolvDlg::ID_VISIT_SPACE, "访问空间(&Z)"},
    MenuItem{CZolvDlg::ID_DELETE_ITEM, "删除(&D)"},
};
constexpr std::array kTrayMenu{
    MenuItem{CZolvDlg::ID_SHOW_WINDOW, "显示窗口(&S)"}, MenuItem{CZolvDlg::IDC_REFRESH, "刷新(&R)"},
    MenuItem{CZolvDlg::IDC_SETTING, "设置(&T)"},        MenuItem{0, nullptr},
    MenuItem{CZolvDlg::ID_APP_EXIT, "退出(&X)"},
};
constexpr const char* kAboutMenuText = "关于(&A)...";
// The tray menu's pause, before "设置(&T)".
constexpr std::array kSnoozeMenu{
    MenuItem{CZolvDlg::ID_SNOOZE_30M, "30 分钟"},
    MenuItem{CZolvDlg::ID_SNOOZE_1H, "1 小时"},
    MenuItem{CZolvDlg::ID_SNOOZE_MORNING, "到明天早上 (08:00)"},
};
constexpr const char* kSnoozeMenuText = "暂停提醒";
constexpr const char* kResumeText = "恢复提醒";
constexpr int kMorningMinute = 8 * 60;
constexpr std::int64_t kMinuteMs = 60'000;

// Image list 0, by image index kind * 2 + state.
constexpr std::array kListIcons{IDI_QQ_OFFLINE,    IDI_QQ_ONLINE,       IDI_TAOBAO_OFFLINE,
                                IDI_TAOBAO_ONLINE, IDI_ALIBABA_OFFLINE, IDI_ALIBABA_ONLINE};
// Image list 1, by kind.
constexpr std::array kKindIcons{IDI_QQ_ONLINE, IDI_TAOBAO_ONLINE, IDI_ALIBABA_ONLINE};
constexpr std::array kKindTexts{"QQ号", "淘宝账号", "阿里巴巴贸易通"};

struct Column {
    const char* header;
    int width;
};
constexpr std::array kColumns{Column{"账号", 100}, Column{"是否在线", 100}, Column{"昵称", 95}};

void AddMenuItems(QMenu* menu, const MenuItem* items, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (items[i].id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(items[i].text));
        action->setData(items[i].id);
        action->setObjectName(QStringLiteral("cmd%1").arg(items[i].id));
    }
}

template <typename W>
W* Place(W* widget, const char* name, int id, QRect geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty("controlId", id);
    widget->setGeometry(geometry);
    return widget;
}

// The user's session bus where the session announces one (its address, or
// the bus socket in the runtime directory). Without either the bus is not
// looked for, so that no bus daemon gets launched on the program's behalf.
std::optional<QDBusConnection> SessionBusIfAny()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtimeDir.isEmpty() || !QFileInfo::exists(runtimeDir + QStringLiteral("/bus"))))
        return std::nullopt;
    return QDBusConnection::sessionBus();
}

} // namespace

bool AutoRefreshFromEnvironment() { return qEnvironmentVariable("LUMIQ_AUTO_REFRESH") == QLatin1String("1"); }

CZolvDlg::CZolvDlg(Options options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)), m_pathDataDir(m_options.dataDir)
{
    m_pStore = std::make_unique<ContactStore>(m_pathDataDir);
    m_pPrompts = std::make_unique<QtContactPrompts>(this);
    m_pShell = m_options.shell ? m_options.shell : &SystemShellOpener();
    if (m_options.preferences) {
        m_pPreferences = m_options.preferences;
    } else {
        m_pOwnPreferences = std::make_unique<PreferenceStore>(m_options.appName);
        m_pPreferences = m_pOwnPreferences.get();
    }
    // The add and batch-import requests run off the UI thread; closing the
    // window cancels the one in flight.
    m_pRequests = std::make_unique<RequestRunner>(this);
    IAccountService* accounts = m_options.accounts;
    if (!accounts) {
        m_pOwnAccounts = std::make_unique<NetworkAccountService>(m_options.endpoints, m_pathDataDir,
                                                                 &m_pRequests->AbortFlag());
        accounts = m_pOwnAccounts.get();
    }
    m_pOffThreadAccounts = std::make_unique<OffThreadAccountService>(*accounts, *m_pRequests);
    m_pCommands = std::make_unique<ContactCommands>(m_model, *m_pStore, *m_pPrompts, *m_pOffThreadAccounts,
                                                    QtContactPrompts::CaptionFromFileName(m_options.appName));
    m_pCommands->SetAbortFlag(&m_pRequests->AbortFlag());

    // Initialisation, in the window's order.
    setWindowTitle(QString::fromLatin1(kCaption));
    setFont(DialogFont());
    setFixedSize(DialogSize(287, 266));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    CreateControls();
    setWindowIcon(LoadIconResource(IDI_MAINFRAME));
    m_editAccount->SetPromptText(GbkFromQString(QStringLiteral("<请输入账号>")));
    m_editAccount->SetPromptColor(QColor(128, 128, 128));
    InitKindBox();
    InitContactList();
    ResetBanner();
    m_model.SetObserver(this);
    m_pStore->LoadContactStore(m_model);

    m_pDispatcher = new QtUiDispatcher(this);
    IRefreshView& view = *this;
    IReminderSink& reminders = *this;
    m_pWorker = std::make_unique<RefreshWorker>(m_model, *m_pDispatcher, view, reminders, *m_pPreferences,
                                                m_options.endpoints);
    if (!m_pathDataDir.empty()) {
        m_pHistory = std::make_unique<HistoryRecording>(
            m_pathDataDir / "history.sqlite3", HistoryRecording::Clock(),
            [](const std::string& what) { std::fprintf(stderr, "lumiq: %s\n", what.c_str()); });
        m_pWorker->SetHistorySink(m_pHistory.get());
        m_status.SetLastOnlineLookup([history = m_pHistory.get()](int kind, const std::string& account) {
            return history->LastOnlineOf(kind, account);
        });
    }
    StartReminderRules();
    OnRefresh();
    if (m_options.autoRefresh) {
        m_btnAuto->SetCheck(1);
        OnCommand(IDC_AUTO);
    }

    m_pTray = std::make_unique<CSimpleTray>();
    m_pTray->SetIcon(windowIcon());
    ShowTrayCount();
    m_pTray->ShowIcon();
    if (QSystemTrayIcon* icon = m_pTray->TrayIcon()) {
        // The right button's menu is the icon's context menu; the left click
        // arrives as the activation.
        icon->setContextMenu(CreatePopupMenu(kPopupTray, this));
        connect(icon, &QSystemTrayIcon::activated, this, &CZolvDlg::OnTrayActivated);
    }

    m_bWayland = m_options.wayland.value_or(IsWaylandSession());
    CRemind::Options remindOptions;
    remindOptions.shell = m_pShell;
    remindOptions.sound = m_options.sound;
    remindOptions.claimPosition = !m_bWayland;
    m_pRemind = new CRemind(this, remindOptions);
    g_pRemind = m_pRemind;
    NotificationReminder::Options notifyOptions{m_pShell, m_options.sound, {}};
    notifyOptions.fallback = [this](const Reminder& reminder) {
        if (!m_bClosing && m_pRemind)
            m_pRemind->ShowReminder(reminder);
    };
    // Without a session bus D-Bus is not touched at all: the window serves.
    if (std::optional<QDBusConnection> bus = m_options.notificationBus ? m_options.notificationBus : SessionBusIfAny())
        m_pNotifications = std::make_unique<NotificationReminder>(*bus, std::move(notifyOptions));

    InitButtonSkins();
    ConnectCommands();
    qApp->installEventFilter(this);
    m_editAccount->setFocus();
}

CZolvDlg::~CZolvDlg()
{
    qApp->removeEventFilter(this);
    TearDown();
    m_model.SetObserver(nullptr);
    // The controls outlive this part of the object and still send signals
    // (focus changes, row removals) while they are destroyed.
    m_listContacts->viewport()->removeEventFilter(this);
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

// The contacts' own rules: read from the history database off the UI
// thread; the list shows their markers once they are in.
void CZolvDlg::StartReminderRules()
{
    m_pRules = std::make_unique<ReminderRuleBook>(
        m_pathDataDir.empty() ? std::filesystem::path() : m_pathDataDir / "history.sqlite3", ReminderRuleBook::Clock(),
        [](const std::string& what) { std::fprintf(stderr, "lumiq: %s\n", what.c_str()); });
    m_pPolicy = std::make_unique<ReminderPolicy>(*m_pPreferences, m_pRules.get());
    m_pWorker->SetReminderPolicy(m_pPolicy.get());
    m_status.SetReminderLookups([this](int kind, const std::string& account) { return RuleOf(kind, account); },
                                [this] { return SnoozedUntil(); });
    m_pRules->Start([this] { QMetaObject::invokeMethod(this, &CZolvDlg::OnRulesLoaded, Qt::QueuedConnection); });
}

void CZolvDlg::CreateControls()
{
    // Template order, which is also the tab order.
    m_editAccount = Place(new CPromptEdit(this), "editAccount", IDC_ACCOUNT, DialogRect(86, 45, 130, 13));
    m_btnAdd = Place(new QPushButton(QStringLiteral("增加(&A)"), this), "btnAdd", IDC_ADD, DialogRect(222, 43, 60, 18));
    m_btnAdd->setDefault(true);
    m_listContacts = Place(new QTableWidget(0, static_cast<int>(kColumns.size()), this), "listContacts", IDC_LIST,
                           DialogRect(6, 67, 210, 171));
    m_btnDelete = Place(new QPushButton(QStringLiteral("删除(&D)"), this), "btnDelete", IDC_DELETE,
                        DialogRect(222, 69, 60, 18));
    m_btnRefresh = Place(new CSkinButton(QStringLiteral("刷新 F5"), this), "btnRefresh", IDC_REFRESH,
                         DialogRect(222, 102, 60, 36));
    m_btnChat = Place(new CSkinButton(this), "btnChat", IDC_CHAT, DialogRect(222, 190, 60, 18));
    m_staticStatus = Place(new CLinkStatus(this), "staticStatus", IDC_STATUS, DialogRect(146, 249, 132, 8));
    // Four dialog units wider than the template's 74, taken from the gap to
    // the account box, so that the longest kind name fits.
    m_comboKind = Place(new KindComboBox(this), "comboKind", IDC_KIND, DialogRect(6, 45, 78, 13));
    m_btnAuto = Place(new CSkinButton(QStringLiteral("自动刷新"), this), "btnAuto", IDC_AUTO,
                      DialogRect(222, 147, 60, 29));
    m_btnAuto->SetCheckBox(true);
    m_btnSetting = Place(new CSkinButton(QStringLiteral("设置"), this), "btnSetting", IDC_SETTING,
                         DialogRect(222, 212, 60, 28));
    m_staticTopBanner = Place(new QLabel(this), "staticTopBanner", 0, DialogRect(0, 0, 287, 37));
    m_staticTopBanner->setPixmap(LoadPixmapResource(IDB_TOP_BANNER, devicePixelRatioF()));
    m_staticBanner = Place(new QLabel(this), "staticBanner", IDC_BANNER, DialogRect(0, 243, 287, 23));

    // The pictures lie under everything; the status label is drawn over the
    // bottom banner with a transparent background.
    m_staticBanner->lower();
    m_staticTopBanner->lower();
    for (QPushButton* button :
         std::initializer_list<QPushButton*>{m_btnAdd, m_btnDelete, m_btnRefresh, m_btnChat, m_btnAuto, m_btnSetting})
        button->setAutoDefault(false);
}

void CZolvDlg::InitKindBox()
{
    m_comboKind->setIconSize(QSize(16, 16));
    for (std::size_t kind = 0; kind < kKindTexts.size(); ++kind)
        m_comboKind->addItem(LoadIconResource(kKindIcons[kind]), QString::fromUtf8(kKindTexts[kind]));
    m_comboKind->setCurrentIndex(KIND_QQ);
}

void CZolvDlg::InitContactList()
{
    QTableWidget* list = m_listContacts;
    QStringList headers;
    for (const Column& column : kColumns)
        headers << QString::fromUtf8(column.header);
    list->setHorizontalHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(kColumns.size()); ++i)
        list->setColumnWidth(i, kColumns[i].width);

    QHeaderView* header = list->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsMovable(true);    // columns can be dragged into another order
    header->setSectionsClickable(false); // a header click never sorts or selects
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    list->verticalHeader()->setVisible(false);
    list->verticalHeader()->setDefaultSectionSize(18);
    list->setSortingEnabled(false);
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setTabKeyNavigation(false); // Tab moves on to the next control, not the next cell
    list->setWordWrap(false);
    list->setIconSize(QSize(16, 16));
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->viewport()->installEventFilter(this);
}

void CZolvDlg::InitButtonSkins()
{
    const QColor transparent(192, 192, 192);
    m_btnSetting->SetButtonBitmaps(IDB_SETTING_HOVER, transparent, IDB_SETTING_NORMAL, transparent);
    m_btnSetting->SetTransparent();
    m_btnSetting->SetButtonTooltip(QStringLiteral("系统设置"));

    m_btnAuto->SetButtonBitmaps(IDB_AUTO_HOVER, transparent, IDB_AUTO_NORMAL, transparent);
    m_btnAuto->SetTransparent();
    m_btnAuto->SetButtonTooltip(QStringLiteral("开启自动刷新，可监视好友的上线下线"));

    m_btnChat->SetButtonBitmaps(IDB_CHAT_HOVER, transparent, IDB_CHAT_NORMAL, transparent);
    m_btnChat->SetTransparent();
    m_btnChat->SetButtonTooltip(QStringLiteral("选中QQ好友，与他/她交谈"));
    m_btnChat->SetButtonCursor(IDC_HAND);

    m_btnRefresh->SetButtonIcons(IDI_REFRESH_HOVER, IDI_REFRESH_NORMAL);
    m_btnRefresh->SetButtonTooltip(QStringLiteral("刷新查看好友是否在线"));
    m_btnRefresh->SetFocusFrameWhenFlat(true);

    // What a screen reader announces: the visible words, or for the
    // picture buttons their tooltips.
    const std::pair<QWidget*, QString> names[] = {
        {m_comboKind, QStringLiteral("账号类型")},   {m_editAccount, QStringLiteral("账号")},
        {m_btnAdd, QStringLiteral("增加")},          {m_listContacts, QStringLiteral("好友列表")},
        {m_btnDelete, QStringLiteral("删除")},       {m_btnRefresh, m_btnRefresh->TooltipText()},
        {m_btnChat, m_btnChat->TooltipText()},       {m_btnAuto, m_btnAuto->TooltipText()},
        {m_btnSetting, m_btnSetting->TooltipText()}, {m_staticStatus, QStringLiteral("状态")},
    };
    for (const auto& [control, name] : names)
        control->setAccessibleName(name);
}

void CZolvDlg::ConnectCommands()
{
    const std::pair<QAbstractButton*, int> buttons[] = {
        {m_btnAdd, IDC_ADD},   {m_btnDelete, IDC_DELETE}, {m_btnRefresh, IDC_REFRESH},
        {m_btnChat, IDC_CHAT}, {m_btnAuto, IDC_AUTO},     {m_btnSetting, IDC_SETTING},
    };
    for (const auto& [button, id] : buttons)
        connect(button, &QAbstractButton::clicked, this, [this, id = id] { OnCommand(id); });

    connect(m_editAccount, &CPromptEdit::focusLost, this, &CZolvDlg::OnAccountFocusLost);
    connect(m_listContacts, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ShowPopupMenu(kPopupList, m_listContacts->viewport()->mapToGlobal(pos), false);
    });
    connect(m_listContacts, &QTableWidget::pressed, this, [this](const QModelIndex& index) {
        if (!(m_lastPressModifiers & Qt::ShiftModifier))
            OnListSelectionMoved(index.row());
    });
    connect(
        m_listContacts->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex& current) {
            if (!((m_bInListPress ? m_lastPressModifiers : QGuiApplication::keyboardModifiers()) & Qt::ShiftModifier))
                OnListSelectionMoved(current.isValid() ? current.row() : -1);
        });
}

// The selection mark: the row the latest selection click or move started
// from; a shift-extension keeps it where it was.
void CZolvDlg::OnListSelectionMoved(int row)
{
    if (m_bSyncingRows)
        return;
    m_model.SetSelectedRow(row);
}

// --- the command table -------------------------------------------------------

void CZolvDlg::OnCommand(int id)
{
    // While a command waits for a request, only the close request is taken
    // (the tray menu is outside the window's held input).
    if (m_bClosing || (IsRequestRunning() && id != ID_APP_EXIT))
        return;
    switch (id) {
    case IDC_ADD:
        OnAdd();
        break;
    case IDC_DELETE:
    case ID_DELETE_ITEM:
        OnDelete();
        break;
    case ID_RENAME:
        OnRename();
        break;
    case ID_REMIND_RULE:
        OnRemindRule();
        break;
    case ID_SNOOZE_30M:
        Snooze(m_pPolicy->Now() + 30 * kMinuteMs);
        break;
    case ID_SNOOZE_1H:
        Snooze(m_pPolicy->Now() + 60 * kMinuteMs);
        break;
    case ID_SNOOZE_MORNING:
        Snooze(NextLocalTimeOfDay(m_pPolicy->Now(), kMorningMinute));
        break;
    case ID_RESUME_REMINDERS:
        Snooze(std::nullopt);
        break;
    case ID_EXPORT:
        OnExport();
        break;
    case ID_IMPORT:
        OnImport();
        break;
    case ID_BATCH_IMPORT:
        OnBatchImport();
        break;
    case IDC_CHAT:
        OnChat();
        break;
    case ID_VISIT_SPACE:
        OnVisitSpace();
        break;
    case ID_HISTORY:
        OnHistory();
        break;
    case IDC_REFRESH:
        OnRefresh();
        break;
    case IDC_AUTO:
        OnAutoRefresh();
        break;
    case IDC_SETTING:
        OnSetting();
        break;
    case ID_SHOW_WINDOW:
        OnShowWindow();
        break;
    case ID_APP_EXIT:
        close();
        break;
    case IDM_ABOUTBOX:
        OnAbout();
        break;
    default:
        break;
    }
}

void CZolvDlg::OnAdd()
{
    const AddResult result = m_pCommands->AddAccount(m_comboKind->currentIndex(), m_editAccount->GetTextGbk());
    if (m_bClosing)
        return;
    if (result.setAccountBox)
        m_editAccount->SetTextGbk(result.accountBoxText);
    if (result.focusAccountBox)
        m_editAccount->setFocus();
}

void CZolvDlg::OnAccountFocusLost()
{
    // The prompting box shows its prompt again when it is left empty.
    if (ContactCommands::AccountBoxNeedsPrompt(m_editAccount->GetTextGbk()))
        m_editAccount->ShowPrompt();
}

void CZolvDlg::OnDelete() { m_pCommands->DeleteSelected(); }
void CZolvDlg::OnRename() { m_pCommands->RenameSelected(); }
void CZolvDlg::OnExport() { m_pCommands->ExportList(); }
void CZolvDlg::OnImport() { m_pCommands->ImportList(); }
void CZolvDlg::OnBatchImport()
{
    QtBatchProgress progress(this);
    m_pCommands->BatchImportQq(&progress);
}

const CancelFlag& CZolvDlg::RequestAbortFlag() const { return m_pRequests->AbortFlag(); }

bool CZolvDlg::IsRequestRunning() const { return m_pRequests && m_pRequests->IsBusy(); }

void CZolvDlg::OnRefresh()
{
    if (!m_bClosing && m_pWorker)
        m_pWorker->OnRefresh();
}

void CZolvDlg::OnAutoRefresh() { m_pWorker->OnAutoRefreshClicked(m_btnAuto->GetCheck() == 1); }

void CZolvDlg::OnSetting()
{
    // The worker reads the preferences at each use: nothing to tell it.
    CSetting dialog(*m_pPreferences, this);
    dialog.OfferNotifications(IsNotificationServiceAvailable(), m_bWayland);
    dialog.exec();
}

void CZolvDlg::OnAbout()
{
    CAboutDlg about(this, m_pShell);
    about.exec();
}

void CZolvDlg::Warn(const char* utf8Text)
{
    m_pPrompts->ShowMessage({GbkFromQString(QString::fromUtf8(utf8Text)), GbkFromQString(QStringLiteral("提示")),
                             PromptIcon::Warning, PromptButtons::Ok});
}

void CZolvDlg::OnChat()
{
    const int row = m_model.GetSelectedRow();
    if (row == -1) {
        Warn("请选择要交谈的QQ号");
        return;
    }
    // An unknown kind gives an empty address; the shell is still asked.
    m_pShell->OpenAddress(GetChatUrl(m_options.endpoints, m_model.GetRowKind(row), m_model.GetRowAccount(row)));
}

void CZolvDlg::OnVisitSpace()
{
    const int row = m_model.GetSelectedRow();
    if (row == -1) {
        Warn("请左侧列表选择要访问空间的QQ号");
        return;
    }
    if (m_model.GetRowKind(row) == KIND_QQ)
        m_pShell->OpenAddress(GetSpaceUrl(m_options.endpoints, m_model.GetRowAccount(row)));
}

void CZolvDlg::OnHistory()
{
    const int row = m_model.GetSelectedRow();
    if (row < 0 || row >= m_model.RowCount() || m_pathDataDir.empty())
        return;
    HistoryDialog::Contact contact{m_model.GetRowKind(row), m_model.GetRowAccount(row), m_model.GetRowNickname(row),
                                   m_model.GetRowState(row) == 1};
    auto* dialog = new HistoryDialog(std::move(contact), m_pathDataDir / "history.sqlite3", *m_pPrompts,
                                     HistoryRecording::SystemNow(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFont(DialogFont());
    dialog->show();
}

// --- menus -------------------------------------------------------------------

QMenu* CZolvDlg::CreatePopupMenu(int popup, QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    menu->setFont(DialogFont());
    if (popup == kPopupTray) {
        menu->setObjectName(QStringLiteral("menuTray"));
        AddMenuItems(menu, kTrayMenu.data(), kTrayMenu.size());
        menu->setDefaultAction(menu->actions().constFirst()); // "显示窗口(&S)", drawn bold
        AddSnoozeItems(menu);
    } else {
        menu->setObjectName(QStringLiteral("menuList"));
        AddMenuItems(menu, kListMenu.data(), kListMenu.size());
    }
    auto* self = const_cast<CZolvDlg*>(this);
    connect(menu, &QMenu::triggered, self, [self](QAction* action) {
        if (action->data().isValid())
            self->OnCommand(action->data().toInt());
    });
    return menu;
}

// "暂停提醒" with its durations and "恢复提醒", before "设置(&T)"; the
// latter is there only while reminders are paused.
void CZolvDlg::AddSnoozeItems(QMenu* menu) const
{
    QAction* settings = menu->findChild<QAction*>(QStringLiteral("cmd%1").arg(IDC_SETTING));
    auto* snooze = new QMenu(QString::fromUtf8(kSnoozeMenuText), menu);
    snooze->setObjectName(QStringLiteral("menuSnooze"));
    AddMenuItems(snooze, kSnoozeMenu.data(), kSnoozeMenu.size());
    menu->insertMenu(settings, snooze);
    auto* resume = new QAction(QString::fromUtf8(kResumeText), menu);
    resume->setData(static_cast<int>(ID_RESUME_REMINDERS));
    resume->setObjectName(QStringLiteral("cmd%1").arg(ID_RESUME_REMINDERS));
    menu->insertAction(settings, resume);
    UpdateSnoozeMenu(menu);
    connect(menu, &QMenu::aboutToShow, menu, [this, menu] { UpdateSnoozeMenu(menu); });
}

void CZolvDlg::UpdateSnoozeMenu(QMenu* menu) const
{
    if (QAction* resume = menu->findChild<QAction*>(QStringLiteral("cmd%1").arg(ID_RESUME_REMINDERS)))
        resume->setVisible(SnoozedUntil().has_value());
}

void CZolvDlg::ShowPopupMenu(int popup, const QPoint& globalPos, bool withAbout)
{
    QMenu* menu = CreatePopupMenu(popup, this);
    if (withAbout) {
        // Linux window managers give a program no system menu of its own, so
        // the About entry sits at the end of the window body's menu.
        menu->addSeparator();
        QAction* about = menu->addAction(QString::fromUtf8(kAboutMenuText));
        about->setData(static_cast<int>(IDM_ABOUTBOX));
        about->setObjectName(QStringLiteral("cmd%1").arg(IDM_ABOUTBOX));
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// --- showing and hiding ------------------------------------------------------

bool CZolvDlg::TrayHostRuns() const
{
    return m_options.trayAvailable ? m_options.trayAvailable() : CSimpleTray::IsTrayAvailable();
}

// Neither hidden to the tray nor minimised.
bool CZolvDlg::IsShownOnScreen() const { return isVisible() && !isMinimized(); }

void CZolvDlg::HideToTray()
{
    if (!TrayHostRuns()) {
        showMinimized();
        return;
    }
    // Only hidden, never iconified on the way: the window manager answers
    // an iconify request late, and its state change would then hide again
    // a window that has been restored in the meantime.
    HideKeepingPlace();
}

void CZolvDlg::HideKeepingPlace()
{
    if (!isVisible())
        return;
    m_restorePos = pos();
    hide();
}

// Back in its normal size where it was; left alone, the dialog would be
// centred anew, away from where the window manager first put it.
void CZolvDlg::RestoreFromTray(bool bringToFront)
{
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (m_restorePos)
        move(*m_restorePos);
    show();
    if (bringToFront) {
        raise();
        activateWindow();
    }
}

void CZolvDlg::ShowFromOtherInstance(const QString& activationToken)
{
    // The later copy's launch token lets the desktop give this window the focus.
    ActivationToken token(windowHandle(), activationToken);
    RestoreFromTray(true);
}

void CZolvDlg::OnShowWindow()
{
    // The restore activates the window, as a restore does on every desktop.
    if (IsShownOnScreen())
        HideToTray();
    else
        RestoreFromTray(true);
}

void CZolvDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The left click toggles; the menu is the tray's context menu.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (IsShownOnScreen())
        HideToTray();
    else
        RestoreFromTray(true);
}

void CZolvDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Minimised means: only the notification-area icon remains. Hidden once
    // the change has run its course (showMinimized shows the window after it).
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QMetaObject::invokeMethod(this, &CZolvDlg::HideIfMinimized, Qt::QueuedConnection);
}

void CZolvDlg::HideIfMinimized()
{
    if ((windowState() & Qt::WindowMinimized) && TrayHostRuns())
        HideKeepingPlace();
}

// --- keys, mouse -------------------------------------------------------------

// The main window's controls, and the kind box's open list, which is a
// window of its own. Menus and other dialogs keep their keys.
bool CZolvDlg::IsOwnKeyTarget(QWidget* receiver) const
{
    for (QWidget* w = receiver; w; w = w->parentWidget()) {
        if (w == this)
            return true;
        if (w->isWindow() && w->parentWidget() != m_comboKind)
            return false;
    }
    return false;
}

bool CZolvDlg::OnKeyDown(QWidget* receiver, QKeyEvent* key)
{
    m_bInListPress = false;
    if (!m_keyPresses.IsNewPress(receiver, *key))
        return false;
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier &&
        (receiver == m_listContacts || receiver == m_listContacts->viewport())) {
        OnCommand(IDC_DELETE); // asks first, as the button does
        return true;
    }
    const KeyOutcome outcome = HandleMainWindowKeyDown(*m_pWorker, key->key() == Qt::Key_F5,
                                                       key->key() == Qt::Key_Escape);
    if (outcome != KeyOutcome::Hide)
        return false;
    m_comboKind->hidePopup();
    HideToTray();
    return true;
}

bool CZolvDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        IsOwnKeyTarget(static_cast<QWidget*>(watched)) && !m_bClosing)
        return OnKeyDown(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
    if (watched == m_listContacts->viewport() && event->type() == QEvent::MouseButtonPress) {
        // The view moves its current row inside the press: remember whether
        // this press extends the selection (Shift) or starts a new one.
        m_lastPressModifiers = static_cast<QMouseEvent*>(event)->modifiers();
        m_bInListPress = true;
        const bool handled = QDialog::eventFilter(watched, event);
        return handled;
    }
    if (watched == m_listContacts->viewport() && event->type() == QEvent::MouseButtonRelease)
        m_bInListPress = false;
    if (watched == m_listContacts->viewport() && event->type() == QEvent::ToolTip && m_pHistory)
        return ShowLastSeenTip(static_cast<QHelpEvent*>(event));
    if (watched == m_listContacts->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // Anywhere in the list, also below the last row: the selection mark.
        OnCommand(IDC_CHAT);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The row's last time seen online and its time online today, from memory
// (never the database).
bool CZolvDlg::ShowLastSeenTip(QHelpEvent* event)
{
    const int row = m_listContacts->rowAt(event->pos().y());
    if (row < 0 || row >= m_model.RowCount()) {
        QToolTip::hideText();
        return true;
    }
    const std::optional<std::int64_t> last = m_pHistory->LastOnlineOf(m_model.GetRowKind(row),
                                                                      m_model.GetRowAccount(row));
    const std::int64_t now = HistoryRecording::SystemNow();
    std::string text = LastSeenText(last, m_model.GetRowState(row) == 1, now);
    if (std::optional<std::int64_t> today = m_pHistory->OnlineTodayMs(m_model.GetRowKind(row),
                                                                      m_model.GetRowAccount(row), now))
        text += '\n' + OnlineTodayText(*today);
    const ReminderRule rule = RuleOf(m_model.GetRowKind(row), m_model.GetRowAccount(row));
    if (!rule.IsDefault())
        text += "\n" + RuleDescription(rule);
    QToolTip::showText(event->globalPos(), QString::fromStdString(text), m_listContacts->viewport());
    return true;
}

void CZolvDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape never closes the main window (the filter hides it first).
    if (event->key() == Qt::Key_Escape) {
        HideToTray();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CZolvDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Dragging by the body moves the window, as its title bar would.
        if (windowHandle() && windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
        m_bDragging = true;
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void CZolvDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

// The window's own surface: no control, or a picture or text label. Buttons
// pass their right-button clicks on to the window, but they are no body.
bool CZolvDlg::IsBody(const QPoint& pos) const
{
    QWidget* child = childAt(pos);
    return !child || qobject_cast<QLabel*>(child);
}

void CZolvDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bDragging = false;
    if (event->button() == Qt::RightButton && IsBody(event->position().toPoint()))
        ShowPopupMenu(kPopupList, event->globalPosition().toPoint(), true);
    QDialog::mouseReleaseEvent(event);
}

// --- closing -----------------------------------------------------------------

void CZolvDlg::TearDown()
{
    if (m_bClosing)
        return;
    m_bClosing = true;
    // A command waiting for a request ends at once, without a message.
    m_pRequests->Abort();
    // The reminder window goes first; from now on no task reaches a window.
    delete m_pRemind.data();
    if (m_pDispatcher)
        m_pDispatcher->Shutdown();
    if (m_pWorker) {
        m_pWorker->Shutdown();
        m_pWorker.reset(); // its probe is cancelled: this returns promptly
    }
    m_status.SetLastOnlineLookup({}); // the history goes before the tracker
    m_status.SetReminderLookups({}, {});
    if (m_pTray)
        m_pTray->HideIcon();
}

void CZolvDlg::closeEvent(QCloseEvent* event)
{
    TearDown();
    event->accept();
    // Ends the modal run also when the window is hidden in the tray.
    done(QDialog::Rejected);
}

void CZolvDlg::reject() { close(); }

// --- the list view follows the model -----------------------------------------

// Image list 0, loaded at its first use and kept: loading an icon reads and
// decodes its file, and rows showing one icon share it and its scaled pixmaps.
QIcon CZolvDlg::ListIcon(int image, bool ownRule)
{
    if (m_listIcons.empty()) {
        for (int id : kListIcons)
            m_listIcons.push_back(LoadIconResource(id));
    }
    if (image < 0 || image >= static_cast<int>(m_listIcons.size()))
        return QIcon();
    if (!ownRule)
        return m_listIcons[static_cast<std::size_t>(image)];
    if (m_markedIcons.empty()) {
        for (const QIcon& icon : m_listIcons)
            m_markedIcons.push_back(WithRuleMarker(icon));
    }
    return m_markedIcons[static_cast<std::size_t>(image)];
}

void CZolvDlg::FillRow(int row)
{
    const QString texts[] = {QStringFromGbk(m_model.GetRowAccount(row)), QStringFromGbk(m_model.GetRowStatusText(row)),
                             QStringFromGbk(m_model.GetRowNickname(row))};
    for (int column = 0; column < 3; ++column) {
        QTableWidgetItem* item = m_listContacts->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            m_listContacts->setItem(row, column, item);
        }
        item->setText(texts[column]);
    }
    QTableWidgetItem* main = m_listContacts->item(row, 0);
    const bool ownRule = !RuleOf(m_model.GetRowKind(row), m_model.GetRowAccount(row)).IsDefault();
    main->setIcon(ListIcon(m_model.GetRowImage(row), ownRule));
    main->setData(Qt::UserRole, m_model.GetRowItemData(row));
}

void CZolvDlg::OnRowsInserted(int first, int count)
{
    m_bSyncingRows = true;
    for (int row = first; row < first + count; ++row) {
        m_listContacts->insertRow(row);
        FillRow(row);
    }
    m_bSyncingRows = false;
    // Rows added by a command (add, import, batch import) are shown even
    // where the list scrolls; the stored list loads before the window shows
    // and keeps its top row in view.
    if (isVisible()) {
        m_listContacts->doItemsLayout(); // the scroll range must include the new rows first
        m_listContacts->scrollToItem(m_listContacts->item(first + count - 1, 0));
    }
    m_listContacts->viewport()->repaint(); // the new row shows during a long command
    UpdateTrayTooltip();
    emit ContactCountChanged();
}

void CZolvDlg::OnRowsRemoved(int first, int count)
{
    m_bSyncingRows = true;
    for (int i = 0; i < count; ++i)
        m_listContacts->removeRow(first);
    m_bSyncingRows = false;
    UpdateTrayTooltip();
    emit ContactCountChanged();
}

void CZolvDlg::OnRowChanged(int row)
{
    if (row >= 0 && row < m_listContacts->rowCount()) {
        FillRow(row);
        if (m_rowsToRepaint.empty() || m_rowsToRepaint.back() != row)
            m_rowsToRepaint.push_back(row);
    }
}

// --- what a refresh pass does to the window ----------------------------------

void CZolvDlg::ResetBanner() { m_staticBanner->setPixmap(LoadPixmapResource(IDB_BOTTOM_BANNER, devicePixelRatioF())); }

void CZolvDlg::SetStatusText(const std::string& gbkText) { m_staticStatus->SetTextGbk(gbkText); }

void CZolvDlg::InvalidateStatusBand() { update(m_staticBanner->geometry()); }

// Paints the rows changed since the last call, and only those, before the
// worker goes on; the rest of the list is unchanged.
void CZolvDlg::RepaintNow()
{
    QWidget* viewport = m_listContacts->viewport();
    QRegion region;
    for (int row : m_rowsToRepaint) {
        if (row < m_listContacts->rowCount())
            region += QRect(0, m_listContacts->rowViewportPosition(row), viewport->width(),
                            m_listContacts->rowHeight(row));
    }
    m_rowsToRepaint.clear();
    region &= viewport->rect();
    if (!region.isEmpty())
        viewport->repaint(region);
}

bool CZolvDlg::IsAutoRefreshChecked() { return m_btnAuto->GetCheck() == 1; }

void CZolvDlg::OnContactAnswered(ContactId id, int state, bool changed)
{
    m_status.OnContactAnswered(id, state, changed);
}

void CZolvDlg::OnContactChanged(ContactId id, int state, bool reminded)
{
    m_status.OnContactChanged(id, state, reminded);
    UpdateTrayTooltip();
}

void CZolvDlg::OnPassFinished() { m_status.OnPassFinished(); }

bool CZolvDlg::IsPassRunning() const { return m_pWorker && m_pWorker->State() == RefreshWorker::WorkerState::Passing; }

// The count is taken and shown a little later, once for all the changes
// meanwhile: a pass may change a thousand rows one after another, and each
// count walks the whole list.
void CZolvDlg::UpdateTrayTooltip()
{
    if (!m_pTrayCountTimer) {
        m_pTrayCountTimer = new QTimer(this);
        m_pTrayCountTimer->setSingleShot(true);
        m_pTrayCountTimer->setInterval(200);
        connect(m_pTrayCountTimer, &QTimer::timeout, this, &CZolvDlg::ShowTrayCount);
    }
    if (!m_pTrayCountTimer->isActive())
        m_pTrayCountTimer->start();
}

// "Tirvo" and, on a second line, how many of the list are online.
void CZolvDlg::ShowTrayCount()
{
    if (m_pTray && !m_bClosing)
        m_pTray->SetTooltip(GbkFromQString(TrayTooltipText()));
}

// With reminders paused, a third line tells until when.
QString CZolvDlg::TrayTooltipText() const
{
    QString text = QStringLiteral("Tirvo\n") +
                   QString::fromStdString(SummaryText(m_status.OnlineCount(), m_model.RowCount()));
    if (const std::optional<std::int64_t> until = SnoozedUntil()) {
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(*until);
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_pPolicy->Now());
        const QString format = end.date() == now.date() ? QStringLiteral("HH:mm") : QStringLiteral("M月d日 HH:mm");
        text += QStringLiteral(u"\n提醒已暂停，至 ") + end.toString(format);
    }
    return text;
}

void CZolvDlg::Snooze(std::optional<std::int64_t> untilMs)
{
    if (!m_pPolicy || m_bClosing)
        return;
    m_pPolicy->SnoozeUntil(untilMs);
    FollowSnooze();
}

// Shows the pause in the tooltip and wakes up when it ends (again, should a
// timer fire early), to show its end as well.
void CZolvDlg::FollowSnooze()
{
    if (!m_pSnoozeTimer) {
        m_pSnoozeTimer = new QTimer(this);
        m_pSnoozeTimer->setSingleShot(true);
        m_pSnoozeTimer->setTimerType(Qt::PreciseTimer);
        connect(m_pSnoozeTimer, &QTimer::timeout, this, &CZolvDlg::FollowSnooze);
    }
    m_pSnoozeTimer->stop();
    if (const std::optional<std::int64_t> until = SnoozedUntil())
        m_pSnoozeTimer->start(static_cast<int>(std::min<std::int64_t>(*until - m_pPolicy->Now() + 1, INT32_MAX)));
    ShowTrayCount();
}

std::optional<std::int64_t> CZolvDlg::SnoozedUntil() const
{
    return m_pPolicy ? m_pPolicy->SnoozedUntil() : std::nullopt;
}

ReminderRule CZolvDlg::RuleOf(int kind, const std::string& account) const
{
    return m_pRules ? m_pRules->RuleOf(kind, account) : ReminderRule{};
}

void CZolvDlg::SetContactRule(int kind, const std::string& account, const ReminderRule& rule)
{
    if (!m_pRules || m_bClosing)
        return;
    m_pRules->SetRule(kind, account, rule);
    for (int row = 0; row < m_model.RowCount(); ++row) {
        if (m_model.GetRowKind(row) == kind && m_model.GetRowAccount(row) == account)
            FillRow(row);
    }
}

void CZolvDlg::OnRulesLoaded()
{
    if (m_bClosing)
        return;
    for (int row = 0; row < m_model.RowCount(); ++row)
        FillRow(row);
}

// The rows selected in the list, top to bottom; the selection mark when the
// list has no selection of its own.
std::vector<int> CZolvDlg::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_listContacts->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    if (rows.empty() && m_model.GetSelectedRow() >= 0)
        rows.push_back(m_model.GetSelectedRow());
    return rows;
}

void CZolvDlg::OnRemindRule()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        Warn("请选择要设置提醒方式的联系人");
        return;
    }
    struct Contact {
        int kind;
        std::string account;
        ReminderRule rule;
    };
    std::vector<Contact> contacts;
    std::vector<ReminderRule> rules;
    for (int row : rows) {
        const int kind = m_model.GetRowKind(row);
        contacts.push_back({kind, m_model.GetRowAccount(row), RuleOf(kind, m_model.GetRowAccount(row))});
        rules.push_back(contacts.back().rule);
    }
    const QString heading = rows.size() == 1 ? QStringFromGbk(m_model.GetRowAccount(rows[0])) + QStringLiteral(" (") +
                                                   QStringFromGbk(m_model.GetRowNickname(rows[0])) + QStringLiteral(")")
                                             : QStringLiteral(u"已选择 %1 个联系人").arg(rows.size());
    CReminderRuleDlg dialog(heading, rules, this);
    // By kind and account: the rows may move while the dialog is open.
    if (dialog.exec() != QDialog::Accepted || m_bClosing)
        return;
    for (const Contact& contact : contacts)
        SetContactRule(contact.kind, contact.account, dialog.Apply(contact.rule));
}

bool CZolvDlg::IsNotificationServiceAvailable() const
{
    return m_pNotifications && m_pNotifications->IsServiceAvailable();
}

void CZolvDlg::ShowReminder(const Reminder& reminder)
{
    if (m_bClosing)
        return;
    if (ChooseReminderTarget(*m_pPreferences, m_bWayland, IsNotificationServiceAvailable()) ==
        ReminderTarget::NotificationService)
        m_pNotifications->ShowReminder(reminder);
    else if (m_pRemind)
        m_pRemind->ShowReminder(reminder);
}

} // namespace lumiq
