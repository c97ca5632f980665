#include "platform/ReminderSound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using lumiq::ReminderSound;

namespace {

class ReminderSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumiq-sound-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    static std::string ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A tiny but well-formed RIFF wave: 8-bit mono PCM at 11025 Hz.
    static QByteArray Wave(char sample) {
        QByteArray data(64, sample);
        QByteArray w;
        auto u32 = [&w](quint32 v) { for (int i = 0; i < 4; ++i) w.append(char((v >> (8 * i)) & 0xFF)); };
        auto u16 = [&w](quint16 v) { w.append(char(v & 0xFF)); w.append(char(v >> 8)); };
        w.append("RIFF"); u32(36 + quint32(data.size())); w.append("WAVE");
        w.append("fmt "); u32(16); u16(1); u16(1); u32(11025); u32(11025); u16(1); u16(8);
        w.append("data"); u32(quint32(data.size())); w.append(data);
        return w;
    }

    fs::path m_dir;
};

} // namespace

TEST_F(ReminderSoundTest, PlayWritesTheWaveOnceAndKeepsPlayingThroughIt) {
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

TEST_F(ReminderSoundTest, AStaleWaveFromAnotherBuildIsReplaced) {
    {
        ReminderSound old(Wave('\x10'), m_dir);
        old.Play();
    }
    const QByteArray wave = Wave('\x7F');
    ReminderSound sound(wave, m_dir);
    sound.Play();
    EXPECT_EQ(ReadAll(sound.WaveFile()), wave.toStdString());
}

TEST_F(ReminderSoundTest, NoWaveOrNoWritableFolderIsSilentlyNothing) {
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

TEST_F(ReminderSoundTest, TheDefaultFolderIsTheUsersRuntimeFolder) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    EXPECT_EQ(ReminderSound(Wave('\x80')).WaveFile().parent_path(), m_dir);
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(ReminderSound(Wave('\x80')).WaveFile().parent_path(), fs::temp_directory_path());
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}
