/*
 * Tests WriteFileAtomically and RemoveLeftoverTemporaries in a fresh temporary directory per test.
 * They cover the mode a written file ends up with, concurrent writers racing a reader, links and
 * non-regular files at the target, failures and their errno, ownership when root runs the tests,
 * and the cleanup of leftover temporaries. Small helpers read a whole file, overwrite one, take a
 * mode without following links and list a directory's names. Most cases end by comparing that name
 * list with the expected one, which shows that no temporary was left behind.
 */
#include "platform/AtomicFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumiq {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Returns the bytes exactly as stored (binary mode). A missing file gives an empty string rather
// than an error, so the concurrent reader never stops on a failed open.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next line runs.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t ModeOf(const fs::path& path)
{
    // lstat, not stat, so a symlink at the path reports its own mode. This lets S_ISREG tell a
    // replaced link from a followed one.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> names;
    // Lists only the direct children of dir. The test fixture's file and any leftover temporaries
    // all live there.
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

class AtomicFileTest : public testing::Test {
protected:
    // Every case writes to the same data.xml inside the fixture's own directory.
    fs::path File() const { return dir.Path() / "data.xml"; }
    TempDir dir{"lumiq-atomic"};
};

TEST_F(AtomicFileTest, NewFilesGetTheRequestedModeAndOldOnesKeepTheirs)
{
    // A new file with no requested mode gets the usual umask filtering. With a umask of 022, 0666
    // & ~022 gives 0644.
    const mode_t umaskMode = 0666 & ~ProcessUmask();
    struct Case {
        const char* name;
        // A newFileMode of -1 means no mode was requested. The cases show that a requested mode is
        // used only when no file exists yet.
        int oldMode; // -1: no file yet
        int newFileMode;
        mode_t expected;
    } cases[] = {
        {"new file, umask", -1, -1, umaskMode},    {"new file, private", -1, 0600, 0600},
        {"old file keeps 0640", 0640, -1, 0640},   {"old file keeps 0755 over a requested mode", 0755, 0600, 0755},
        {"old file keeps 0604", 0604, 0600, 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file. The first two cases then create one, and the rest
        // replace one planted with a known mode.
        fs::remove(File());
        if (c.oldMode >= 0) {
            // The old contents are longer than "new", so a write in place that did not truncate
            // would leave a tail and fail the ReadAll check.
            WriteText(File(), "old contents, longer than the new");
            ASSERT_EQ(::chmod(File().c_str(), mode_t(c.oldMode)), 0);
        }
        AtomicWriteOptions options;
        options.newFileMode = c.newFileMode;
        ASSERT_TRUE(WriteFileAtomically(File(), "new", options));
        EXPECT_EQ(ReadAll(File()), "new");
        EXPECT_EQ(ModeOf(File()) & 07777, c.expected);
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"data.xml"}); // no temporary left
    }
}

