#pragma once
// What one main window needs around it in a test or a benchmark: a data
// folder of its own, preferences in memory, a recording shell and a
// counting sound, and the window's options pointing at them.

#include "app/CZolvDlg.h"
#include "tests/support/CountingSound.h"
#include "tests/support/MemoryPreferences.h"
#include "tests/support/RecordingShell.h"
#include "tests/support/StoreText.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

namespace lumiq::test {

struct MainWindowDesk {
    QTemporaryDir dir;
    MemoryPreferences prefs;
    RecordingShell shell;
    CountingSound sound;

    QString FilePath(const QString& name) const { return dir.filePath(name); }
    // The same, as the program's own paths are given.
    std::filesystem::path NativePath(const QString& name) const;
    // Writes setting.xml: the contacts as the program stores them, or the
    // given bytes. False when the file could not be written.
    bool WriteStore(const std::vector<StoredContact>& contacts);
    bool WriteStoreBytes(const std::string& bytes);
    QByteArray StoreBytes() const;
    // A window on the services at servicesUrl with this folder and these
    // fakes, where the desktop runs a notification area.
    CZolvDlg::Options Options(const std::string& servicesUrl);
};

} // namespace lumiq::test
