// The QSettings-backed preference store, on a private XDG_CONFIG_HOME.

#include "app/PreferenceStore.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace lumiq;

// Each test starts with no config file, because init removes the organization directory, and every
// store reads and writes inside the private XDG_CONFIG_HOME that initTestCase sets once for the
// whole run.
class PreferenceStoreTest : public QObject {
    Q_OBJECT

private:
    // Stands in for the user's config home for the whole run; QTemporaryDir deletes it when the
    // test object is destroyed.
    QTemporaryDir m_configHome;
    // Builds the path the tests expect the store to use: <config home>/Varnek/<app>.conf, for
    // example <tmp>/Varnek/lumiq-renamed.conf for the default argument replaced by
    // "lumiq-renamed".
    std::filesystem::path ConfFile(const char* app = "lumiq") const
    {
        return std::filesystem::path(m_configHome.path().toStdString()) / "Varnek" / (std::string(app) + ".conf");
    }
    // A hand edit as a person makes it: the whole file rewritten, later
    // than the program's own last write.
    void EditByHand(const std::string& text)
    {
        // The caller must create the parent directory first, since std::ofstream does not create
        // missing directories.
        auto path = ConfFile();
        // When the file exists, its old stamp is the base, so the new stamp is always later than
        // the program's last write; a file that does not exist yet is based on the current time.
        auto before = std::filesystem::exists(path) ? std::filesystem::last_write_time(path)
                                                    : std::filesystem::file_time_type::clock::now();
        {
            // Scoped so the stream is flushed and closed before the stamp is set; a close after
            // last_write_time could move the stamp back to the time of writing.
            std::ofstream out(path, std::ios::trunc);
            out << text;
        }
        // Two seconds keeps the stamps apart even on file systems that store times coarsely, so a
        // reader that compares stamps sees a change.
        std::filesystem::last_write_time(path, before + std::chrono::seconds(2));
    }

private slots:
    void initTestCase()
    {
        // On failure QVERIFY returns at once, so the variable is never pointed at an invalid path.
        QVERIFY(m_configHome.isValid());
        // Before any QSettings exists: it fixes its paths on first use.
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
    }

    // remove_all on a path that does not exist removes nothing and does not throw, so the first
    // test starts the same way as the rest.
    void init() { std::filesystem::remove_all(std::filesystem::path(m_configHome.path().toStdString()) / "Varnek"); }

