#include "platform/AppInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>

namespace lumiq {
namespace {

namespace fs = std::filesystem;

TEST(AppInfo, NameAndDirectoryComeFromTheRunningExecutable)
{
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(ApplicationName(), "platform_appinfo_test");
    EXPECT_EQ(ProgramDir(), exe.parent_path());
    EXPECT_TRUE(fs::is_regular_file(ProgramDir() / ApplicationName()));
}

// The kernel marks the link of an executable replaced while it runs.
TEST(AppInfo, ExecutableFromLinkDropsTheDeletedMark)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/lumiq/lumiq", "/opt/lumiq/lumiq"},
        {"/opt/lumiq/lumiq (deleted)", "/opt/lumiq/lumiq"},
        {"/opt/my (deleted) dir/lumiq (deleted)", "/opt/my (deleted) dir/lumiq"},
        {"/opt/lumiq/lumiq (deleted) ", "/opt/lumiq/lumiq (deleted) "},
        {"/opt/lumiq/lumiq(deleted)", "/opt/lumiq/lumiq(deleted)"},
        {" (deleted)", " (deleted)"},
        {"", ""},
    };
    for (const auto& [link, expected] : cases)
        EXPECT_EQ(ExecutableFromLink(link), fs::path(expected)) << link;
    const fs::path exe = ExecutableFromLink("/usr/bin/lumiq (deleted)");
    EXPECT_EQ(exe.stem(), "lumiq");
    EXPECT_EQ(exe.parent_path(), "/usr/bin");
}

struct DataDirCase {
    const char* programDir;
    bool writable;
    const char* xdg;
    const char* home;
    const char* expected;
};

TEST(AppInfo, DataDirIsTheProgramDirOnlyWhenWritable)
{
    const DataDirCase cases[] = {
        {"/opt/lumiq", true, "/x/data", "/home/u", "/opt/lumiq"},
        {"/opt/lumiq", false, "/x/data", "/home/u", "/x/data/Varnek/lumiq"},
        {"/opt/lumiq", false, nullptr, "/home/u", "/home/u/.local/share/Varnek/lumiq"},
        {"/opt/lumiq", false, "", "/home/u", "/home/u/.local/share/Varnek/lumiq"},
        {"/opt/lumiq", false, "relative/dir", "/home/u", "/home/u/.local/share/Varnek/lumiq"},
        {"", true, "/x/data", "/home/u", "/x/data/Varnek/lumiq"},
        {"/opt/lumiq", false, nullptr, nullptr, ""},
    };
    for (const DataDirCase& c : cases) {
        EXPECT_EQ(ChooseDataDir(c.programDir, c.writable, c.xdg, c.home, "lumiq"), fs::path(c.expected))
            << c.programDir << ' ' << c.writable << ' ' << (c.xdg ? c.xdg : "(null)");
    }
}

TEST(AppInfo, OverrideWinsUntilCleared)
{
    const fs::path natural = DataDir();
    // The build tree is writable, so the program directory serves.
    EXPECT_EQ(natural, ProgramDir());
    SetDataDirOverride("/tmp/somewhere");
    EXPECT_EQ(DataDir(), fs::path("/tmp/somewhere"));
    SetDataDirOverride({});
    EXPECT_EQ(DataDir(), natural);
}

} // namespace
} // namespace lumiq
