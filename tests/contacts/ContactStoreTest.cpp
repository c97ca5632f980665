/*
 * Tests for ContactStore, which keeps contacts in an XML file named setting.xml in a data
 * directory. Appends write a declaration, a root element and one item per contact holding kind,
 * account and nickname, each on its own CRLF line. LoadContactStore reads that file back into a
 * ContactListModel. Remove deletes the first item with a matching kind and account, rename changes
 * every matching item, and neither writes when nothing matches. A file that cannot be parsed, or
 * is not a regular file, loads as empty and is moved aside under a timestamped name before the
 * next append starts a new store. The tests also check that a killed save leaves a whole store,
 * that the next load removes leftover temporaries, and that an unwritable directory leaves
 * existing files untouched.
 */
#include "contacts/ContactStore.h"

#include "contacts/ContactListModel.h"
#include "tests/contacts/ContactsTestSupport.h"
#include "tests/support/Gbk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace lumiq {
namespace {

using namespace test;

// Each test gets a fresh temporary directory and a store on it, plus helpers to read and write the
// raw bytes of the store file.
class ContactStoreTest : public testing::Test {
protected:
    fs::path StoreFile() const { return dir.Path() / "setting.xml"; }
    std::string Stored() const { return ReadBytes(StoreFile()); }
    void Store(const std::string& bytes) const { WriteBytes(StoreFile(), bytes); }

