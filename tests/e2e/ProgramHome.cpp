#include "ProgramHome.h"

#include <QDir>
#include <QFile>

namespace lumiq::test {

const QByteArray kThreeContactsStore =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<set>\r\n"
    "<item>\r\n<kind>0</kind>\r\n<qqnum>10001</qqnum>\r\n<qqname>wang</qqname>\r\n</item>\r\n"
    "<item>\r\n<kind>1</kind>\r\n<qqnum>tb1</qqnum>\r\n<qqname>tb1</qqname>\r\n</item>\r\n"
    "<item>\r\n<kind>2</kind>\r\n<qqnum>ali1</qqnum>\r\n<qqname>ali1</qqname>\r\n</item>\r\n"
    "</set>\r\n";

namespace {

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

bool ProgramHome::Prepare(const QByteArray& store, const QByteArray& preferences)
{
    if (!m_root.isValid())
        return false;
    const QDir root(m_root.path());
    for (const char* dir : {"bin", "run", "config/Varnek", "data", "home"}) {
        if (!root.mkpath(QString::fromLatin1(dir)))
            return false;
    }
    QFile::setPermissions(Path(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A portable copy: the store lives beside the executable.
    if (!QFile::copy(QStringLiteral(LUMIQ_BINARY_DIR "/app/lumiq"), Executable()) ||
        !WriteFile(Path(QStringLiteral("bin/setting.xml")), store))
        return false;
    return preferences.isEmpty() || WriteFile(Path(QStringLiteral("config/Varnek/lumiq.conf")), preferences);
}

QString ProgramHome::Path(const QString& relative) const { return QDir(m_root.path()).filePath(relative); }

QByteArray ProgramHome::StoreBytes() const
{
    QFile store(Path(QStringLiteral("bin/setting.xml")));
    return store.open(QIODevice::ReadOnly) ? store.readAll() : QByteArray();
}

QProcessEnvironment ProgramHome::Environment(const std::string& servicesUrl, const QString& display) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // No session bus: nothing reaches the desktop the tests run in (its
        // notification area), and no bus is started on the test's display;
        // the icon goes to the display's own notification area, if any.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + Path(QStringLiteral("run/no-bus")));
        // The system's X keyboard library strndup()s a keymap name that is
        // not terminated within its buffer, which ASan's strict string
        // checks report at start-up; the copy itself stays in bounds.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        if (asan.contains(QStringLiteral("strict_string_checks=1")))
            env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":strict_string_checks=0"));
        // Qt's own file dialog, whatever desktop the tests run in.
        for (const char* name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("LUMIQ_SERVICES"), QString::fromStdString(servicesUrl));
    env.insert(QStringLiteral("LUMIQ_AUTO_DISMISS"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("data")));
    env.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
    for (const char* name : {"LUMIQ_QQ_STATUS_URL", "LUMIQ_TAOBAO_STATUS_URL", "LUMIQ_TAOBAO_CHAT_URL",
                             "LUMIQ_ALIBABA_URL", "LUMIQ_QQ_SPACE_URL", "LUMIQ_QQ_FEED_URL", "LUMIQ_AUTO_REFRESH"})
        env.remove(QString::fromLatin1(name));
    return env;
}

std::unique_ptr<QProcess> ProgramHome::Start(const QProcessEnvironment& env,
                                             QProcess::ProcessChannelMode channels) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProgram(Executable());
    process->setProcessChannelMode(channels);
    process->start();
    if (!process->waitForStarted(10000))
        qWarning("lumiq did not start");
    return process;
}

} // namespace lumiq::test
