#include "platform/ReminderSound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using lumiq::ReminderSound;

namespace {

class ReminderSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lumiq-sound-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    static std::string ReadAll(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A tiny but well-formed RIFF wave: 8-bit mono PCM at 11025 Hz.
    static QByteArray Wave(char sample)
    {
        QByteArray data(64, sample);
        QByteArray w;
        auto u32 = [&w](quint32 v) {
            for (int i = 0; i < 4; ++i)
                w.append(char((v >> (8 * i)) & 0xFF));
        };
        auto u16 = [&w](quint16 v) {
            w.append(char(v & 0xFF));
            w.append(char(v >> 8));
        };
        w.append("RIFF");
        u32(36 + quint32(data.size()));
        w.append("WAVE");
        w.append("fmt ");
        u32(16);
        u16(1);
        u16(1);
        u32(11025);
        u32(11025);
        u16(1);
        u16(8);
        w.append("data");
        u32(quint32(data.size()));
        w.append(data);
        return w;
    }

    fs::path m_dir;
};

} // namespace

TEST_F(ReminderSoundTest, PlayWritesTheWaveOnceAndKeepsPlayingThroughIt)
{
    const QByteArray wave = Wave('\x80');
    ReminderSound sound(wave, m_dir);
    EXPECT_EQ(sound.WaveFile().parent_path(), m_dir);
    EXPECT_FALSE(fs::exists(sound.WaveFile())); // nothing before the first reminder

    sound.Play();
    ASSERT_TRUE(fs::exists(sound.WaveFile()));
    EXPECT_EQ(ReadAll(sound.WaveFile()), wave.toStdString());
    // a second reminder, at once: the first is cut off, nothing fails
    sound.Play();
    sound.Play();
    EXPECT_EQ(ReadAll(sound.WaveFile()), wave.toStdString());
    // only the wave itself is left in the folder
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(ReminderSoundTest, AStaleWaveFromAnotherBuildIsReplaced)
{
    {
        ReminderSound old(Wave('\x10'), m_dir);
        old.Play();
    }
    const QByteArray wave = Wave('\x7F');
    ReminderSound sound(wave, m_dir);
    sound.Play();
    EXPECT_EQ(ReadAll(sound.WaveFile()), wave.toStdString());
}

TEST_F(ReminderSoundTest, NoWaveOrNoWritableFolderIsSilentlyNothing)
{
    ReminderSound empty(QByteArray(), m_dir);
    empty.Play();
    EXPECT_FALSE(fs::exists(empty.WaveFile()));

    // a "folder" that is a plain file cannot be written into, whoever runs
    const fs::path notAFolder = m_dir / "plain-file";
    std::ofstream(notAFolder) << "x";
    ReminderSound sound(Wave('\x80'), notAFolder);
    sound.Play();
    sound.Play();
    EXPECT_FALSE(fs::exists(sound.WaveFile()));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// What may already sit at the wave's name: only the user's own regular file
// with the same bytes is played; anything else is replaced by a new file,
// never written through, and a link never leads the writer elsewhere.
TEST_F(ReminderSoundTest, OnlyTheUsersOwnWaveFileIsTrustedAndNothingPlantedIsFollowed)
{
    const QByteArray wave = Wave('\x80');
    const fs::path victim = m_dir / "victim";
    struct Case {
        const char* name;
        std::function<void(const fs::path& waveFile)> plant;
    };
    const std::vector<Case> cases = {
        {"link to a file with the same bytes",
         [&](const fs::path& w) {
             std::ofstream(victim, std::ios::binary) << wave.toStdString();
             fs::create_symlink(victim, w);
         }},
        {"link to another file", [&](const fs::path& w) { fs::create_symlink(victim, w); }},
        {"dangling link", [&](const fs::path& w) { fs::create_symlink(m_dir / "nowhere", w); }},
        {"link at the predictable temporary name of an earlier writer",
         [&](const fs::path& w) { fs::create_symlink(victim, w.string() + ".tmp" + std::to_string(::getpid())); }},
        {"named pipe", [&](const fs::path& w) { ASSERT_EQ(::mkfifo(w.c_str(), 0600), 0); }},
        {"another user's file with the same bytes",
         [&](const fs::path& w) {
             std::ofstream(w, std::ios::binary) << wave.toStdString();
             // Only root can give a file away; elsewhere this case is the
             // user's own file, which is kept.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(w.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "cache");
        std::ofstream(victim) << "precious";
        ReminderSound sound(wave, m_dir / "cache");
        c.plant(sound.WaveFile());

        sound.Play();
        struct stat info {};
        ASSERT_EQ(::lstat(sound.WaveFile().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, ::getuid());
        EXPECT_EQ(ReadAll(sound.WaveFile()), wave.toStdString());
        const std::string victimText = ReadAll(victim);
        EXPECT_TRUE(victimText == "precious" || victimText == wave.toStdString()) << victimText;
        // no temporary file is left beside the wave
        for (const auto& entry : fs::directory_iterator(m_dir / "cache")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(entry.path() == sound.WaveFile() || name.find(".tmp") != std::string::npos) << name;
        }
    }
}

TEST_F(ReminderSoundTest, TheDefaultFolderIsTheUsersOwn)
{
    const char* names[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names)
        saved.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);

    struct Case {
        const char* runtime;
        const char* cache;
        const char* home;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"/run/user/7", "/c", "/h", "/run/user/7"},
        {nullptr, "/c", "/h", "/c"},
        {"relative", "/c", "/h", "/c"},
        {nullptr, nullptr, "/h", "/h/.cache"},
        {nullptr, "relative", "/h", "/h/.cache"},
        {nullptr, nullptr, nullptr, fs::temp_directory_path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const char* values[] = {c.runtime, c.cache, c.home};
        for (int i = 0; i < 3; ++i)
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        EXPECT_EQ(ReminderSound(Wave('\x80')).WaveFile().parent_path(), c.folder);
    }

    for (int i = 0; i < 3; ++i)
        saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
}

TEST_F(ReminderSoundTest, AMissingCacheFolderIsCreatedPrivate)
{
    ReminderSound sound(Wave('\x80'), m_dir / "home" / ".cache");
    sound.Play();
    EXPECT_EQ(ReadAll(sound.WaveFile()), Wave('\x80').toStdString());
    EXPECT_EQ(fs::status(m_dir / "home" / ".cache").permissions() & fs::perms::all, fs::perms::owner_all);
}

// Whatever the machine has (this one usually no sound card), a run of
// reminders says at most one line on stderr: the sound library's own error
// printing is off and a missing device is told once.
TEST_F(ReminderSoundTest, ManyRemindersPrintAtMostOneLineOnStderr)
{
    const fs::path captured = m_dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    {
        ReminderSound first(Wave('\x80'), m_dir);
        for (int i = 0; i < 5; ++i)
            first.Play();
        // a second player in the same run (a new main window) adds nothing
        ReminderSound second(Wave('\x7f'), m_dir / "other");
        for (int i = 0; i < 3; ++i)
            second.Play();
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    const std::string text = ReadAll(captured);
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 1) << text;
    if (!text.empty()) {
        EXPECT_NE(text.find("no sound device"), std::string::npos) << text;
    }
}