    using Row = std::tuple<int, std::string, std::string>; // kind, account, nickname
    // Loads into a fresh model and returns kind, account and nickname for each row, checking along
    // the way that every loaded row is in state 0 with the state-0 status text.
    std::vector<Row> Loaded() const
    {
        ContactListModel model;
        store.LoadContactStore(model);
        std::vector<Row> rows;
        for (int i = 0; i < model.RowCount(); ++i) {
            EXPECT_EQ(model.GetRowState(i), 0);
            EXPECT_EQ(model.GetRowStatusText(i), Gbk("不在线或隐身"));
            rows.emplace_back(model.Contacts()[i].kind, model.GetRowAccount(i), model.GetRowNickname(i));
        }
        return rows;
    }
    // rfind(prefix, 0) == 0 is a starts-with test, so only files named with the broken-copy prefix
    // are collected.
    std::vector<fs::path> BrokenCopies() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.path().filename().string().rfind("setting.xml.broken-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    TempDir dir;
    // dir is declared before store, so it is constructed first, and its path is ready when the
    // store's constructor takes it.
    ContactStore store{dir.Path()};
};

TEST_F(ContactStoreTest, FirstAppendCreatesTheFileByteForByte)
{
    // The store file sits directly inside the directory given to the constructor.
    EXPECT_EQ(store.StorePath(), StoreFile());
    ASSERT_TRUE(store.AppendStoreItem("0", "10001", "Tom"));
    // With no file present, the first append writes the whole layout: declaration, root, one item
    // with three fields, and CRLF after every line.
    EXPECT_EQ(Stored(), std::string("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
                                    "<set>\r\n"
                                    "<item>\r\n"
                                    "<kind>0</kind>\r\n"
                                    "<qqnum>10001</qqnum>\r\n"
                                    "<qqname>Tom</qqname>\r\n"
                                    "</item>\r\n"
                                    "</set>\r\n"));
}

TEST_F(ContactStoreTest, FurtherAppendsGoBeforeTheRootEndAndLoadBackInOrder)
{
    store.AppendStoreItem("0", "10001", "Tom");
    store.AppendStoreItem("1", "shop", "");
    store.AppendStoreItem("2", Gbk("贸易"), Gbk("老王"));
    // kDecl and ItemLines build the expected lines. Each later item goes just before the closing
    // root tag, so items stay in append order.
    EXPECT_EQ(Stored(), std::string(kDecl) + "<set>\r\n" + ItemLines("0", "10001", "Tom") + ItemLines("1", "shop", "") +
                            ItemLines("2", Gbk("贸易"), Gbk("老王")) + "</set>\r\n");
    const std::vector<Row> expected{{0, "10001", "Tom"}, {1, "shop", ""}, {2, Gbk("贸易"), Gbk("老王")}};
    EXPECT_EQ(Loaded(), expected);
}

TEST_F(ContactStoreTest, MarkupCharactersAreEncodedAndReadBackUnchanged)
{
    const std::string nickname = "a&b<c>d\"e'f";
    store.AppendStoreItem("0", "1<2", nickname);
    // Only &, < and > become entities; double and single quotes stay literal, and loading decodes
    // the entities back to the original text.
    EXPECT_EQ(Stored(),
              std::string(kDecl) + "<set>\r\n" + ItemLines("0", "1&lt;2", "a&amp;b&lt;c&gt;d\"e'f") + "</set>\r\n");
    const std::vector<Row> expected{{0, "1<2", nickname}};
    EXPECT_EQ(Loaded(), expected);
}

TEST_F(ContactStoreTest, LoadFollowsTheReadRulesOfHandWrittenFiles)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<Row> rows;
    };
    // Each case is a whole file and the rows it must load. As the cases show, fields are looked
    // for after the previous field found, so an account written before the kind is missed. A
    // missing nickname falls back to the last text read, whether that is the account or the kind.
    const std::vector<Case> cases = {
        {"any root name, only direct item children",
         "<contacts><item><kind>1</kind><qqnum>a</qqnum><qqname>n</qqname></item>"
         "<group><item><kind>0</kind><qqnum>deep</qqnum></item></group>"
         "<other/><item><kind>2</kind><qqnum>b</qqnum><qqname/></item></contacts>",
         {{1, "a", "n"}, {2, "b", ""}}},
        {"no qqname: the account is the nickname",
         "<set><item><kind>0</kind><qqnum>10001</qqnum></item></set>",
         {{0, "10001", "10001"}}},
        {"only kind: empty account, the kind text is the nickname",
         "<set><item><kind>1</kind></item></set>",
         {{1, "", "1"}}},
        {"qqnum before kind is not seen",
         "<set><item><qqnum>5</qqnum><kind>1</kind><qqname>n</qqname></item></set>",
         {{1, "", "n"}}},
        {"no kind: kind 0, account found from the start",
         "<set><item><qqnum>7</qqnum><qqname>m</qqname></item></set>",
         {{0, "7", "m"}}},
        {"empty item", "<set><item/></set>", {{0, "", ""}}},
        {"kind texts by the C rule",
         "<set><item><kind> 2</kind><qqnum>a</qqnum><qqname/></item>"
         "<item><kind>+1x</kind><qqnum>b</qqnum><qqname/></item>"
         "<item><kind>x1</kind><qqnum>c</qqnum><qqname/></item>"
         "<item><kind>-1</kind><qqnum>d</qqnum><qqname/></item></set>",
         {{2, "a", ""}, {1, "b", ""}, {0, "c", ""}, {-1, "d", ""}}},
        {"entities decoded",
         "<set><item><kind>0</kind><qqnum>a&amp;b</qqnum><qqname>&lt;x&gt;</qqname></item></set>",
         {{0, "a&b", "<x>"}}},
        {"a root without items", "<set>\r\n</set>\r\n", {}},
    };
    // Each case overwrites the same store file before loading it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.file);
        EXPECT_EQ(Loaded(), c.rows);
    }
}

TEST_F(ContactStoreTest, MissingOrBrokenFileLoadsNothing)
{
    ContactListModel model;
    // A missing file loads 0 rows. The broken inputs are an empty file, plain text, an unclosed
    // item and a truncated item, and each must also load 0 rows and leave the model empty.
    EXPECT_EQ(store.LoadContactStore(model), 0);
    for (const char* broken : {"", "not xml at all", "<set><item><kind>0</kind></set>", "<set><item>"}) {
        SCOPED_TRACE(broken);
        Store(broken);
        EXPECT_EQ(store.LoadContactStore(model), 0);
    }
    EXPECT_EQ(model.RowCount(), 0);
}

