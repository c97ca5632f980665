#include "platform/AppInfo.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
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
    bool portable;
    const char* xdg;
    const char* home;
    const char* expected;
};

TEST(AppInfo, DataDirIsTheProgramDirOnlyForAPortableCopy)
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
        EXPECT_EQ(ChooseDataDir(c.programDir, c.portable, c.xdg, c.home, "lumiq"), fs::path(c.expected))
            << c.programDir << ' ' << c.portable << ' ' << (c.xdg ? c.xdg : "(null)");
    }
}

// Only a directory no other user can write to, and no installed program's
// (not even when root runs it), holds the user's files.
TEST(AppInfo, PortableDataDirDecision)
{
    constexpr uid_t kUser = 1000;
    constexpr uid_t kRoot = 0;
    const struct {
        const char* dir;
        uid_t owner;
        mode_t mode;
        uid_t euid;
        bool portable;
    } cases[] = {
        {"/home/u/lumiq", kUser, S_IFDIR | 0755, kUser, true},
        {"/home/u/lumiq", kUser, S_IFDIR | 0700, kUser, true},
        {"/home/u/lumiq", kUser, S_IFDIR | 0555, kUser, false}, // not writable by its owner
        {"/home/u/lumiq", kUser, S_IFDIR | 0655, kUser, false}, // owner cannot search it
        {"/home/u/lumiq", kUser, S_IFDIR | 0775, kUser, false}, // group-writable
        {"/home/u/lumiq", kUser, S_IFDIR | 0757, kUser, false}, // world-writable
        {"/tmp/copy", kUser, S_IFDIR | 01777, kUser, false},    // a copy in the shared /tmp
        {"/home/u/lumiq", 1001, S_IFDIR | 0755, kUser, false},  // another user's
        {"/home/u/lumiq", kUser, S_IFDIR | 0755, kRoot, false}, // root in a user's copy
        {"/root/lumiq", kRoot, S_IFDIR | 0700, kRoot, true},    // root's own portable copy
        {"/usr/bin", kRoot, S_IFDIR | 0755, kRoot, false},      // installed, run as root
        {"/usr/local/bin", kUser, S_IFDIR | 0755, kUser, false},
        {"/bin", kRoot, S_IFDIR | 0755, kRoot, false},
        {"/sbin", kRoot, S_IFDIR | 0755, kRoot, false},
        {"/lib/lumiq", kRoot, S_IFDIR | 0755, kRoot, false},
        {"/lib64/lumiq", kRoot, S_IFDIR | 0755, kRoot, false},
        {"/libexec/lumiq", kRoot, S_IFDIR | 0755, kRoot, false},
        {"/opt/lumiq", kUser, S_IFDIR | 0755, kUser, false},
        {"/snap/lumiq/12/bin", kRoot, S_IFDIR | 0755, kRoot, false},
        {"/home/u/../../usr/bin", kRoot, S_IFDIR | 0755, kRoot, false}, // the same place, spelt otherwise
        {"//usr/bin", kRoot, S_IFDIR | 0755, kRoot, false},
        {"/usrlocal/lumiq", kUser, S_IFDIR | 0755, kUser, true}, // only whole names are prefixes
        {"/home/u/opt/lumiq", kUser, S_IFDIR | 0755, kUser, true},
        {"/home/u/library", kUser, S_IFDIR | 0755, kUser, true},
        {"/", kRoot, S_IFDIR | 0755, kRoot, true},
        {"relative/dir", kUser, S_IFDIR | 0755, kUser, false},
        {"", kUser, S_IFDIR | 0755, kUser, false},
        {"/home/u/lumiq", kUser, S_IFREG | 0755, kUser, false}, // not a directory
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPortableDataDir(c.dir, c.owner, c.mode, c.euid), c.portable)
            << c.dir << " owner " << c.owner << " mode " << std::oct << (c.mode & 07777) << std::dec << " euid "
            << c.euid;
    }
}

// The probe reads the directory's facts from the disk.
TEST(AppInfo, PortableProgramDirProbe)
{
    test::TempDir dir("lumiq-appinfo");
    const std::pair<fs::perms, bool> modes[] = {
        {fs::perms(0700), true},  {fs::perms(0755), true},   {fs::perms(0775), false},
        {fs::perms(0777), false}, {fs::perms(01777), false},
    };
    for (const auto& [mode, portable] : modes) {
        fs::permissions(dir.Path(), mode, fs::perm_options::replace);
        EXPECT_EQ(IsPortableProgramDir(dir.Path()), portable) << std::oct << int(mode);
    }
    fs::permissions(dir.Path(), fs::perms(0700), fs::perm_options::replace);
    EXPECT_FALSE(IsPortableProgramDir(dir.Path() / "missing"));
    EXPECT_FALSE(IsPortableProgramDir({}));
    if (::geteuid() == 0) {
        // A directory given to another user is not root's portable copy.
        ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(IsPortableProgramDir(dir.Path()));
    }
}

TEST(AppInfo, OverrideWinsUntilCleared)
{
    const fs::path natural = DataDir();
    // The build tree serves when it passes as a portable copy's directory.
    EXPECT_EQ(natural == ProgramDir(), IsPortableProgramDir(ProgramDir()));
    SetDataDirOverride("/tmp/somewhere");
    EXPECT_EQ(DataDir(), fs::path("/tmp/somewhere"));
    SetDataDirOverride({});
    EXPECT_EQ(DataDir(), natural);
}

} // namespace
} // namespace lumiq
