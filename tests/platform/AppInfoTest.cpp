#include "platform/AppInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