TEST(ContactStoreKind, DecimalRuleOfTheCLibrary)
{
    // Kind text is read like the C decimal conversion: leading whitespace is skipped, an optional
    // sign is allowed, digits are read up to the first non-digit, and text with no digits gives 0.
    // Values beyond int clamp to INT_MAX or INT_MIN.
    const std::pair<const char*, int> cases[] = {
        {"0", 0},
        {"1", 1},
        {"2", 2},
        {"", 0},
        {"abc", 0},
        {" \t\n\v\f\r1", 1},
        {"+2", 2},
        {"-7", -7},
        {"12abc", 12},
        {"- 1", 0},
        {"+", 0},
        {"007", 7},
        {"1 2", 1},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ContactStore::KindFromText(text), value) << '"' << text << '"';
}

TEST_F(ContactStoreTest, RemovingTheMiddleItemKeepsTheLayout)
{
    store.AppendStoreItem("0", "a", "na");
    store.AppendStoreItem("0", "b", "nb");
    store.AppendStoreItem("0", "c", "nc");
    // Removing "b" leaves items "a" and "c" with the same declaration, root and CRLF lines as
    // before.
    ASSERT_TRUE(store.RemoveStoreItem(0, "b"));
    EXPECT_EQ(Stored(),
              std::string(kDecl) + "<set>\r\n" + ItemLines("0", "a", "na") + ItemLines("0", "c", "nc") + "</set>\r\n");
}

TEST_F(ContactStoreTest, RemoveTakesOnlyTheFirstItemOfThatKindAndAccount)
{
    store.AppendStoreItem("0", "abc", "qq");
    store.AppendStoreItem("1", "abc", "first");
    store.AppendStoreItem("1", "abc", "second");
    // Two kind-1 items share the account "abc", and only the first of them goes; the kind-0 item
    // with that account is untouched.
    ASSERT_TRUE(store.RemoveStoreItem(1, "abc"));
    EXPECT_EQ(Stored(), std::string(kDecl) + "<set>\r\n" + ItemLines("0", "abc", "qq") +
                            ItemLines("1", "abc", "second") + "</set>\r\n");
}

TEST_F(ContactStoreTest, RemoveWithoutAMatchWritesNothing)
{
    // Without a file, remove returns false and does not create one.
    EXPECT_FALSE(store.RemoveStoreItem(0, "a"));
    EXPECT_FALSE(fs::exists(StoreFile()));

    store.AppendStoreItem("1", "a", "n");
    const std::string before = Stored();
    EXPECT_FALSE(store.RemoveStoreItem(0, "a"));  // other kind
    EXPECT_FALSE(store.RemoveStoreItem(1, "A"));  // case differs
    EXPECT_FALSE(store.RemoveStoreItem(1, "a ")); // no trimming
    // Failed removes leave the file bytes unchanged.
    EXPECT_EQ(Stored(), before);
}

TEST_F(ContactStoreTest, ItemWithoutKindCountsAsQq)
{
    // The first item has no kind and the second has the non-numeric kind "x", so both count as
    // kind 0. A kind-1 remove therefore fails and kind-0 removes take both. The emptied file keeps
    // its original compact form, with no declaration or CRLF added.
    Store("<set><item><qqnum>a</qqnum></item><item><kind>x</kind><qqnum>b</qqnum></item></set>");
    EXPECT_FALSE(store.RemoveStoreItem(1, "a"));
    EXPECT_TRUE(store.RemoveStoreItem(0, "a"));
    EXPECT_TRUE(store.RemoveStoreItem(0, "b"));
    EXPECT_EQ(Stored(), "<set></set>");
}

TEST_F(ContactStoreTest, RemovingTheLastItemThenAppendingRestoresTheLayout)
{
    store.AppendStoreItem("0", "a", "n");
    ASSERT_TRUE(store.RemoveStoreItem(0, "a"));
    // The emptied store keeps its declaration and root lines, and the next append goes back before
    // the closing root tag.
    EXPECT_EQ(Stored(), std::string(kDecl) + "<set>\r\n</set>\r\n");
    store.AppendStoreItem("2", "b", "m");
    EXPECT_EQ(Stored(), std::string(kDecl) + "<set>\r\n" + ItemLines("2", "b", "m") + "</set>\r\n");
}

