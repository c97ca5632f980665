#include "core/NicknameLookup.h"

#include "core/ServiceEndpoints.h"
#include "platform/CancelFlag.h"
#include "platform/HttpClient.h"
#include "tests/core/CancelTiming.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace lumiq {
namespace {

namespace fs = std::filesystem;
using test::RawHttpServer;
using test::RawReply;
using test::RawRequest;

std::string Rss(const std::string& channelContent)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n" + channelContent +
           "\n</channel>\n</rss>\n";
}

// A feed of many lines, far beyond any write buffer.
std::string BigFeed()
{
    std::string items;
    for (int i = 0; i < 5000; ++i)
        items += "<item><title>item " + std::to_string(i) + "</title></item>\n";
    return Rss("<title>Big</title>\n" + items);
}

// Feed bodies by the uin they are asked for.
const std::map<std::string, std::string>& Feeds()
{
    static const std::map<std::string, std::string> feeds = {
        {"big", BigFeed()},
        {"abc", Rss("<title>ABC</title><link>http://x/</link>")},
        {"amp", Rss("<title>Tom &amp; Jerry</title>")},
        {"utf8", Rss("<title>\xE5\xBC\xA0\xE4\xB8\x89</title>")}, // two Chinese characters
        {"first", Rss("<title>one</title><item><title>two</title></item><title>three</title>")},
        {"untitled", Rss("<description>none</description>")},
        {"nochannel", "<rss><item><link>l</link><title>T1</title></item><title>T2</title></rss>"},
        {"nochannel-bare", "<rss><item><link>l</link></item><title>T2</title></rss>"},
        {"crlf", "<rss>\r\n<channel>\r\n<title>CR</title>\r\n</channel>\r\n</rss>"},
        {"nolf", "<rss><channel><title>X</title></channel></rss>"},
        {"empty", ""},
        {"plain", "hello &amp; bye"},
        {"illformed", "<rss><channel><title>Half</title><item></channel></rss>"}, // item unended
    };
    return feeds;
}

RawReply Answer(const RawRequest& request)
{
    const std::string prefix = "/cgi-bin/cgi_rss_out?uin=";
    if (request.target.rfind(prefix, 0) != 0)
        return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    const std::string uin = request.target.substr(prefix.size());
    if (uin == "cut")
        return {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<rss><channel>\n<ti", true};
    if (uin == "hang")
        return {"", false, true};
    if (uin == "slow") {
        // Slow headers, a length that is no number, and a connection kept open.
        RawReply reply;
        reply.bytes = "HTTP/1.1 200 OK\r\n";
        reply.later = "Content-Length: abc\r\n\r\n" + Rss("<title>Slow</title>");
        reply.delay = std::chrono::milliseconds(1600);
        return reply;
    }
    if (uin == "stall")
        return {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<rss><channel>\n<ti", false, true};
    if (uin == "missing") {
        RawReply reply = RawHttpServer::Ok(Rss("<title>404</title>"));
        reply.bytes.replace(0, 15, "HTTP/1.1 404 Not Found");
        return reply;
    }
    const auto feed = Feeds().find(uin);
    return RawHttpServer::Ok(feed != Feeds().end() ? feed->second : Rss("<title>" + uin + "</title>"));
}

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        char pattern[] = "/tmp/lumiq-lookup-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    NicknameResult Lookup(const std::string& account, int row, std::string& nickname,
                          const CancelFlag* cancel = nullptr)
    {
        return LookupNickname(ServiceEndpoints::AllAt(m_server.BaseUrl()), account, row, m_dir, nickname, cancel);
    }
    std::set<std::string> DirEntries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    RawHttpServer m_server{Answer};
    fs::path m_dir;
};

TEST_F(LookupTest, NicknameIsTheChannelTitleInGbk)
{
    const std::map<std::string, std::string> cases = {
        {"abc", "ABC"},
        {"amp", "Tom & Jerry"},
        {"utf8", "\xD5\xC5\xC8\xFD"},
        {"first", "one"},
        {"untitled", ""},
        {"nochannel", "T1"}, // the title under the root's first child element
        {"nochannel-bare", ""},
        {"crlf", "CR"},
        {"nolf", "X"}, // a body without a final line feed is copied whole
        {"illformed", "Half"},
        {"missing", "404"}, // an error page is read like a feed
        {"empty", ""},
        {"plain", "hello & bye\n"}, // no element: the whole text, as copied line by line
    };
    int row = 0;
    for (const auto& [account, expected] : cases) {
        std::string nickname = "unchanged";
        EXPECT_EQ(Lookup(account, row++, nickname), NicknameResult::Found) << account;
        EXPECT_EQ(nickname, expected) << account;
    }
    EXPECT_TRUE(DirEntries().empty());
}

