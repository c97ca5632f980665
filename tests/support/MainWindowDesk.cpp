/*
 * Gives one test window its own files and fakes. Paths resolve inside the temporary folder, and
 * setting.xml is written and read there directly. Options points a window at that folder, the
 * in-memory preferences, the recording shell and the counting sound. Because the options hold
 * pointers to the desk's members, the desk must outlive the window.
 */
#include "tests/support/MainWindowDesk.h"

#include "core/ServiceEndpoints.h"

#include <QFile>

namespace lumiq::test {

namespace {
const QString kStoreName = QStringLiteral("setting.xml");
}

std::filesystem::path MainWindowDesk::NativePath(const QString& name) const
{
    // Goes through QFile::encodeName so the bytes are the local file-name encoding, the same form
    // the program's own paths take.
    return std::filesystem::path(QFile::encodeName(FilePath(name)).toStdString());
}

bool MainWindowDesk::WriteStore(const std::vector<StoredContact>& contacts)
{
    return WriteStoreBytes(StoreText(contacts));
}

bool MainWindowDesk::WriteStoreBytes(const std::string& bytes)
{
    QFile file(FilePath(kStoreName));
    // True only when every byte is written; a short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

QByteArray MainWindowDesk::StoreBytes() const
{
    QFile file(FilePath(kStoreName));
    // A missing or unreadable file reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CZolvDlg::Options MainWindowDesk::Options(const std::string& servicesUrl)
{
    CZolvDlg::Options options;
    options.dataDir = std::filesystem::path(QFile::encodeName(dir.path()).toStdString());
    options.endpoints = ServiceEndpoints::AllAt(servicesUrl);
    options.preferences = &prefs;
    options.shell = &shell;
    options.sound = &sound;
    options.trayAvailable = [] { return true; };
    return options;
}

} // namespace lumiq::test