TEST_F(ContactStoreTest, RenameChangesOnlyItemsOfThatKindAndAccount)
{
    store.AppendStoreItem("0", "123", "old");
    store.AppendStoreItem("1", "123", "shop");
    store.AppendStoreItem("0", "1234", "other");
    store.AppendStoreItem("0", "123", ""); // a second equal contact
    // Every kind-0 item whose account is exactly "123" is renamed, including the one that had an
    // empty nickname, and the new nickname is escaped. The kind-1 item and the "1234" item are
    // untouched.
    ASSERT_TRUE(store.RenameStoreItems(0, "123", "new&"));
    EXPECT_EQ(Stored(), std::string(kDecl) + "<set>\r\n" + ItemLines("0", "123", "new&amp;") +
                            ItemLines("1", "123", "shop") + ItemLines("0", "1234", "other") +
                            ItemLines("0", "123", "new&amp;") + "</set>\r\n");
}

TEST_F(ContactStoreTest, RenameToAnEmptyNicknameKeepsBothTags)
{
    store.AppendStoreItem("0", "10001", "old");
    // An empty nickname is written as an empty pair of tags, not dropped.
    ASSERT_TRUE(store.RenameStoreItems(0, "10001", ""));
    EXPECT_EQ(Stored(), std::string(kDecl) +
                            "<set>\r\n<item>\r\n<kind>0</kind>\r\n<qqnum>10001</qqnum>\r\n<qqname></qqname>\r\n"
                            "</item>\r\n</set>\r\n");
}

TEST_F(ContactStoreTest, RenameGivesAnItemWithoutNicknameOneAfterItsAccount)
{
    // The first item has no nickname, so rename inserts one on its own line after the account. The
    // second item has its account before its kind, so under the read rules it has no account, is
    // not renamed, and loads as kind 0 with an empty account and nickname "0".
    Store("<set>\r\n<item>\r\n<kind>0</kind>\r\n<qqnum>10001</qqnum>\r\n</item>\r\n"
          "<item><qqnum>10001</qqnum><kind>0</kind></item>\r\n</set>\r\n");
    ASSERT_TRUE(store.RenameStoreItems(0, "10001", "Tom"));
    EXPECT_EQ(Stored(), "<set>\r\n<item>\r\n<kind>0</kind>\r\n<qqnum>10001</qqnum>\r\n<qqname>Tom</qqname>\r\n"
                        "</item>\r\n<item><qqnum>10001</qqnum><kind>0</kind></item>\r\n</set>\r\n");
    const std::vector<Row> expected{{0, "10001", "Tom"}, {0, "", "0"}};
    EXPECT_EQ(Loaded(), expected);
}

TEST_F(ContactStoreTest, RenameWithoutAMatchWritesNothing)
{
    EXPECT_FALSE(store.RenameStoreItems(0, "a", "x"));
    EXPECT_FALSE(fs::exists(StoreFile()));
    store.AppendStoreItem("1", "a", "n");
    // Comparing the modification time as well as the bytes shows that the file was not rewritten
    // at all.
    const auto before = fs::last_write_time(StoreFile());
    const std::string bytes = Stored();
    EXPECT_FALSE(store.RenameStoreItems(0, "a", "x"));
    EXPECT_EQ(Stored(), bytes);
    EXPECT_EQ(fs::last_write_time(StoreFile()), before);
}

TEST_F(ContactStoreTest, BrokenFileIsSetAsideBeforeANewOneIsStarted)
{
    // This file is unparsable. Remove and rename fail and leave it as it is with no copy made;
    // only the append below sets it aside.
    const std::string broken = "<set><item><kind>0</kind><qqnum>lost?</qqnum>";
    Store(broken);
    EXPECT_FALSE(store.RemoveStoreItem(0, "lost?"));
    EXPECT_FALSE(store.RenameStoreItems(0, "lost?", "x"));
    EXPECT_EQ(Stored(), broken);
    EXPECT_TRUE(BrokenCopies().empty());

    ASSERT_TRUE(store.AppendStoreItem("0", "10001", "n"));
    EXPECT_EQ(Stored(), std::string(kDecl) + "<set>\r\n" + ItemLines("0", "10001", "n") + "</set>\r\n");
    const std::vector<fs::path> copies = BrokenCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadBytes(copies[0]), broken);
    // The name must be the prefix plus 15 characters: 8 date digits, a dash and 6 time digits,
    // with the dash 7 characters from the end.
    const std::string name = copies[0].filename().string();
    // setting.xml.broken-YYYYMMDD-HHMMSS
    ASSERT_EQ(name.size(), std::string("setting.xml.broken-").size() + 15);
    for (std::size_t i = name.size() - 15; i < name.size(); ++i)
        EXPECT_TRUE(i == name.size() - 7 ? name[i] == '-' : std::isdigit(static_cast<unsigned char>(name[i]))) << name;
}