// Each writer has a temporary of its own: threads of one process replacing
// the same file never clash, and a reader only ever sees one whole version.
TEST_F(AtomicFileTest, ConcurrentWritersNeverShareATemporaryAndReadersSeeWholeVersions)
{
    constexpr int kWriters = 4;
    constexpr int kRounds = 40;
    // Each writer's version differs in both length and letter (writer 0 writes 4096 'a', writer 3
    // writes 5632 'd'). A read that mixes two versions or catches a partial one matches none of
    // them.
    auto versionOf = [](int writer) { return std::string(4096 + writer * 512, char('a' + writer)); };
    WriteText(File(), versionOf(0));
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::string> torn;
    // The reader spins until every writer has joined. Each read must equal one whole version, so
    // it catches any moment when the name points at a half-written file.
    std::thread reader([&] {
        while (!done) {
            const std::string seen = ReadAll(File());
            bool whole = false;
            for (int w = 0; w < kWriters; ++w)
                whole = whole || seen == versionOf(w);
            // Keeps at most three torn reads, each cut to 40 characters plus its size, so the
            // failure message stays short.
            if (!whole && torn.size() < 3)
                torn.push_back(seen.substr(0, 40) + "... (" + std::to_string(seen.size()) + " bytes)");
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // 4 writers times 40 rounds gives 160 replacements of one path. Any failed call counts
            // as a failure.
            for (int round = 0; round < kRounds; ++round)
                if (!WriteFileAtomically(File(), versionOf(w)))
                    ++failures;
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    // gtest evaluates the streamed message only when the expectation fails, and torn then has at
    // least one entry.
    EXPECT_TRUE(torn.empty()) << torn.front();
    // Two writers sharing a temporary name would show up here as a stray file, or earlier as a
    // failed write.
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"data.xml"});
}

// What may sit at the path: a link is followed only when asked; anything that
// is not a regular file is replaced without being opened (a FIFO would block).
TEST_F(AtomicFileTest, LinksAreFollowedOnlyWhenAskedAndOddFilesAreReplaced)
{
    const fs::path victim = dir.Path() / "victim";
    struct Case {
        const char* name;
        bool follow;
        std::function<void()> plant;
        // When false, the expected result is a new regular file at the path with the requested
        // 0600. The victim must then stay untouched.
        bool writesThroughToVictim;
    } cases[] = {
        {"link, followed", true, [&] { fs::create_symlink(victim, File()); }, true},
        {"relative link, followed", true, [&] { fs::create_symlink("victim", File()); }, true},
        {"link, not followed", false, [&] { fs::create_symlink(victim, File()); }, false},
        {"dangling link, not followed", false, [&] { fs::create_symlink(dir.Path() / "nowhere", File()); }, false},
        {"named pipe, not followed", false, [&] { ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0); }, false},
        {"named pipe, followed", true, [&] { ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, including any file a write through the dangling link
        // might have made at "nowhere".
        for (const fs::path& old : {File(), victim, dir.Path() / "nowhere"})
            fs::remove(old);
        WriteText(victim, "precious");
        // 0640 differs from the requested 0600, so the mode check below shows whether a followed
        // target kept its own mode.
        ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
        c.plant();
        AtomicWriteOptions options;
        options.followSymlink = c.follow;
        options.newFileMode = 0600;
        // A FIFO is never opened even when following is asked for. Opening it for writing would
        // block with no reader.
        ASSERT_TRUE(WriteFileAtomically(File(), "written", options));
        EXPECT_EQ(ReadAll(File()), "written");
        if (c.writesThroughToVictim) {
            EXPECT_TRUE(fs::is_symlink(File())); // the link stays; its target changes
            EXPECT_EQ(ReadAll(victim), "written");
            EXPECT_EQ(ModeOf(victim) & 07777, 0640u);
        } else {
            EXPECT_TRUE(S_ISREG(ModeOf(File())));
            EXPECT_EQ(ModeOf(File()) & 07777, 0600u);
            EXPECT_EQ(ReadAll(victim), "precious");
        }
        // "nowhere" never appears: the dangling link is replaced, not written through.
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"data.xml", "victim"}));
    }
}

// Restores the file-size limit and SIGXFSZ's disposition it changed.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Ignoring SIGXFSZ turns a write past the limit into a failed call with EFBIG instead of a
        // killed test process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        rlimit limit = m_old;
        // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise
        // it back to the saved value.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A failure at any step is reported with its errno, leaves the old file as
// it was and no temporary behind.
TEST_F(AtomicFileTest, FailuresReportErrnoAndLeaveTheOldFileAndNoTemporary)
{
    WriteText(File(), "old");
    {
        SCOPED_TRACE("the write fails (file too large)");
        // 64 bytes leaves room for the 3-byte old file but not for the 4096-byte write.
        FileSizeLimit limit(64);
        errno = 0;
        EXPECT_FALSE(WriteFileAtomically(File(), std::string(4096, 'x')));
        // errno is cleared first, so EFBIG can only have come from this call.
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(ReadAll(File()), "old");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"data.xml"});

    {
        SCOPED_TRACE("the directory does not exist");
        errno = 0;
        EXPECT_FALSE(WriteFileAtomically(dir.Path() / "missing" / "data.xml", "x"));
        EXPECT_EQ(errno, ENOENT);
    }
    {
        SCOPED_TRACE("a directory stands at the path");
        fs::create_directory(dir.Path() / "folder");
        errno = 0;
        // EISDIR is expected, and the folder must stay empty: no temporary was created inside it
        // and nothing replaced it.
        EXPECT_FALSE(WriteFileAtomically(dir.Path() / "folder", "x"));
        EXPECT_EQ(errno, EISDIR);
        EXPECT_TRUE(fs::is_directory(dir.Path() / "folder"));
        EXPECT_TRUE(fs::is_empty(dir.Path() / "folder"));
    }
    // For root the chmod would not make the write fail, so this case runs only for other users.
    if (::geteuid() != 0) { // root writes whatever the permissions say
        SCOPED_TRACE("a read-only file");
        ASSERT_EQ(::chmod(File().c_str(), 0444), 0);
        errno = 0;
        EXPECT_FALSE(WriteFileAtomically(File(), "new"));
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(ReadAll(File()), "old");
    }
    // Only the test's own file and the planted folder remain after all the failures.
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"data.xml", "folder"}));
}

