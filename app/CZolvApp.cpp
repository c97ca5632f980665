#include "app/CZolvApp.h"

#include "app/CZolvDlg.h"
#include "app/CommandServer.h"
#include "app/QtChineseTranslation.h"
#include "app/QtContactPrompts.h"
#include "core/ReminderDecision.h"
#include "monitor/HistoryRecording.h"
#include "monitor/StatusReport.h"
#include "platform/ActivationToken.h"
#include "platform/AppInfo.h"
#include "platform/GbkQString.h"
#include "platform/SingleInstance.h"
#include "res/ResourceTable.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lumiq {
namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (the session ending, kill, Ctrl+C in a
// terminal) become an ordinary close request to the main window, so the
// program ends the same way as through its close box.
void RouteTerminationSignals(QWidget* mainWindow)
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [mainWindow] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        mainWindow->close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

std::string AnswerSnooze(CZolvDlg& dialog, const SnoozeArgument& snooze)
{
    const std::int64_t now = HistoryRecording::SystemNow();
    switch (snooze.kind) {
    case SnoozeArgument::Kind::For:
        dialog.Snooze(now + std::int64_t(snooze.minutes) * 60'000);
        break;
    case SnoozeArgument::Kind::Until:
        dialog.Snooze(NextLocalTimeOfDay(now, snooze.minutes));
        break;
    case SnoozeArgument::Kind::Off:
        dialog.Snooze(std::nullopt);
        break;
    }
    const std::optional<std::int64_t> until = dialog.SnoozedUntil();
    return until ? "reminders paused until " + IsoUtc(*until) + "\n" : std::string("reminders on\n");
}

std::string AnswerRemind(CZolvDlg& dialog, const RemindArgument& remind)
{
    const std::string account = GbkFromQString(QString::fromStdString(remind.account));
    const std::optional<ReminderRule> rule = RuleFromWord(remind.word, dialog.RuleOf(remind.kind, account));
    dialog.SetContactRule(remind.kind, account, rule.value_or(ReminderRule{}));
    const std::string contact = std::to_string(remind.kind) + ':' + remind.account + ' ';
    return contact + RuleDescription(dialog.RuleOf(remind.kind, account)) + "\n";
}

// What command-line calls act on: the main window and its view of the list.
CommandServer::Target CommandTarget(CZolvDlg& dialog)
{
    CommandServer::Target target;
    target.snapshot = [&dialog] { return dialog.Status().Snapshot(dialog.IsPassRunning()); };
    target.refresh = [&dialog] { dialog.OnRefresh(); };
    target.show = [&dialog] { dialog.ShowFromOtherInstance(); };
    target.quit = [&dialog] { dialog.OnCommand(CZolvDlg::ID_APP_EXIT); };
    target.snooze = [&dialog](const SnoozeArgument& snooze) { return AnswerSnooze(dialog, snooze); };
    target.remind = [&dialog](const RemindArgument& remind) { return AnswerRemind(dialog, remind); };
    return target;
}

void RestoreDefaultSignals()
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, SIG_DFL);
}

} // namespace

CZolvApp::CZolvApp() : m_activationToken(LaunchActivationToken()) {}
CZolvApp::~CZolvApp() = default;

int CZolvApp::Run()
{
    m_strAppName = ApplicationName();
    QCoreApplication::setApplicationName(QString::fromStdString(m_strAppName));
    // The desktop entry the session matches the windows and notifications to.
    QGuiApplication::setDesktopFileName(QStringLiteral("lumiq"));
    QApplication::setQuitOnLastWindowClosed(false); // hidden to the tray is still running
    QtChineseTranslation::Install();

    m_pInstance = std::make_unique<SingleInstance>();
    if (!m_pInstance->TryAcquire()) {
        TellAlreadyRunning();
        m_pInstance.reset();
        return 0;
    }

    m_strProgramDir = ProgramDir();
    // The preferences root is the per-user store "Varnek" / application
    // name, opened by the preference store at every use.
    QCoreApplication::setOrganizationName(QStringLiteral("Varnek"));
    return RunMainWindow();
}

void CZolvApp::TellAlreadyRunning()
{
    QtContactPrompts prompts;
    prompts.ShowMessage({GbkFromQString(QString::fromUtf8(kAlreadyRunning)),
                         QtContactPrompts::CaptionFromFileName(m_strAppName), PromptIcon::Warning, PromptButtons::Ok});
    m_pInstance->RequestShow(3000, m_activationToken);
}

int CZolvApp::RunMainWindow()
{
    QApplication::setWindowIcon(LoadIconResource(IDI_MAINFRAME));

    CZolvDlg::Options options;
    options.dataDir = DataDir();
    options.appName = m_strAppName;
    CZolvDlg dialog(std::move(options));
    QObject::connect(m_pInstance.get(), &SingleInstance::ShowRequested, &dialog, &CZolvDlg::ShowFromOtherInstance);
    CommandServer commands(*m_pInstance, CommandTarget(dialog));
    dialog.Status().SetChangeListener([&commands](const StateChange& change) { commands.OnStateChange(change); });
    QObject::connect(&dialog, &CZolvDlg::ContactCountChanged, &commands, &CommandServer::OnListChanged);
    RouteTerminationSignals(&dialog);

    // A modal run of its own: QDialog::exec would end when the window hides
    // to the notification area.
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    loop.exec();
    dialog.Status().SetChangeListener({});
    RestoreDefaultSignals();
    return 0;
}

} // namespace lumiq