TEST_F(ContactStoreTest, EarlierBrokenCopiesAreNeverReplaced)
{
    std::vector<std::string> contents;
    for (int i = 0; i < 3; ++i) { // within the same second, most likely
        // Each round overwrites the store with new broken bytes, so every append sets aside a
        // different broken file.
        contents.push_back("broken " + std::to_string(i) + " <");
        Store(contents.back());
        ASSERT_TRUE(store.AppendStoreItem("0", "n" + std::to_string(i), ""));
    }
    std::vector<std::string> kept;
    for (const fs::path& copy : BrokenCopies())
        kept.push_back(ReadBytes(copy));
    std::sort(kept.begin(), kept.end());
    // All three broken contents must survive as separate copies, even when their timestamps are
    // equal.
    EXPECT_EQ(kept, contents);
}

TEST_F(ContactStoreTest, FileWithoutRootIsSetAsideToo)
{
    // A file with a declaration but no root element also counts as broken.
    Store("<?xml version=\"1.0\"?>\r\n");
    ASSERT_TRUE(store.AppendStoreItem("1", "a", "a"));
    EXPECT_EQ(Stored(), std::string(kDecl) + "<set>\r\n" + ItemLines("1", "a", "a") + "</set>\r\n");
    ASSERT_EQ(BrokenCopies().size(), 1u);
}

// Runs op on a thread of its own; if it is still waiting after a while (a
// FIFO opened for reading waits for a writer), the test fails and a writer
// that comes and goes releases it.
template <class Op>
auto WithoutBlocking(const fs::path& path, Op op)
{
    auto result = std::async(std::launch::async, op);
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked opening " << path;
        // Opening the FIFO for writing without blocking lets a reader stuck in open go on; the
        // descriptor is closed at once.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    // get waits for op to end and returns its result, or rethrows what it threw.
    return result.get();
}

void MakeSocket(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path plus its terminating NUL must fit in sun_path before strcpy.
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the socket's entry at that path in the file system.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // the socket's name stays
}

// symlink_status does not follow links, so a link to a pipe or device reports as a symlink rather
// than as its target.
fs::file_type TypeWithoutFollowing(const fs::path& path) { return fs::symlink_status(path).type(); }

// A store that is no regular file is never opened (a FIFO would wait for a
// writer forever, hanging the start): it reads as empty, is never written
// through, and the next append keeps it aside like a broken file.
TEST_F(ContactStoreTest, StoreThatIsNoRegularFileIsNeverOpenedAndIsSetAside)
{
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to a named pipe",
         [](const fs::path& p) {
             // The pipe is made beside the store path, and the store path becomes a link to it.
             ASSERT_EQ(::mkfifo((p.string() + ".pipe").c_str(), 0600), 0);
             fs::create_symlink(p.string() + ".pipe", p);
         }},
        {"socket", [](const fs::path& p) { MakeSocket(p); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory and store, so entries left by one case cannot affect
        // the next.
        TempDir each;
        ContactStore odd(each.Path());
        c.make(odd.StorePath());
        const fs::file_type type = TypeWithoutFollowing(odd.StorePath());

        ContactListModel model;
        EXPECT_EQ(WithoutBlocking(odd.StorePath(), [&] { return odd.LoadContactStore(model); }), 0);
        EXPECT_FALSE(WithoutBlocking(odd.StorePath(), [&] { return odd.RemoveStoreItem(0, "a"); }));
        EXPECT_FALSE(WithoutBlocking(odd.StorePath(), [&] { return odd.RenameStoreItems(0, "a", "x"); }));
        // Loading, removing and renaming leave the odd entry in place with its type unchanged.
        EXPECT_EQ(TypeWithoutFollowing(odd.StorePath()), type);

        // The append moves the odd entry aside and writes a fresh regular store with one item.
        ASSERT_TRUE(WithoutBlocking(odd.StorePath(), [&] { return odd.AppendStoreItem("0", "10001", "n"); }));
        EXPECT_EQ(ReadBytes(odd.StorePath()),
                  std::string(kDecl) + "<set>\r\n" + ItemLines("0", "10001", "n") + "</set>\r\n");
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(each.Path()))
            if (entry.path().filename().string().rfind("setting.xml.broken-", 0) == 0)
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        // The copy set aside keeps the original type, which shows that the entry was moved as it
        // stood rather than read and rewritten.
        EXPECT_EQ(TypeWithoutFollowing(aside[0]), type);
    }
}

