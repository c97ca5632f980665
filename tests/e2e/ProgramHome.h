#pragma once
// A portable copy of the built program in a temporary root of its own:
// bin/ holds the executable and its contact store, beside run/, config/,
// data/ and home/ for the folders the program is pointed at. Nothing of the
// desktop the tests run in reaches the copy.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace lumiq::test {

// One contact of each kind; 10001 has the nickname "wang".
extern const QByteArray kThreeContactsStore;

class ProgramHome {
public:
    // Makes the folders, copies the program into bin/ and writes its store
    // and, when given, its preferences file. False when any of it failed.
    bool Prepare(const QByteArray& store, const QByteArray& preferences = {});

    // A path under the root.
    QString Path(const QString& relative) const;
    QString Executable() const { return Path(QStringLiteral("bin/lumiq")); }
    QByteArray StoreBytes() const;

    // The environment of a run against the services at servicesUrl, on the
    // X display given or, without one, on the offscreen platform.
    QProcessEnvironment Environment(const std::string& servicesUrl, const QString& display = {}) const;
    // Starts the copy; a failed start is reported as a warning (the process
    // is then not running).
    std::unique_ptr<QProcess> Start(const QProcessEnvironment& env,
                                    QProcess::ProcessChannelMode channels = QProcess::SeparateChannels) const;

private:
    QTemporaryDir m_root;
};

} // namespace lumiq::test