// Another user's file where only this user's belongs is not adopted: its
// owner and permissions do not pass to the replacement. Needs root to give a
// file away.
TEST_F(AtomicFileTest, AnotherUsersFileIsNotAdoptedWhenLinksAreNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "followed" : "not followed");
        WriteText(File(), "theirs");
        ASSERT_EQ(::chmod(File().c_str(), 0666), 0);
        // Gives the file to another uid and gid, which only root can do.
        ASSERT_EQ(::chown(File().c_str(), 65534, 65534), 0);
        AtomicWriteOptions options;
        options.followSymlink = follow;
        options.newFileMode = 0600;
        ASSERT_TRUE(WriteFileAtomically(File(), "mine", options));
        struct stat info {};
        ASSERT_EQ(::stat(File().c_str(), &info), 0);
        // Followed, the file is the user's on purpose (an export over a
        // shared file): owner and mode are kept.
        EXPECT_EQ(info.st_uid, follow ? 65534u : ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, follow ? 0666u : 0600u);
        fs::remove(File());
    }
}

TEST_F(AtomicFileTest, LeftoverTemporariesOfThisFileAndTheFallbackAreRemoved)
{
    const fs::path victim = dir.Path() / "victim";
    WriteText(victim, "precious");
    WriteText(File(), "live");
    // By these cases, a temporary name is "." plus the file name plus "." plus exactly six letters
    // or digits, or ".lumiq-" plus exactly six.
    const std::vector<std::string> removed = {".data.xml.AbC123", ".data.xml.zzzzzz", ".lumiq-09aZ0q"};
    // Near misses that must survive: five or seven characters, '-' or '.' among them, another
    // file's prefix, no leading dot, and the other prefix with three or seven characters.
    const std::vector<std::string> kept = {
        "data.xml",
        ".data.xml.AbC12",
        ".data.xml.AbC1234",
        ".data.xml.Ab-123",
        ".data.xml.Ab.123",
        ".other.xml.AbC123",
        "data.xml.AbC123",
        ".lumiq-abc",
        ".lumiq-abcdefg",
        "data.xml.broken-20260101-120000",
        "victim",
    };
    for (const std::string& name : removed)
        WriteText(dir.Path() / name, "partial");
    // data.xml and victim already exist, so they keep "live" and "precious" for the checks at the
    // end.
    for (const std::string& name : kept)
        if (!fs::exists(dir.Path() / name))
            WriteText(dir.Path() / name, "keep");
    // Shaped like a temporary, but no regular file: never one of ours.
    fs::create_directory(dir.Path() / ".data.xml.Dir123");
    fs::create_symlink(victim, dir.Path() / ".data.xml.Lnk123");
    ASSERT_EQ(::mkfifo((dir.Path() / ".lumiq-Fifo12").c_str(), 0600), 0);

    // Only the three regular files are counted and removed. The directory, the link (whose target
    // is untouched) and the FIFO are left.
    EXPECT_EQ(RemoveLeftoverTemporaries(File()), int(removed.size()));
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({".data.xml.Dir123", ".data.xml.Lnk123", ".lumiq-Fifo12"});
    EXPECT_EQ(Names(dir.Path()), expected);
    EXPECT_EQ(ReadAll(File()), "live");
    EXPECT_EQ(ReadAll(victim), "precious");
    // A missing directory is not an error here; the call simply removes nothing.
    EXPECT_EQ(RemoveLeftoverTemporaries(dir.Path() / "missing" / "data.xml"), 0);
}

TEST_F(AtomicFileTest, AnotherUsersLeftoverIsNotRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    const fs::path theirs = dir.Path() / ".data.xml.Their5";
    WriteText(theirs, "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // A name that matches the pattern still counts for nothing when the file belongs to another
    // user.
    EXPECT_EQ(RemoveLeftoverTemporaries(File()), 0);
    EXPECT_TRUE(fs::exists(theirs));
}

} // namespace
} // namespace lumiq