TEST_F(LookupTest, AskedAddressKeepsTheAccountAndEncodesItOnTheWire)
{
    std::string nickname;
    ASSERT_EQ(Lookup("a b", 0, nickname), NicknameResult::Found);
    ASSERT_EQ(Lookup("\xD5\xC5", 1, nickname), NicknameResult::Found);
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/cgi-bin/cgi_rss_out?uin=a%20b");
    EXPECT_EQ(requests[1].target, "/cgi-bin/cgi_rss_out?uin=%D5%C5");
}

TEST_F(LookupTest, TemporaryFileIsNamedByRowAndNeverLeftBehind)
{
    // A directory where row 5's file would go makes row 5 fail, not row 6.
    fs::create_directory(m_dir / "temp5.xml");
    std::string nickname = "unchanged";
    EXPECT_EQ(Lookup("abc", 5, nickname), NicknameResult::FileFailed);
    EXPECT_EQ(nickname, "unchanged");
    EXPECT_EQ(Lookup("abc", 6, nickname), NicknameResult::Found);
    EXPECT_EQ(nickname, "ABC");
    EXPECT_EQ(DirEntries(), std::set<std::string>{"temp5.xml"}); // ours to keep
    fs::remove(m_dir / "temp5.xml");

    EXPECT_EQ(Lookup("abc", 5, nickname), NicknameResult::Found);
    EXPECT_EQ(Lookup("amp", 6, nickname), NicknameResult::Found);
    EXPECT_EQ(nickname, "Tom & Jerry");
    EXPECT_TRUE(DirEntries().empty());

    // A stale file of the same name is overwritten, not read, and removed.
    std::ofstream(m_dir / "temp7.xml") << Rss("<title>stale</title>");
    EXPECT_EQ(Lookup("abc", 7, nickname), NicknameResult::Found);
    EXPECT_EQ(nickname, "ABC");
    EXPECT_TRUE(DirEntries().empty());
}

TEST_F(LookupTest, FailuresLeaveNoFileAndTheNicknameAlone)
{
    std::string nickname = "unchanged";
    EXPECT_EQ(Lookup("cut", 0, nickname), NicknameResult::RequestFailed); // body ends early

    RawHttpServer gone{Answer};
    ASSERT_TRUE(gone.Start());
    const ServiceEndpoints closed = ServiceEndpoints::AllAt(gone.BaseUrl());
    gone.Stop();
    EXPECT_EQ(LookupNickname(closed, "abc", 1, m_dir, nickname), NicknameResult::RequestFailed);
    // The request is asked first: with no server a missing folder is no file failure.
    EXPECT_EQ(LookupNickname(closed, "abc", 1, m_dir / "absent", nickname), NicknameResult::RequestFailed);
    EXPECT_EQ(Lookup("abc", 1, nickname.assign("unchanged")), NicknameResult::Found);
    EXPECT_EQ(LookupNickname(ServiceEndpoints::AllAt(m_server.BaseUrl()), "abc", 2, m_dir / "absent",
                             nickname.assign("unchanged")),
              NicknameResult::FileFailed);
    EXPECT_EQ(nickname, "unchanged");
    EXPECT_TRUE(DirEntries().empty());

    // No data directory at all: a file failure before anything is asked (an
    // empty path would put the file in the working directory).
    const std::size_t asked = m_server.Requests().size();
    EXPECT_EQ(LookupNickname(ServiceEndpoints::AllAt(m_server.BaseUrl()), "abc", 4, fs::path(), nickname),
              NicknameResult::FileFailed);
    EXPECT_EQ(nickname, "unchanged");
    EXPECT_EQ(m_server.Requests().size(), asked);
}

// Files of this process may not grow past limit bytes while it lives, as on
// a nearly full disk: a write beyond fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        m_bActive = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit reduced = m_old;
        reduced.rlim_cur = limit;
        m_bActive = m_bActive && ::setrlimit(RLIMIT_FSIZE, &reduced) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_bActive)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Active() const { return m_bActive; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_bActive = false;
};

