/*
 * Tests AutostartEntry, which writes, replaces and deletes a desktop-entry file under an autostart
 * folder of a config directory. Each test gets its own mkdtemp directory as that config home,
 * removed again afterwards. The cases check the file's exact text, how ExecValue quotes and
 * escapes paths, which paths are refused, failure when the folder cannot exist, where the config
 * home comes from in the environment, and that planted symlinks are replaced rather than written
 * through.
 */
#include "platform/AutostartEntry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using lumiq::AutostartEntry;

namespace {

class AutostartEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lumiq-autostart-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so the array holds the directory's name once the
        // call succeeds.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override { fs::remove_all(m_home); }

    static std::string ReadAll(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_home;
};

} // namespace

TEST_F(AutostartEntryTest, CreateWritesTheEntryUnderAutostartAndRemoveDeletesIt)
{
    AutostartEntry entry(m_home);
    EXPECT_EQ(entry.EntryPath(), m_home / "autostart" / "Tirvo.desktop");
    EXPECT_FALSE(entry.Exists());
    // Remove reports false when there was no entry to delete.
    EXPECT_FALSE(entry.Remove()); // nothing to delete

    ASSERT_TRUE(entry.Create("/opt/lumiq/lumiq"));
    EXPECT_TRUE(entry.Exists());
    EXPECT_EQ(ReadAll(entry.EntryPath()), "[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=Lumiq\n"
                                          "Exec=/opt/lumiq/lumiq\n"
                                          "X-GNOME-Autostart-enabled=true\n");
    // created again: replaced, no stray temporary file left beside it
    ASSERT_TRUE(entry.Create("/usr/bin/lumiq"));
    EXPECT_NE(ReadAll(entry.EntryPath()).find("Exec=/usr/bin/lumiq\n"), std::string::npos);
    // Exactly one item in the folder after the second Create: the replacement left no temporary
    // beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_home / "autostart"), fs::directory_iterator()), 1);

    EXPECT_TRUE(entry.Remove());
    EXPECT_FALSE(entry.Exists());
}

// A plain path stays bare and a space forces quotes. '%' is doubled even without quotes. Inside
// quotes, '$', '"' and '`' each get two backslashes, and a backslash becomes four: "/a$b/lumiq"
// gives "/a\\$b/lumiq" in quotes.
TEST_F(AutostartEntryTest, ExecValueQuotesAndEscapesReservedCharacters)
{
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/lumiq/lumiq", "/opt/lumiq/lumiq"},
        {"/home/u/My Apps/lumiq", "\"/home/u/My Apps/lumiq\""},
        {"/home/u/100%/lumiq", "/home/u/100%%/lumiq"},
        {"/a$b/lumiq", "\"/a\\\\$b/lumiq\""},
        {"/a\"b/lu`m", "\"/a\\\\\"b/lu\\\\`m\""},
        {"/a\\b/lumiq", "\"/a\\\\\\\\b/lumiq\""},
        {"/a;b/x&y", "\"/a;b/x&y\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutostartEntry::ExecValue(c.path), c.exec) << c.path;
}

TEST_F(AutostartEntryTest, PathsThatCannotStandInAnEntryWriteNothing)
{
    AutostartEntry entry(m_home);
    // Relative paths are refused. So are line breaks, which would begin new lines, and with them
    // new keys, in the entry's text.
    for (const char* path : {"lumiq", "relative/lumiq", "/opt/x\n[Desktop Entry]\nExec=/bin/evil", "/opt/x\r"}) {
        EXPECT_FALSE(entry.Create(path)) << path;
        EXPECT_FALSE(entry.Exists()) << path;
    }
}

TEST_F(AutostartEntryTest, AnUnwritableFolderFailsAndLeavesNoEntry)
{
    // "autostart" is a plain file: nothing can be written under it, whoever runs
    std::ofstream(m_home / "autostart") << "x";
    AutostartEntry entry(m_home);
    EXPECT_FALSE(entry.Create("/opt/lumiq/lumiq"));
    EXPECT_FALSE(entry.Exists());
    EXPECT_FALSE(entry.Remove());
}

TEST_F(AutostartEntryTest, ConfigHomeFollowsTheEnvironment)
{
    // Saves both variables so the end of the test can put them back, or unset HOME if it was unset
    // before.
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";

    setenv("HOME", m_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home / "cfg").c_str(), 1);
    EXPECT_EQ(AutostartEntry().EntryPath(), m_home / "cfg" / "autostart" / "Tirvo.desktop");
    // Relative XDG_CONFIG_HOME is ignored just as an unset one is, and both fall back to
    // HOME/.config.
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1); // not absolute: ignored
    EXPECT_EQ(AutostartEntry().EntryPath(), m_home / ".config" / "autostart" / "Tirvo.desktop");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AutostartEntry().EntryPath(), m_home / ".config" / "autostart" / "Tirvo.desktop");

    if (oldXdg)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(AutostartEntryTest, RunningExecutableIsTheTestProgramItself)
{
    fs::path exe = AutostartEntry::RunningExecutable();
    EXPECT_TRUE(exe.is_absolute());
    // The running executable is this test binary, found by an absolute path.
    EXPECT_EQ(exe.filename(), "platform_autostart_entry_test");
}

// Links planted at the entry's name or at the name an earlier version wrote
// its temporary to never lead the write elsewhere; the entry becomes a file
// of its own.
TEST_F(AutostartEntryTest, PlantedLinksAreReplacedNeverWrittenThrough)
{
    AutostartEntry entry(m_home);
    const fs::path folder = m_home / "autostart";
    const fs::path victim = m_home / "victim";
    // The name built here is the entry path plus ".tmp" plus the process id, the name the test
    // treats as an earlier version's temporary.
    const fs::path earlierTemporary = entry.EntryPath().string() + ".tmp" + std::to_string(::getpid());
    for (const fs::path& link : {entry.EntryPath(), earlierTemporary}) {
        SCOPED_TRACE(link.filename().string());
        // Each round gets a fresh folder, so the link from the previous round is gone.
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(victim) << "precious";
        fs::create_symlink(victim, link);

        ASSERT_TRUE(entry.Create("/opt/lumiq/lumiq"));
        // The link's target keeps its contents whichever name the link was planted at.
        EXPECT_EQ(ReadAll(victim), "precious");
        EXPECT_FALSE(fs::is_symlink(entry.EntryPath()));
        EXPECT_NE(ReadAll(entry.EntryPath()).find("Exec=/opt/lumiq/lumiq\n"), std::string::npos);
        // Nothing but the entry and what was planted stays in the folder.
        for (const auto& item : fs::directory_iterator(folder))
            EXPECT_TRUE(item.path() == entry.EntryPath() || item.path() == earlierTemporary) << item.path();
    }
}

TEST_F(AutostartEntryTest, ReplacingTheEntryKeepsItsPermissions)
{
    AutostartEntry entry(m_home);
    ASSERT_TRUE(entry.Create("/opt/lumiq/lumiq"));
    // Gives the entry a mode unlike its first one, so the check after the second Create shows
    // whether the replacement kept it.
    fs::permissions(entry.EntryPath(), fs::perms(0600), fs::perm_options::replace);
    ASSERT_TRUE(entry.Create("/usr/bin/lumiq"));
    EXPECT_EQ(fs::status(entry.EntryPath()).permissions() & fs::perms::all, fs::perms(0600));
}
