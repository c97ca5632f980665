#pragma once
// The object names the program gives its windows' controls, by which the
// tests find them.

namespace lumiq::test {

// The main window.
constexpr const char* kListContacts = "listContacts";
constexpr const char* kEditAccount = "editAccount";
constexpr const char* kComboKind = "comboKind";
constexpr const char* kBtnAdd = "btnAdd";
constexpr const char* kBtnDelete = "btnDelete";
constexpr const char* kBtnRefresh = "btnRefresh";
constexpr const char* kBtnAuto = "btnAuto";
constexpr const char* kBtnChat = "btnChat";
constexpr const char* kBtnSetting = "btnSetting";
constexpr const char* kStaticStatus = "staticStatus";
constexpr const char* kStaticTopBanner = "staticTopBanner";
// The batch import's progress dialog.
constexpr const char* kBatchProgress = "batchProgress";
// The rename dialog.
constexpr const char* kRenamePrompt = "prompt";
constexpr const char* kRenameNickname = "nickname";
// The OK button of the rename dialog, the About box and the reminder.
constexpr const char* kBtnOk = "ok";
constexpr const char* kBtnCancel = "cancel";
// The About box's version line.
constexpr const char* kStaticVersion = "version";
// The reminder's text.
constexpr const char* kRemindMessage = "message";
// The settings dialog.
constexpr const char* kCheckAutostart = "autostart";
constexpr const char* kComboNumber = "number";
constexpr const char* kComboUnit = "unit";
constexpr const char* kGroupRemind = "remindGroup";
constexpr const char* kCheckRemindOnline = "remindOnline";
constexpr const char* kCheckRemindOffline = "remindOffline";
constexpr const char* kCheckNotify = "notify";
constexpr const char* kCheckMail = "mail";
constexpr const char* kEditMailAddress = "mailAddress";
constexpr const char* kCheckQuiet = "quiet";
constexpr const char* kTimeQuietFrom = "quietFrom";
constexpr const char* kTimeQuietTo = "quietTo";
// A contact's history dialog.
constexpr const char* kHistoryDialog = "historyDialog";
constexpr const char* kHistorySummary = "historySummary";
constexpr const char* kHistoryTimeline = "historyTimeline";
constexpr const char* kHistoryTable = "historyTable";
constexpr const char* kBtnExportCsv = "btnExportCsv";

// The reminder rule dialog.
constexpr const char* kRuleHeading = "heading";
constexpr const char* kComboRuleOnline = "online";
constexpr const char* kComboRuleOffline = "offline";
constexpr const char* kComboRuleSound = "sound";
// The tray menu's pause submenu.
constexpr const char* kMenuSnooze = "menuSnooze";

} // namespace lumiq::test