// Saves cut short leave their temporaries; the start-up load removes them
// (and only them) before reading the store.
TEST_F(ContactStoreTest, LoadRemovesTheTemporariesOfInterruptedSaves)
{
    Store(std::string(kDecl) + "<set>\r\n" + ItemLines("0", "10001", "n") + "</set>\r\n");
    // Leftover temporaries are named ".setting.xml." or ".lumiq-" followed by six characters.
    for (const char* leftover : {".setting.xml.Ab3dE9", ".setting.xml.000000", ".lumiq-Qw12er"})
        WriteBytes(dir.Path() / leftover, "<set><item>");
    // These names must survive the load: a suffix of another length, another file's temporary, an
    // unrelated file, and a broken copy.
    const std::vector<std::string> others = {".setting.xml.short", ".history.sqlite3.Ab3dE9", "notes.txt",
                                             "setting.xml.broken-20260101-120000"};
    for (const std::string& other : others)
        WriteBytes(dir.Path() / other, "keep");

    EXPECT_EQ(Loaded(), (std::vector<Row>{{0, "10001", "n"}}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = others;
    expected.push_back("setting.xml");
    std::sort(expected.begin(), expected.end());
    // After the load the directory holds exactly these other files plus setting.xml.
    EXPECT_EQ(names, expected);
}

// The real thing: a process killed again and again while it saves a large
// store. Whatever it left, the next start finds a whole store (the old or the
// new version) and no temporary once it has loaded.
TEST_F(ContactStoreTest, KillsDuringSavesLeaveAWholeStoreAndNoTemporaryAfterTheNextLoad)
{
    std::vector<StoreItem> items;
    // 3000 items make every save write a large file.
    for (int i = 0; i < 3000; ++i)
        items.push_back({"0", std::to_string(100000 + i), "nickname " + std::to_string(i)});
    // AppendStoreItems writes the whole batch in one save.
    ASSERT_TRUE(store.AppendStoreItems(items));
    // The fixed seed gives the same sequence of sleep times on every run.
    std::mt19937 random(12345);
    int temporariesSeen = 0;
    for (int kill = 0; kill < 25; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child renames the same item forever, each rename being a full save, until it is
        // killed; it never returns into the test.
        if (child == 0) {
            ContactStore saver(dir.Path());
            for (int i = 0;; ++i)
                saver.RenameStoreItems(0, "100000", "name " + std::to_string(i));
        }
        // The child is killed after 2 to 22 ms, and waitpid reaps it before the directory is
        // scanned.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Temporaries left after kills are only counted and recorded, because a kill may also fall
        // between two saves.
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            temporariesSeen += entry.path().filename().string().rfind(".setting.xml.", 0) == 0;
    }
    RecordProperty("temporaries_seen_after_kills", temporariesSeen);
    ContactListModel model;
    // Rename never changes the item count, so the old and the new store both load 3000 rows.
    EXPECT_EQ(store.LoadContactStore(model), int(items.size()));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    // After the load only the store remains, so every temporary was removed.
    EXPECT_EQ(names, std::vector<std::string>{"setting.xml"});
}

TEST(ContactStoreUnwritable, NothingIsWrittenAndNothingFails)
{
    TempDir dir;
    WriteBytes(dir.Path() / "file", "x");
    // The store's directory would sit under a regular file, so it cannot be created. Each call
    // reports failure through its return value, and load gives 0.
    ContactStore store(dir.Path() / "file" / "sub"); // a directory that cannot exist
    EXPECT_FALSE(store.AppendStoreItem("0", "a", "n"));
    EXPECT_FALSE(store.RemoveStoreItem(0, "a"));
    EXPECT_FALSE(store.RenameStoreItems(0, "a", "x"));
    ContactListModel model;
    EXPECT_EQ(store.LoadContactStore(model), 0);
}

// A data directory that cannot be written: an existing file, healthy or
// broken, stays as it is. Root ignores permissions, so this needs another user.
class ReadOnlyDataDirTest : public ContactStoreTest {
protected:
    void SetUp() override
    {
        // Effective uid 0 bypasses the directory's write permission, so the test is skipped for
        // root.
        if (::geteuid() == 0)
            GTEST_SKIP() << "root ignores file permissions";
    }
    // Write permission is restored so the temporary directory can be emptied and removed.
    void TearDown() override { SetDirWritable(true); }
    void SetDirWritable(bool writable) const
    {
        // Mode 0555 keeps read and search but drops write, so no entry in the directory can be
        // created, renamed or removed.
        fs::permissions(dir.Path(), writable ? fs::perms(0755) : fs::perms(0555), fs::perm_options::replace);
    }
    std::vector<std::string> DirNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(ReadOnlyDataDirTest, AnExistingFileIsNeitherReplacedNorSetAside)
{
    const std::pair<const char*, std::string> files[] = {
        {"healthy", std::string(kDecl) + "<set>\r\n" + ItemLines("0", "a", "n") + "</set>\r\n"},
        {"broken", "<set><item><kind>0</kind><qqnum>a</qqnum>"},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // The directory is made writable to store the starting bytes, then read-only for the calls
        // under test.
        SetDirWritable(true);
        Store(bytes);
        SetDirWritable(false);
        EXPECT_FALSE(store.AppendStoreItem("1", "b", "m"));
        EXPECT_FALSE(store.AppendStoreItems({{"1", "b", "m"}, {"2", "c", ""}}));
        EXPECT_FALSE(store.RemoveStoreItem(0, "a"));
        EXPECT_FALSE(store.RenameStoreItems(0, "a", "x"));
        EXPECT_EQ(Stored(), bytes);
        // No copy set aside, no temporary file left behind.
        EXPECT_EQ(DirNames(), std::vector<std::string>{"setting.xml"});
    }
}

// One write for many items must leave exactly the bytes of one append each.
TEST_F(ContactStoreTest, BatchAppendGivesTheBytesOfSingleAppends)
{
    // The third kind text has a leading space, which the batch must write exactly as a single
    // append does.
    const std::vector<StoreItem> items{{"0", "10001", "a&b"}, {"1", "shop", ""}, {" 2", Gbk("账号"), Gbk("昵称")}};
    // nullopt means the test starts with no store file at all.
    const std::vector<std::pair<const char*, std::optional<std::string>>> starts = {
        {"no file", std::nullopt},
        {"emptied store", std::string(kDecl) + "<set>\r\n</set>\r\n"},
        {"empty-element root", "<set/>"},
        {"bare root", "<set></set>"},
        {"hand-made, comment after the last item",
         "<root>\n  <item><kind>0</kind><qqnum>1</qqnum></item>\n  <!-- note -->\n</root>\n"},
        {"broken", "<set><item>"},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        TempDir single, batch;
        ContactStore oneByOne(single.Path()), together(batch.Path());
        if (start) {
            WriteBytes(oneByOne.StorePath(), *start);
            WriteBytes(together.StorePath(), *start);
        }
        for (const StoreItem& item : items)
            oneByOne.AppendStoreItem(item.kindText, item.account, item.nickname);
        ASSERT_TRUE(together.AppendStoreItems(items));
        // The batch result must match, byte for byte, appending the items one at a time from the
        // same start, including the broken start where the file is first set aside.
        EXPECT_EQ(ReadBytes(together.StorePath()), ReadBytes(oneByOne.StorePath()));
    }
    // An empty batch returns false and creates no file.
    EXPECT_FALSE(store.AppendStoreItems({}));
    EXPECT_FALSE(fs::exists(StoreFile()));
}

} // namespace
} // namespace lumiq
