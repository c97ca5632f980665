// The commands with the real probe and nickname lookup against the loopback
// fake service server.

#include "contacts/ContactCommands.h"

#include "contacts/ContactListModel.h"
#include "contacts/ContactStore.h"
#include "contacts/NetworkAccountService.h"
#include "core/AccountKind.h"
#include "tests/contacts/ContactsTestSupport.h"
#include "tests/support/Gbk.h"
#include "tests/core/StrictQuery.h"
#include "tools/FakeServiceServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace lumiq {
namespace {

using namespace test;
using Endpoint = FakeServiceServer::Endpoint;

// Each test gets a freshly started FakeServiceServer whose base URL serves every endpoint, with
// the real NetworkAccountService and ContactCommands built over it. The model, store and fake
// prompts are shared by the commands and by the checks, so a test can inspect what one add or
// import left behind.
class CommandsOverNetworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A server that fails to start ends the test here, before any command can reach a dead
        // endpoint.
        ASSERT_TRUE(server.Start(0));
        UseEndpoints(ServiceEndpoints::AllAt(server.BaseUrl()), dir.Path());
    }
    // Tests that need other endpoints or another data directory call this again. The commands
    // object is given *service, so both are rebuilt together.
    void UseEndpoints(const ServiceEndpoints& endpoints, const fs::path& dataDir)
    {
        service = std::make_unique<NetworkAccountService>(endpoints, dataDir);
        commands = std::make_unique<ContactCommands>(model, store, prompts, *service, "lumiq");
    }
    // The bool comparison adds 0 or 1 for each recorded request, so the result is how often the
    // endpoint was hit.
    int RequestsTo(Endpoint endpoint) const
    {
        int count = 0;
        for (const auto& request : server.Requests())
            count += request.endpoint == endpoint;
        return count;
    }
    // Loads the store into a fresh model, as a restart would, so only what reached the file is
    // seen; each row becomes "account|nickname".
    std::vector<std::string> StoredAccountsAndNicknames() const
    {
        ContactListModel restarted;
        store.LoadContactStore(restarted);
        std::vector<std::string> out;
        for (int i = 0; i < restarted.RowCount(); ++i)
            out.push_back(restarted.GetRowAccount(i) + "|" + restarted.GetRowNickname(i));
        return out;
    }

    // Declaration order matters: dir comes before store, which is built from dir.Path(), and
    // service comes before commands, so commands is destroyed first.
    FakeServiceServer server;
    TempDir dir;
    ContactListModel model;
    ContactStore store{dir.Path()};
    FakePrompts prompts;
    std::unique_ptr<NetworkAccountService> service;
    std::unique_ptr<ContactCommands> commands;
};

TEST_F(CommandsOverNetworkTest, QqGetsItsStateAndTheFeedNickname)
{
    server.SetOnline(KIND_QQ, "10001", true);
    server.SetNickname("10001", "小明 & co");
    // The typed account carries spaces on both sides; the probe, the row, the account box and the
    // store all get "10001".
    const AddResult result = commands->AddAccount(KIND_QQ, "  10001 ");
    ASSERT_EQ(result.outcome, AddOutcome::Added);
    EXPECT_TRUE(result.setAccountBox);
    EXPECT_EQ(result.accountBoxText, "10001");
    EXPECT_EQ(model.GetRowState(0), 1);
    // The feed's nickname arrives as text and is held in GBK, hence the Gbk() conversion of the
    // expected value.
    EXPECT_EQ(model.GetRowNickname(0), Gbk("小明 & co"));
    EXPECT_EQ(RequestsTo(Endpoint::Feed), 1);
    // The lookup's temporary nickname file in the data directory is gone once the add returns.
    EXPECT_FALSE(fs::exists(dir.Path() / "temp0.xml"));
    EXPECT_EQ(StoredAccountsAndNicknames(), std::vector<std::string>{"10001|" + Gbk("小明 & co")});
    EXPECT_TRUE(prompts.asked.empty());
}

// Taobao and Alibaba each ask only their own status endpoint and take the account as nickname.
// "trade" was never set online, so its row has state 0.
TEST_F(CommandsOverNetworkTest, TaobaoAndAlibabaMakeNoFeedRequest)
{
    server.SetOnline(KIND_TAOBAO, "shop", true);
    ASSERT_EQ(commands->AddAccount(KIND_TAOBAO, "shop").outcome, AddOutcome::Added);
    ASSERT_EQ(commands->AddAccount(KIND_ALIBABA, "trade").outcome, AddOutcome::Added);
    EXPECT_EQ(RequestsTo(Endpoint::TaobaoStatus), 1);
    EXPECT_EQ(RequestsTo(Endpoint::AlibabaStatus), 1);
    EXPECT_EQ(RequestsTo(Endpoint::Feed), 0);
    EXPECT_EQ(model.GetRowState(0), 1);
    EXPECT_EQ(model.GetRowState(1), 0);
    EXPECT_EQ(StoredAccountsAndNicknames(), (std::vector<std::string>{"shop|shop", "trade|trade"}));
}