    void missingStoreReadsTheDefaults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("expected");
        // One row per known preference, named by its key, holding the default expected on an empty
        // store.
        for (const PreferenceKey& pref : kAllPreferences)
            QTest::newRow(pref.name) << QString(pref.name) << pref.defaultValue;
    }
    void missingStoreReadsTheDefaults()
    {
        QFETCH(QString, name);
        QFETCH(int, expected);
        PreferenceStore store("lumiq");
        // Only the preference named by the current row is compared; the others are skipped in this
        // row.
        for (const PreferenceKey& pref : kAllPreferences)
            if (name == pref.name)
                QCOMPARE(store.Read(pref), expected);
        // 300000 ms is five minutes, the same value the refresh interval tests map to the choice
        // "5 minutes".
        QCOMPARE(kPrefTime.defaultValue, 300000);
        QCOMPARE(kPrefOn.defaultValue, 1);
        QCOMPARE(kPrefOff.defaultValue, 1);
    }

    void writtenValuesLandInTheUsersConfigFile()
    {
        PreferenceStore store("lumiq");
        QVERIFY(store.Write(kPrefTime, 60000));
        QVERIFY(store.Write(kPrefOn, 0));
        QVERIFY(store.Write(kPrefOff, 1));
        QCOMPARE(store.Read(kPrefTime), 60000);
        QCOMPARE(store.Read(kPrefOn), 0);
        QCOMPARE(store.Read(kPrefOff), 1);

        // ~/.config/Varnek/lumiq.conf, group "setting".
        QVERIFY(std::filesystem::exists(ConfFile()));
        // Opens the file independently of the store, so the check is made on the bytes on disk
        // rather than on a cached value.
        QSettings file(QString::fromStdString(ConfFile().string()), QSettings::IniFormat);
        QCOMPARE(file.value("setting/time").toInt(), 60000);
        QCOMPARE(file.value("setting/on").toInt(), 0);
        // Proves the store writes into the one "setting" group and into no other group.
        QCOMPARE(file.childGroups(), QStringList{"setting"});
    }

    void anotherApplicationNameStartsFromTheDefaults()
    {
        PreferenceStore store("lumiq");
        QVERIFY(store.Write(kPrefTime, 10000));
        // A different name means a different file, so this store sees an empty file and reads the
        // default, while the first store still reads its own value.
        PreferenceStore renamed("lumiq-renamed");
        QCOMPARE(renamed.Read(kPrefTime), 300000);
        QCOMPARE(store.Read(kPrefTime), 10000);
    }

    void handEditWhileRunningIsSeenByTheNextRead()
    {
        PreferenceStore store("lumiq");
        QVERIFY(store.Write(kPrefOn, 1));
        QVERIFY(store.Write(kPrefTime, 300000));
        QCOMPARE(store.Read(kPrefOn), 1);
        // Same size as before: only the time stamp tells the file changed.
        EditByHand("[setting]\non=0\ntime=300001\n");
        // The content changes but not the size, so the store must notice the later time stamp that
        // EditByHand set.
        QCOMPARE(store.Read(kPrefOn), 0);
        QCOMPARE(store.Read(kPrefTime), 300001);
    }

    void writeFromAnotherThreadIsSeenByTheNextRead()
    {
        PreferenceStore store("lumiq");
        QCOMPARE(store.Read(kPrefTime), 300000);
        std::thread writer([&] { store.Write(kPrefTime, 15000); });
        // join makes the write finish before the read, so a store that caches per thread would
        // fail here.
        writer.join();
        QCOMPARE(store.Read(kPrefTime), 15000);
    }

    void concurrentReadsSeeWholeValues()
    {
        PreferenceStore store("lumiq");
        QVERIFY(store.Write(kPrefTime, 1000));
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; i < 200; ++i)
                store.Write(kPrefTime, i % 2 ? 123456789 : 1000);
            done = true;
        });
        std::set<int> seen;
        // Any value outside the two written ones, such as a default or half of a value, fails the
        // check below; the test does not require that both values are seen.
        while (!done.load())
            seen.insert(store.Read(kPrefTime));
        writer.join();
        for (int value : seen)
            QVERIFY2(value == 1000 || value == 123456789, qPrintable(QString::number(value)));
    }

    void unreadableValuesReadAsTheDefault_data()
    {
        QTest::addColumn<QString>("text");
        // Rows cover values that are not numbers or are empty, the right keys in a foreign group,
        // and bytes that are not INI at all.
        QTest::newRow("not a number") << "[setting]\ntime=soon\non=yes\noff=\n";
        QTest::newRow("other section") << "[other]\ntime=5\non=0\noff=0\n";
        QTest::newRow("garbage") << "\x01\x02 no ini here";
    }
    void unreadableValuesReadAsTheDefault()
    {
        QFETCH(QString, text);
        // init removed the directory, and EditByHand opens the file without creating directories.
        std::filesystem::create_directories(ConfFile().parent_path());
        EditByHand(text.toStdString());
        // Constructed after the file is written, so the first read already parses the bad content.
        PreferenceStore store("lumiq");
        QCOMPARE(store.Read(kPrefTime), 300000);
        QCOMPARE(store.Read(kPrefOn), 1);
        QCOMPARE(store.Read(kPrefOff), 1);
    }

    void storeThatCannotBeOpenedReadsDefaultsAndRefusesWrites()
    {
        // The file's place is taken by a directory.
        std::filesystem::create_directories(ConfFile());
        PreferenceStore store("lumiq");
        QCOMPARE(store.Read(kPrefTime), 300000);
        // A refused write must report failure and must not leave a value in memory, so the next
        // read is still the default.
        QVERIFY(!store.Write(kPrefTime, 5000));
        QCOMPARE(store.Read(kPrefTime), 300000);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(PreferenceStoreTest)
#include "PreferenceStoreTest.moc"
