// Renders the settings dialog and a shown reminder to PNGs, with the
// offscreen platform.
//
// usage: desktop_screenshots [folder]   (default docs/screenshots)

#include "app/CSetting.h"
#include "monitor/CRemind.h"
#include "monitor/ReminderText.h"
#include "platform/AutostartEntry.h"
#include "platform/CodePage.h"
#include "platform/GbkQString.h"
#include "platform/IPreferences.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "tests/support/CountingSound.h"
#include "tests/support/MemoryPreferences.h"
#include "tests/support/RecordingShell.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// Shows the window, lets its events run, grabs it and reports the result either way.
bool Save(QWidget& window, const QString& path)
{
    window.show();
    QApplication::processEvents();
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    // The folder is created first; failing to, the saves below report it.
    QDir().mkpath(folder);

    // Preferences are held in memory and the autostart entry lives in a temporary directory,
    // created beforehand for the dialog to find.
    MemoryPreferences prefs;
    QTemporaryDir config;
    AutostartEntry autostart(config.path().toStdString());
    autostart.Create("/usr/bin/lumiq");
    CSetting setting(prefs, autostart, "/usr/bin/lumiq");
    setting.OfferNotifications(true, false); // an X11 desktop with a notification service

    CountingSound sound;
    RecordingShell shell;
    CRemind::Options options;
    options.sound = &sound;
    options.shell = &shell;
    CRemind remind(nullptr, options);
    // The nickname is handed over in GBK, the form BuildReminderText takes here.
    remind.ShowReminder(BuildReminderText("10001", GbkFromQString(QStringLiteral(u"小明")), true),
                        "http://127.0.0.1:9/chat");

    // && stops after a failed first save, so the reminder is then not written.
    const bool ok = Save(setting, folder + "/settings.png") && Save(remind, folder + "/reminder.png");
    return ok ? 0 : 1;
}