// Every account is added as QQ and then as Alibaba, so even rows are QQ rows with the feed's "nick
// ..." nickname and odd rows are Alibaba rows whose nickname is the account.
TEST_F(CommandsOverNetworkTest, AddedAccountsReachTheServicesAsThemselves)
{
    for (const std::string& account : AwkwardAccounts()) {
        server.SetOnline(KIND_QQ, account, true);
        server.SetNickname(account, "nick " + account);
        server.SetOnline(KIND_ALIBABA, account, true);
        ASSERT_EQ(commands->AddAccount(KIND_QQ, account).outcome, AddOutcome::Added) << account;
        ASSERT_EQ(commands->AddAccount(KIND_ALIBABA, account).outcome, AddOutcome::Added) << account;
    }
    for (int row = 0; row < model.RowCount(); ++row) {
        EXPECT_EQ(model.GetRowState(row), 1) << model.GetRowAccount(row);
        const bool qq = row % 2 == 0;
        EXPECT_EQ(model.GetRowNickname(row), (qq ? "nick " : "") + model.GetRowAccount(row));
    }
    const auto log = server.Requests();
    // Each endpoint must have received every awkward account unchanged and in the order added.
    for (const Endpoint endpoint : {Endpoint::QqStatus, Endpoint::Feed, Endpoint::AlibabaStatus})
        EXPECT_THAT(AccountsReadStrictly(log, endpoint), ::testing::ElementsAreArray(AwkwardAccounts()))
            << int(endpoint);
}

// A server error on the status probe ends the add before any feed request, and the store file is
// never created.
TEST_F(CommandsOverNetworkTest, AFailingProbeAddsNothing)
{
    server.SetFault(KIND_QQ, "10001", FakeServiceServer::Fault::ServerError);
    EXPECT_EQ(commands->AddAccount(KIND_QQ, "10001").outcome, AddOutcome::ProbeFailed);
    ASSERT_EQ(prompts.Messages().size(), 1u);
    EXPECT_EQ(prompts.Messages()[0].text, Gbk("请检查输入的账号是否错误!"));
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_EQ(RequestsTo(Endpoint::Feed), 0);
    EXPECT_FALSE(fs::exists(store.StorePath()));
}

TEST_F(CommandsOverNetworkTest, UnreachableFeedStillStoresTheContact)
{
    // Starting and then stopping a second server yields a base URL with nothing listening, so the
    // feed request cannot connect.
    FakeServiceServer closed;
    ASSERT_TRUE(closed.Start(0));
    ServiceEndpoints endpoints = ServiceEndpoints::AllAt(server.BaseUrl());
    endpoints.qqFeed = closed.BaseUrl();
    closed.Stop();
    UseEndpoints(endpoints, dir.Path());

    // An unreachable feed only costs the nickname: the contact is still added and stored with an
    // empty one, and no message is shown.
    ASSERT_EQ(commands->AddAccount(KIND_QQ, "10001").outcome, AddOutcome::Added);
    EXPECT_EQ(model.GetRowNickname(0), "");
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(StoredAccountsAndNicknames(), std::vector<std::string>{"10001|"});
}

// "10001" is never set online and "bad" answers with a server error. The blank line is skipped and
// the faulted number is dropped, so 2 of the 3 numbers are added and only those two reach the
// feed.
TEST_F(CommandsOverNetworkTest, BatchImportOverTheNetwork)
{
    server.SetOnline(KIND_QQ, "10002", true);
    server.SetNickname("10001", "one");
    server.SetNickname("10002", "two");
    server.SetFault(KIND_QQ, "bad", FakeServiceServer::Fault::ServerError);
    const fs::path file = dir.Path() / "numbers.txt";
    WriteBytes(file, " 10001\r\n\r\nbad\r\n10002\r\n");
    prompts.fileAnswers = {file};
    EXPECT_EQ(commands->BatchImportQq(), 2);
    EXPECT_EQ(model.GetRowState(1), 1);
    EXPECT_EQ(StoredAccountsAndNicknames(), (std::vector<std::string>{"10001|one", "10002|two"}));
    EXPECT_EQ(RequestsTo(Endpoint::Feed), 2);
    // Both temporary files, one per lookup, are removed.
    EXPECT_FALSE(fs::exists(dir.Path() / "temp0.xml"));
    EXPECT_FALSE(fs::exists(dir.Path() / "temp1.xml"));
}

TEST_F(CommandsOverNetworkTest, UnwritableDataDirectoryEndsTheBatchAfterTheFirstNumber)
{
    // "file" is a regular file, so "file/data" can never become a directory and no nickname file
    // or store can be written there.
    WriteBytes(dir.Path() / "file", "x");
    const fs::path unusable = dir.Path() / "file" / "data";
    ContactStore unwritable(unusable);
    service = std::make_unique<NetworkAccountService>(ServiceEndpoints::AllAt(server.BaseUrl()), unusable);
    ContactCommands inUnusableDir(model, unwritable, prompts, *service, "lumiq");

    const fs::path file = dir.Path() / "numbers.txt";
    WriteBytes(file, "10001\n10002\n10003\n");
    prompts.fileAnswers = {file};
    // The first number is probed, listed and looked up. Its nickname file cannot be made, so the
    // batch ends and later numbers are never probed.
    EXPECT_EQ(inUnusableDir.BatchImportQq(), 1);
    EXPECT_EQ(model.RowCount(), 1);
    EXPECT_EQ(model.GetRowAccount(0), "10001");
    EXPECT_EQ(RequestsTo(Endpoint::QqStatus), 1);

    // A single add in the same directory is listed but cannot be stored.
    EXPECT_EQ(inUnusableDir.AddAccount(KIND_QQ, "20001").outcome, AddOutcome::LookupFailed);
    EXPECT_EQ(model.RowCount(), 2);
}

} // namespace
} // namespace lumiq
