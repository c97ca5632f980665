// The lumiq-fake-server program, run as a person or the demo runs it.

#include "TestHttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared for posix_spawn, which passes the test's own environment on to the server.
extern char** environ;

namespace lumiq {
namespace {

// A running lumiq-fake-server with its stdout on a pipe.
class ServerProcess {
public:
    // Puts the program path in front of the arguments and spawns it with stdout on the write end
    // of a pipe. The read end is kept as a stdio stream for FirstLine. If the spawn fails, m_pid
    // stays -1 and the destructor sends no signal.
    explicit ServerProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), LUMIQ_FAKE_SERVER_EXE);
        // argv points into args, so args must stay alive until posix_spawn has returned.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe. Its copy of the read end is closed, so only the
        // parent reads.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = ::fdopen(out[0], "r");
    }
    ~ServerProcess()
    {
        // Kills and reaps the server, so a test that fails early leaves no running or zombie
        // process.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            std::fclose(m_out);
    }

    std::string FirstLine()
    {
        char line[256] = {};
        // Empty when there is no stream or the child closed stdout before writing a line. A line
        // keeps its newline and is cut at 255 bytes.
        if (!m_out || !std::fgets(line, sizeof(line), m_out))
            return {};
        return line;
    }
    // Sends sig and returns the exit status, or -1 when it did not exit normally.
    int StopWith(int sig)
    {
        ::kill(m_pid, sig);
        return Wait();
    }
    int Wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Cleared so the destructor does not signal a process that has already been reaped.
        m_pid = -1;
        // A death by signal gives -1, so EXPECT_EQ(..., 0) means the program handled the signal
        // and exited with status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    std::FILE* m_out = nullptr;
};

std::string WriteStateFile(const std::string& name, const std::string& text)
{
    // Written into the build directory under a fixed name, so each test passes its own file name.
    std::string path = std::string(LUMIQ_BINARY_DIR) + "/" + name;
    std::ofstream(path) << text;
    return path;
}

TEST(FakeServerProgram, ServesTheStateFileUntilTerminated)
{
    // Each line holds a kind, an account, a state and an optional nickname; the test later reads
    // ABC back as the feed title.
    std::string state = WriteStateFile("fake_program_state.txt", "0 10001 on ABC\n1 shop on\n");
    // Port 0 asks for a free port, which the program reports on its first line as "port N".
    ServerProcess server({"--port", "0", "--state", state});
    std::string line = server.FirstLine();
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    // atoi reads past the five-character prefix, so "port 40123\n" gives 40123; the newline stops
    // the number.
    int port = std::atoi(line.c_str() + 5);
    ASSERT_GT(port, 0);
    std::string base = "http://127.0.0.1:" + std::to_string(port);

    // These tests count a status image under 840 bytes as online. After the control request sets
    // the account offline, the image grows to at least 840.
    EXPECT_LT(test::CurlGet(base + "/pa?p=2:10001:45").contentLength, 840);
    EXPECT_EQ(test::CurlGet(base + "/online.ww?v=2&uid=shop").effectiveUrl, base + "/img/online.gif");
    EXPECT_NE(test::CurlGet(base + "/cgi-bin/cgi_rss_out?uin=10001").body.find("<title>ABC</title>"),
              std::string::npos);
    EXPECT_EQ(test::CurlPost(base + "/_control/online?kind=0&account=10001&online=0"), 200);
    EXPECT_GE(test::CurlGet(base + "/pa?p=2:10001:45").contentLength, 840);
    // The request log lists each request on a tab-separated line holding the endpoint name and
    // then the target.
    EXPECT_NE(test::CurlGet(base + "/_control/requests").body.find("qq-status\t/pa?p=2:10001:45"), std::string::npos);
    EXPECT_EQ(server.StopWith(SIGTERM), 0);
}

TEST(FakeServerProgram, ScenarioModeFlipsTheChosenAccounts)
{
    std::string state = WriteStateFile("fake_program_scenario.txt", "0 1 on,flip\n");
    // Without --port, the first line still reports the port the program chose.
    ServerProcess server({"--scenario", "--state", state});
    std::string line = server.FirstLine();
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    std::string base = "http://127.0.0.1:" + std::to_string(std::atoi(line.c_str() + 5));
    // The program's schedule is 20-40 s; a control request shortens it.
    EXPECT_EQ(test::CurlPost(base + "/_control/scenario?on=1&min=1&max=2"), 200);
    // Watched for a time, not a number of requests: a fast machine answers
    // thousands before the first flip is due.
    bool sawOffline = false;
    // Ten seconds leaves ample room over the shortened schedule set above.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sawOffline && std::chrono::steady_clock::now() < deadline) {
        // Account 1 was loaded as on,flip, so a length of 840 or more means at least one flip to
        // offline has happened.
        sawOffline = test::CurlGet(base + "/pa?p=2:1:45").contentLength >= 840;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(sawOffline);
    // SIGINT, like SIGTERM in the first test, must end the program with status 0.
    EXPECT_EQ(server.StopWith(SIGINT), 0);
}

TEST(FakeServerProgram, RefusesBadArgumentsAndStateFiles)
{
    std::string bad = WriteStateFile("fake_program_bad.txt", "0 1 on\nnonsense\n");
    // The cases are a malformed state line, a missing state file, a non-numeric port, a port above
    // 65535 and an unknown option.
    const std::vector<std::string> cases[] = {
        {"--state", bad}, {"--state", "/nonexistent/state.txt"}, {"--port", "x"}, {"--port", "70000"}, {"--what"},
    };
    for (const auto& args : cases) {
        ServerProcess server(args);
        // Empty because the pipe reaches end of file when the program exits without writing a
        // port.
        EXPECT_EQ(server.FirstLine(), "") << args[0] << " printed a port";
        EXPECT_NE(server.Wait(), 0) << args[0];
    }
}

} // namespace
} // namespace lumiq