// A copy that cannot be written (a full disk) is a request failure, and the
// file goes all the same. A small feed fails when the file is closed, a big
// one while the body arrives.
TEST_F(LookupTest, AFailedWriteIsARequestFailureAndLeavesNoFile)
{
    for (const char* account : {"abc", "big"}) {
        std::string nickname = "unchanged";
        {
            const FileSizeLimit nearlyFull(64);
            ASSERT_TRUE(nearlyFull.Active());
            EXPECT_EQ(Lookup(account, 5, nickname), NicknameResult::RequestFailed) << account;
        }
        EXPECT_EQ(nickname, "unchanged");
        EXPECT_TRUE(DirEntries().empty()) << account;
    }
    std::string nickname;
    EXPECT_EQ(Lookup("big", 5, nickname), NicknameResult::Found);
    EXPECT_EQ(nickname, "Big");
}

// What another user may plant at the file's name: the lookup must not write
// through a link (to a file, or to a name it would create), nor truncate a
// file that has other names, nor wait for a FIFO's reader. Such an entry
// fails the lookup as a failed write does, and stays as it was.
TEST_F(LookupTest, APlantedLinkOrFifoIsNeitherFollowedNorWaitedFor)
{
    const test::TempDir elsewhere("lumiq-victim");
    const fs::path victim = elsewhere.Path() / "victim.txt";
    const fs::path absent = elsewhere.Path() / "made-through-a-link";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, m_dir / "temp1.xml");
    fs::create_symlink(absent, m_dir / "temp2.xml");
    fs::create_hard_link(victim, m_dir / "temp3.xml");
    ASSERT_EQ(::mkfifo((m_dir / "temp4.xml").c_str(), 0600), 0); // no reader
    ASSERT_EQ(::mkfifo((m_dir / "temp5.xml").c_str(), 0600), 0); // a reader waiting
    const int reader = ::open((m_dir / "temp5.xml").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    for (const int row : {1, 2, 3, 4, 5}) {
        std::string nickname = "unchanged";
        auto lookup = std::async(std::launch::async, [&] { return Lookup("abc", row, nickname); });
        if (lookup.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "row " << row << ": the lookup waits for a reader";
            // Be the reader it waits for, and then a writer for its reading
            // back, so that the test can end.
            const std::string fifo = (m_dir / ("temp" + std::to_string(row) + ".xml")).string();
            const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            while (lookup.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            ::close(unblock);
        }
        EXPECT_EQ(lookup.get(), NicknameResult::RequestFailed) << row;
        EXPECT_EQ(nickname, "unchanged") << row;
    }
    std::string content;
    std::getline(std::ifstream(victim), content);
    EXPECT_EQ(content, "precious");
    EXPECT_FALSE(fs::exists(absent));
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO's reader got data";
    ::close(reader);
    EXPECT_EQ(DirEntries(), (std::set<std::string>{"temp1.xml", "temp2.xml", "temp3.xml", "temp4.xml", "temp5.xml"}));
}

// The refused length makes the client ask a second time; both requests
// share the lookup's one budget.
TEST_F(LookupTest, AHostileServerHoldsALookupNoLongerThanItsBudget)
{
    HttpOptions options;
    options.totalTimeout = std::chrono::milliseconds(2000);
    std::string nickname = "unchanged";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LookupNickname(ServiceEndpoints::AllAt(m_server.BaseUrl()), "slow", 3, m_dir, nickname, nullptr, options),
              NicknameResult::RequestFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.totalTimeout + std::chrono::milliseconds(800));
    EXPECT_EQ(nickname, "unchanged");
    EXPECT_TRUE(DirEntries().empty());
}

TEST_F(LookupTest, CancellingEndsAHangingLookupAtOnce)
{
    // Before any answer, and in the middle of the body (the file exists then).
    for (const char* account : {"hang", "stall"}) {
        CancelFlag cancel;
        std::string nickname = "unchanged";
        NicknameResult result = NicknameResult::Found;
        const std::size_t asked = m_server.Requests().size();
        const auto took = test::TimeCancel(
            cancel, [&] { return m_server.Requests().size() > asked; },
            [&] { result = Lookup(account, 3, nickname, &cancel); });
        EXPECT_EQ(result, NicknameResult::RequestFailed) << account;
        EXPECT_LT(took, test::kPromptCancel) << account;
        EXPECT_EQ(nickname, "unchanged");
        EXPECT_TRUE(DirEntries().empty()) << account;
    }
}

} // namespace
} // namespace lumiq
