/*
 * Unit tests of ContactCommands, run with a scripted account service, fake prompts, a real
 * ContactListModel and a ContactStore in a temporary directory. Each test drives one command (add,
 * delete, rename, export, import or batch import) and then checks four things: the model's rows,
 * the exact bytes of setting.xml, the prompts that were asked, and the probes and lookups the
 * service recorded. RowsAfterRestart reloads the store into a fresh model, so what persists can be
 * compared with what is shown. User-facing text is held in GBK, so expected strings pass through
 * Gbk().
 */
#include "contacts/ContactCommands.h"

#include "contacts/ContactListModel.h"
#include "contacts/ContactStore.h"
#include "contacts/IBatchProgress.h"
#include "platform/CancelFlag.h"
#include "tests/contacts/ContactsTestSupport.h"
#include "tests/support/Gbk.h"

#include <gtest/gtest.h>

#include <climits>

#include <string>
#include <vector>

namespace lumiq {
namespace {

using namespace test;

// The application title passed to the commands, expected as the caption of several messages.
const std::string kApp = "lumiq";

class ContactCommandsTest : public testing::Test {
protected:
    // The service reads the live row count at each lookup, which lets tests check that a row is
    // already listed while its nickname is fetched (rowsAtCall).
    ContactCommandsTest()
    {
        service.rowCount = [this] { return model.RowCount(); };
    }

    fs::path StoreFile() const { return dir.Path() / "setting.xml"; }
    std::string Stored() const { return ReadBytes(StoreFile()); }
    // Builds the expected file bytes: the declaration, "<set>" and CRLF, one ItemLines block per
    // {kind, account, nickname}, then the closing tag.
    std::string StoreOf(const std::vector<std::vector<std::string>>& items) const
    {
        std::string text = std::string(kDecl) + "<set>\r\n";
        for (const auto& item : items)
            text += ItemLines(item[0], item[1], item[2]);
        return text + "</set>\r\n";
    }
    // The rows as {kind, account, nickname}.
    std::vector<std::vector<std::string>> Rows(const ContactListModel& m) const
    {
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < m.RowCount(); ++i)
            rows.push_back({std::to_string(m.Contacts()[i].kind), m.GetRowAccount(i), m.GetRowNickname(i)});
        return rows;
    }
    std::vector<std::vector<std::string>> RowsAfterRestart() const
    {
        ContactListModel restarted;
        store.LoadContactStore(restarted);
        return Rows(restarted);
    }
    // Puts a contact in both the model, at state 0, and the store, as if it had been added in an
    // earlier session.
    void Seed(int kind, const std::string& account, const std::string& nickname)
    {
        model.AppendContact(kind, account, nickname, 0);
        store.AppendStoreItem(std::to_string(kind), account, nickname);
    }

    TempDir dir;
    ContactListModel model;
    ContactStore store{dir.Path()};
    FakePrompts prompts;
    ScriptedService service;
    // Declared last because it is built from every member above.
    ContactCommands commands{model, store, prompts, service, kApp};
};

// --- add -------------------------------------------------------------------

TEST_F(ContactCommandsTest, AddWithNothingTypedWarnsAndFocusesTheBox)
{
    // Empty input, spaces, and every single-byte white-space character all count as nothing typed.
    for (const char* typed : {"", "   ", " \t\r\n\v\f "}) {
        SCOPED_TRACE(testing::Message() << '"' << typed << '"');
        // Cleared on each pass so that each input is checked for exactly one warning.
        prompts.asked.clear();
        const AddResult result = commands.AddAccount(0, typed);
        EXPECT_EQ(result.outcome, AddOutcome::EmptyAccount);
        EXPECT_TRUE(result.focusAccountBox);
        EXPECT_FALSE(result.setAccountBox);
        ASSERT_EQ(prompts.Messages().size(), 1u);
        ExpectMessage(prompts.Messages()[0], Gbk("请输入账号"), kApp, PromptIcon::Warning);
    }
    // Checked after the loop: none of the three inputs reached the service.
    EXPECT_TRUE(service.probes.empty());
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_FALSE(fs::exists(StoreFile()));
}

TEST_F(ContactCommandsTest, AddTrimsTheAccountAndWritesItBackAfterTheLookup)
{
    service.nicknames["10001"] = {LookupOutcome::Found, Gbk("小明")};
    const AddResult result = commands.AddAccount(0, "  10001 ");
    EXPECT_EQ(result.outcome, AddOutcome::Added);
    EXPECT_EQ(result.row, 0);
    EXPECT_TRUE(result.setAccountBox);
    EXPECT_EQ(result.accountBoxText, "10001");
    EXPECT_FALSE(result.focusAccountBox);

    ASSERT_EQ(service.probes.size(), 1u);
    EXPECT_EQ(service.probes[0], std::make_pair(0, std::string("10001")));
    ASSERT_EQ(service.lookups.size(), 1u);
    EXPECT_EQ(service.lookups[0].account, "10001");
    EXPECT_EQ(service.lookups[0].row, 0);
    // A value of 1 means the row was appended before the lookup was called.
    EXPECT_EQ(service.lookups[0].rowsAtCall, 1); // the row is shown while the lookup runs
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", Gbk("小明")}}));
    EXPECT_EQ(Stored(), StoreOf({{"0", "10001", Gbk("小明")}}));
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(ContactCommandsTest, TrimTakesOnlySingleByteWhiteSpace)
{
    // A full-width space is a two-byte GBK character, so trimming leaves it. "\v" and "\f" are
    // single-byte white space and are removed.
    const std::string wide = Gbk("　张三"); // a full-width space is a character, not white space
    const std::pair<std::string, std::string> cases[] = {
        {" \t10001\r\n", "10001"},           {"a b", "a b"}, {wide + " ", wide},
        {"\v\f" + Gbk("张三"), Gbk("张三")}, {"x", "x"},     {"", ""},
    };
    for (const auto& [typed, trimmed] : cases)
        EXPECT_EQ(ContactCommands::TrimAccount(typed), trimmed) << typed;
}

// Duplicates are judged on kind plus trimmed account. " 10001" matches the kind 0 row and is
// refused before any probe, while kind 1 with the same account is a new contact.
TEST_F(ContactCommandsTest, AddRefusesTheSameKindAndAccountOnly)
{
    commands.AddAccount(0, "10001");
    prompts.asked.clear();
    const AddResult again = commands.AddAccount(0, " 10001");
    EXPECT_EQ(again.outcome, AddOutcome::Duplicate);
    ASSERT_EQ(prompts.Messages().size(), 1u);
    ExpectMessage(prompts.Messages()[0], "10001" + Gbk("已在列表中"), Gbk("提示"), PromptIcon::Warning);
    EXPECT_EQ(service.probes.size(), 1u); // no probe for the duplicate

    prompts.asked.clear();
    EXPECT_EQ(commands.AddAccount(1, "10001").outcome, AddOutcome::Added);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(model.RowCount(), 2);
    // The QQ row's default lookup gives an empty nickname, and the kind 1 row takes its account as
    // nickname.
    EXPECT_EQ(Stored(), StoreOf({{"0", "10001", ""}, {"1", "10001", "10001"}}));
}

// A probe state of -1 means no answer. The add stops with a warning, so no row, lookup or store
// file is made.
TEST_F(ContactCommandsTest, AddOfAnUnansweredAccountAddsNothing)
{
    service.defaultState = -1;
    const AddResult result = commands.AddAccount(0, "10001");
    EXPECT_EQ(result.outcome, AddOutcome::ProbeFailed);
    ASSERT_EQ(prompts.Messages().size(), 1u);
    ExpectMessage(prompts.Messages()[0], Gbk("请检查输入的账号是否错误!"), kApp, PromptIcon::Warning);
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_TRUE(service.lookups.empty());
    EXPECT_FALSE(fs::exists(StoreFile()));
}

TEST_F(ContactCommandsTest, TaobaoAndAlibabaAreTheirOwnNicknameWithoutLookup)
{
    service.states[{1, "shop"}] = 1;
    ASSERT_EQ(commands.AddAccount(1, "shop").outcome, AddOutcome::Added);
    ASSERT_EQ(commands.AddAccount(2, Gbk("贸易通")).outcome, AddOutcome::Added);
    EXPECT_TRUE(service.lookups.empty());
    EXPECT_EQ(Rows(model),
              (std::vector<std::vector<std::string>>{{"1", "shop", "shop"}, {"2", Gbk("贸易通"), Gbk("贸易通")}}));
    EXPECT_EQ(model.GetRowState(0), 1);
    // Item data packs kind and state as 3 * kind + state. Kind 1 online gives image 3 and "在线",
    // and the offline kind 2 row gives 3 * 2 + 0 = 6.
    EXPECT_EQ(model.GetRowImage(0), 3);
    EXPECT_EQ(model.GetRowStatusText(0), Gbk("在线"));
    EXPECT_EQ(model.GetRowItemData(1), 6);
    EXPECT_EQ(Stored(), StoreOf({{"1", "shop", "shop"}, {"2", Gbk("贸易通"), Gbk("贸易通")}}));
}

TEST_F(ContactCommandsTest, QqWhoseFeedDoesNotAnswerIsStillStored)
{
    // The failed lookup's text "ignored" is dropped: the row keeps an empty nickname and is still
    // stored.
    service.defaultLookup = {LookupOutcome::RequestFailed, "ignored"};
    const AddResult result = commands.AddAccount(0, "10001");
    EXPECT_EQ(result.outcome, AddOutcome::Added);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", ""}}));
    EXPECT_EQ(RowsAfterRestart(), Rows(model));
}

// A lookup that cannot make its nickname file leaves the row listed at row 0, but nothing is
// stored, no message is shown and the account box is left as typed.
TEST_F(ContactCommandsTest, QqWhoseNicknameFileCannotBeMadeIsListedButNotStored)
{
    service.defaultLookup = {LookupOutcome::FileFailed, ""};
    const AddResult result = commands.AddAccount(0, "10001");
    EXPECT_EQ(result.outcome, AddOutcome::LookupFailed);
    EXPECT_EQ(result.row, 0);
    EXPECT_FALSE(result.setAccountBox);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(model.RowCount(), 1);
    EXPECT_FALSE(fs::exists(StoreFile()));
}

// Only the exact empty string asks for the prompt; a lone space already counts as content.
TEST_F(ContactCommandsTest, AccountBoxShowsItsPromptOnlyWhenEmpty)
{
    EXPECT_TRUE(ContactCommands::AccountBoxNeedsPrompt(""));
    EXPECT_FALSE(ContactCommands::AccountBoxNeedsPrompt(" "));
    EXPECT_FALSE(ContactCommands::AccountBoxNeedsPrompt("10001"));
}

// --- delete ----------------------------------------------------------------

TEST_F(ContactCommandsTest, DeleteWithoutSelectionWarns)
{
    // Nothing is selected, so only the warning is shown and the row stays.
    Seed(0, "a", "n");
    EXPECT_FALSE(commands.DeleteSelected());
    ASSERT_EQ(prompts.asked.size(), 1u);
    ExpectMessage(prompts.Messages()[0], Gbk("请选择要删除的列表"), Gbk("提示"), PromptIcon::Warning);
    EXPECT_EQ(model.RowCount(), 1);
}

TEST_F(ContactCommandsTest, DeleteAsksWithTheAccountAndCancelChangesNothing)
{
    Seed(0, "a", "n");
    Seed(0, "10001", "m");
    const std::string before = Stored();
    model.SetSelectedRow(1);
    // The question shows the selected row's account. Answering Cancel returns false with model and
    // file unchanged.
    prompts.messageAnswers = {PromptAnswer::Cancel};
    EXPECT_FALSE(commands.DeleteSelected());
    ASSERT_EQ(prompts.Messages().size(), 1u);
    ExpectMessage(prompts.Messages()[0], Gbk("真的要删除") + "\"10001\"" + Gbk("吗?"), Gbk("提示"),
                  PromptIcon::Question, PromptButtons::OkCancel);
    EXPECT_EQ(model.RowCount(), 2);
    EXPECT_EQ(Stored(), before);
}

TEST_F(ContactCommandsTest, DeleteTheMiddleContact)
{
    Seed(0, "a", "na");
    Seed(1, "b", "nb");
    Seed(2, "c", "nc");
    model.SetSelectedRow(1);
    ASSERT_TRUE(commands.DeleteSelected());
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "a", "na"}, {"2", "c", "nc"}}));
    EXPECT_EQ(Stored(), StoreOf({{"0", "a", "na"}, {"2", "c", "nc"}}));
}

// Row 1 is online, so its item data is 3 * 1 + 1 = 4. The delete still removes the kind 1 entry
// and leaves the kind 0 entry with the same account.
TEST_F(ContactCommandsTest, DeleteMatchesTheKindOfTheRow)
{
    Seed(0, "10001", "qq");
    Seed(1, "10001", "tb");
    model.SetContactState(1, 1, 1); // online: item data 4, still kind 1
    model.SetSelectedRow(1);
    ASSERT_TRUE(commands.DeleteSelected());
    EXPECT_EQ(Stored(), StoreOf({{"0", "10001", "qq"}}));
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", "qq"}}));
}

// The model removes the selected row, but the store removes the first item in the file with the
// same kind and account, so the two sides keep different nicknames.
TEST_F(ContactCommandsTest, DeletingOneOfTwoEqualContactsLeavesOneEach)
{
    Seed(0, "10001", "first");
    Seed(0, "10001", "second");
    model.SetSelectedRow(1);
    ASSERT_TRUE(commands.DeleteSelected());
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", "first"}}));
    EXPECT_EQ(Stored(), StoreOf({{"0", "10001", "second"}})); // the file's first match went
}

// The selected row is confirmed and removed even though the file has no such item, and no store
// file is created along the way.
TEST_F(ContactCommandsTest, DeleteRemovesAConfirmedRowTheStoreDoesNotHold)
{
    model.AppendContact(0, "10001", "", 1); // e.g. its lookup could not make its file
    model.SetSelectedRow(0);
    EXPECT_TRUE(commands.DeleteSelected());
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_FALSE(fs::exists(StoreFile()));
}

// Row 0 disappears while the question is open, yet "b" is the contact deleted. The command acts on
// the contact it asked about, not on the selected index.
TEST_F(ContactCommandsTest, DeleteHitsTheConfirmedContactWhenRowsMoveDuringTheQuestion)
{
    Seed(0, "a", "");
    Seed(0, "b", "");
    model.SetSelectedRow(1);
    prompts.onAsk = [this] { model.RemoveContactAt(0); }; // something else changes the list meanwhile
    ASSERT_TRUE(commands.DeleteSelected());
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_EQ(Stored(), StoreOf({{"0", "a", ""}}));
}

TEST_F(ContactCommandsTest, DeleteAndRenameOfAnAbsurdKindUseTheEntrysKind)
{
    // A hand-edited kind saturates to INT_MAX, whose packed item data
    // (3 * INT_MAX wrapped to 32 bits) divided by 3 names the decoy's kind.
    const std::string decoyKind = "715827881";
    WriteBytes(StoreFile(), StoreOf({{decoyKind, "a", "decoy"}, {"99999999999", "a", "odd"}}));
    // With state 0, the wrapped item data is 6442450941 - 4294967296 = 2147483645, and 2147483645
    // / 3 = 715827881.
    ASSERT_EQ(store.LoadContactStore(model), 2);
    ASSERT_EQ(model.Contacts()[1].kind, INT_MAX);
    ASSERT_EQ(std::to_string(model.GetRowKind(1)), decoyKind);

    model.SetSelectedRow(1);
    prompts.nicknameAnswers = {std::string("renamed")};
    ASSERT_TRUE(commands.RenameSelected());
    // Rename and delete hit the "99999999999" item and keep its kind text as written, while the
    // decoy whose kind matches GetRowKind stays.
    EXPECT_EQ(Stored(), StoreOf({{decoyKind, "a", "decoy"}, {"99999999999", "a", "renamed"}}));

    ASSERT_TRUE(commands.DeleteSelected());
    EXPECT_EQ(Stored(), StoreOf({{decoyKind, "a", "decoy"}}));
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{decoyKind, "a", "decoy"}}));
}

// --- rename ----------------------------------------------------------------

TEST_F(ContactCommandsTest, RenameWithoutSelectionDoesNothing)
{
    // Without a selection, rename asks nothing and returns false.
    Seed(0, "a", "n");
    EXPECT_FALSE(commands.RenameSelected());
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(ContactCommandsTest, RenameDialogStartsWithThePromptAndTheNickname)
{
    Seed(0, "10001", "old");
    const std::string before = Stored();
    model.SetSelectedRow(0);
    // With no nickname answer queued, the fake dialog is cancelled.
    EXPECT_FALSE(commands.RenameSelected()); // cancelled
    ASSERT_EQ(prompts.asked.size(), 1u);
    ASSERT_EQ(prompts.asked[0].kind, AskedPrompt::Nickname);
    EXPECT_EQ(prompts.asked[0].rename.promptText, "10001" + Gbk(" 的昵称更改为："));
    EXPECT_EQ(prompts.asked[0].rename.nickname, "old");
    EXPECT_EQ(model.GetRowNickname(0), "old");
    EXPECT_EQ(Stored(), before);
}

// The typed nickname is kept with its spaces, and only the kind 0 entry for "10001" changes in the
// model and the file.
TEST_F(ContactCommandsTest, RenameKeepsTheTextAsTypedAndStoresOnlyThatKind)
{
    Seed(0, "10001", "qq");
    Seed(1, "10001", "tb");
    model.SetSelectedRow(0);
    prompts.nicknameAnswers = {std::string(" Tom ")};
    ASSERT_TRUE(commands.RenameSelected());
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", " Tom "}, {"1", "10001", "tb"}}));
    EXPECT_EQ(RowsAfterRestart(), Rows(model));

    // An empty answer is accepted and written as an empty qqname element.
    prompts.nicknameAnswers = {std::string()};
    ASSERT_TRUE(commands.RenameSelected());
    EXPECT_EQ(model.GetRowNickname(0), "");
    EXPECT_NE(Stored().find("<qqnum>10001</qqnum>\r\n<qqname></qqname>"), std::string::npos) << Stored();
}

// --- export and import -----------------------------------------------------

TEST_F(ContactCommandsTest, ExportCopiesTheStoreFileOverAnExistingOne)
{
    // The export replaces a longer existing file, so afterwards it must match the store byte for
    // byte.
    Seed(0, "a", "n");
    Seed(1, "b", "m");
    const fs::path target = dir.Path() / "out.xml";
    WriteBytes(target, "old content that is longer than nothing");
    prompts.fileAnswers = {target};
    ASSERT_TRUE(commands.ExportList());
    ASSERT_EQ(prompts.asked.size(), 1u);
    const AskedPrompt& asked = prompts.asked[0];
    EXPECT_EQ(asked.kind, AskedPrompt::SaveFile);
    EXPECT_EQ(asked.file.filter, Gbk("XML文件(*.xml) | *.xml||"));
    EXPECT_EQ(asked.file.defaultExtension, "xml");
    EXPECT_EQ(asked.file.initialName, Gbk("在线查看列表"));
    EXPECT_TRUE(asked.file.confirmOverwrite);
    EXPECT_EQ(ReadBytes(target), Stored());
}

// With no store file to copy, the export fails with a warning and creates no target. A target in a
// missing directory fails the same way.
TEST_F(ContactCommandsTest, ExportFailureIsReported)
{
    const fs::path target = dir.Path() / "out.xml";
    prompts.fileAnswers = {target}; // no store file yet
    EXPECT_FALSE(commands.ExportList());
    ASSERT_EQ(prompts.Messages().size(), 1u);
    ExpectMessage(prompts.Messages()[0], Gbk("导出失败!"), kApp, PromptIcon::Warning);
    EXPECT_FALSE(fs::exists(target));

    Seed(0, "a", "");
    prompts.asked.clear();
    prompts.fileAnswers = {dir.Path() / "no-such-dir" / "out.xml"};
    EXPECT_FALSE(commands.ExportList());
    ASSERT_EQ(prompts.Messages().size(), 1u);
    EXPECT_EQ(prompts.Messages()[0].text, Gbk("导出失败!"));
}

// The target is the store itself, first by its own path and then through a symlink; the store's
// bytes must survive both.
TEST_F(ContactCommandsTest, ExportOntoTheStoreItselfLeavesItIntact)
{
    Seed(0, "a", "n");
    const std::string before = Stored();
    fs::create_symlink(StoreFile(), dir.Path() / "link.xml");
    for (const fs::path& target : {StoreFile(), dir.Path() / "link.xml"}) {
        prompts.fileAnswers = {target};
        commands.ExportList();
        EXPECT_EQ(Stored(), before) << target;
    }
}

// No file answers are queued, so every file dialog is cancelled. The batch import still shows its
// hint before its open dialog, giving four prompts.
TEST_F(ContactCommandsTest, CancelledFileDialogsChangeNothing)
{
    Seed(0, "a", "n");
    const std::string before = Stored();
    EXPECT_FALSE(commands.ExportList());
    EXPECT_EQ(commands.ImportList().added, 0);
    EXPECT_EQ(commands.BatchImportQq(), 0);
    ASSERT_EQ(prompts.asked.size(), 4u); // save, open, the batch hint, open
    EXPECT_EQ(prompts.asked[2].kind, AskedPrompt::Message);
    EXPECT_EQ(prompts.asked[3].kind, AskedPrompt::OpenFile);
    EXPECT_EQ(model.RowCount(), 1);
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(service.probes.empty());
}

// The same file is exported and then imported, so all three contacts match existing kind and
// account pairs and are only counted.
TEST_F(ContactCommandsTest, ImportOfAnExportCountsEveryContactAsPresent)
{
    Seed(0, "a", "n");
    Seed(1, "b", "m");
    Seed(2, "c", "");
    const fs::path file = dir.Path() / "list.xml";
    prompts.fileAnswers = {file, file};
    ASSERT_TRUE(commands.ExportList());
    const std::string before = Stored();
    const ImportResult result = commands.ImportList();
    EXPECT_EQ(result.added, 0);
    EXPECT_EQ(result.duplicates, 3);
    ASSERT_EQ(prompts.asked.size(), 3u);
    EXPECT_EQ(prompts.asked[1].kind, AskedPrompt::OpenFile);
    EXPECT_EQ(prompts.asked[1].file.filter, Gbk("XML文件(*.xml) | *.xml||"));
    EXPECT_EQ(prompts.asked[1].file.defaultExtension, "xml");
    EXPECT_EQ(prompts.asked[1].file.initialName, "");
    ExpectMessage(prompts.Messages()[0], Gbk("其中有3个已经存在于列表中!"), Gbk("提示"), PromptIcon::Warning);
    EXPECT_EQ(model.RowCount(), 3);
    EXPECT_EQ(Stored(), before);
}

// The "<list>" root is read as well. Kind text is compared by value, so "01" equals 1 and the
// later ("1", "x") is a duplicate within the file; ("0", "abc") matches the seeded row. A missing
// kind reads as 0 and a missing account as empty. New rows are offline and not probed, and the
// store keeps each kind text as written with the nickname escaped again.
TEST_F(ContactCommandsTest, ImportAddsNewContactsOfflineAndKeepsTheirKindText)
{
    Seed(0, "abc", "qq");
    const fs::path file = dir.Path() / "list.xml";
    WriteBytes(file, "<list>\r\n"
                     "<item><kind>1</kind><qqnum>abc</qqnum><qqname>shop</qqname></item>\r\n"
                     "<item><kind>01</kind><qqnum>x</qqnum><qqname>n&amp;m</qqname></item>\r\n"
                     "<item><kind>0</kind><qqnum>abc</qqnum><qqname>dup</qqname></item>\r\n"
                     "<item><kind>1</kind><qqnum>x</qqnum><qqname>dup in file</qqname></item>\r\n"
                     "<item><qqname>no account</qqname></item>\r\n"
                     "</list>\r\n");
    prompts.fileAnswers = {file};
    RecordingObserver observer;
    model.SetObserver(&observer);
    const ImportResult result = commands.ImportList();
    model.SetObserver(nullptr);
    EXPECT_EQ(result.added, 3);
    EXPECT_EQ(result.duplicates, 2);
    // One insert for the three new rows: the list repaints once.
    EXPECT_EQ(observer.notices, (std::vector<Notice>{{'i', 1, 3}}));
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{
                               {"0", "abc", "qq"}, {"1", "abc", "shop"}, {"1", "x", "n&m"}, {"0", "", "no account"}}));
    for (int row = 1; row < 4; ++row)
        EXPECT_EQ(model.GetRowState(row), 0);
    EXPECT_TRUE(service.probes.empty());
    EXPECT_EQ(Stored(),
              StoreOf({{"0", "abc", "qq"}, {"1", "abc", "shop"}, {"01", "x", "n&amp;m"}, {"", "", "no account"}}));
    ExpectMessage(prompts.Messages().at(0), Gbk("其中有2个已经存在于列表中!"), Gbk("提示"), PromptIcon::Warning);
    EXPECT_EQ(RowsAfterRestart(), Rows(model));
}

// A UTF-8 file is converted to GBK for both model and store, and a store that did not exist is
// created. With no duplicates, no message is shown.
TEST_F(ContactCommandsTest, ImportIntoAListWithoutStoreCreatesIt)
{
    const fs::path file = dir.Path() / "list.xml";
    WriteBytes(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<set><item><kind>1</kind><qqnum>shop</qqnum><qqname>张三</qqname></item></set>\n");
    prompts.fileAnswers = {file};
    EXPECT_EQ(commands.ImportList().added, 1);
    EXPECT_TRUE(prompts.Messages().empty());
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"1", "shop", Gbk("张三")}}));
    EXPECT_EQ(Stored(), StoreOf({{"1", "shop", Gbk("张三")}}));
    EXPECT_EQ(RowsAfterRestart(), Rows(model));
}

// Truncated XML, plain text and a missing file all add nothing and show no message.
TEST_F(ContactCommandsTest, ImportOfAnUnreadableFileDoesNothing)
{
    for (const char* content : {"<set><item><kind>0</kind>", "plain text"}) {
        const fs::path file = dir.Path() / "bad.xml";
        WriteBytes(file, content);
        prompts.fileAnswers = {file};
        const ImportResult result = commands.ImportList();
        EXPECT_EQ(result.added + result.duplicates, 0);
    }
    prompts.fileAnswers = {dir.Path() / "missing.xml"};
    commands.ImportList();
    EXPECT_TRUE(prompts.Messages().empty());
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_FALSE(fs::exists(StoreFile()));
}

// Fifty imported items must produce the same bytes as fifty single appends made to a second store
// in its own directory.
TEST_F(ContactCommandsTest, ImportWritesTheBytesOfOneAppendPerContact)
{
    Seed(0, "kept", "");
    std::string list = "<set>";
    ContactStore expected(dir.Path() / "expected");
    fs::create_directory(dir.Path() / "expected");
    expected.AppendStoreItem("0", "kept", "");
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(10000 + i);
        list += "<item><kind>" + std::to_string(i % 3) + "</kind><qqnum>" + n + "</qqnum><qqname>n" + n +
                "</qqname></item>";
        expected.AppendStoreItem(std::to_string(i % 3), n, "n" + n);
    }
    WriteBytes(dir.Path() / "list.xml", list + "</set>");
    prompts.fileAnswers = {dir.Path() / "list.xml"};
    EXPECT_EQ(commands.ImportList().added, 50);
    EXPECT_EQ(Stored(), ReadBytes(expected.StorePath()));
}

// --- batch import ----------------------------------------------------------

class BatchImportTest : public ContactCommandsTest {
protected:
    // Writes the given bytes as the number file and answers the open dialog with it.
    int Import(const std::string& fileBytes)
    {
        const fs::path file = dir.Path() / "numbers.txt";
        WriteBytes(file, fileBytes);
        prompts.fileAnswers = {file};
        return commands.BatchImportQq();
    }
};

TEST_F(BatchImportTest, HintThenOpenDialogThenNothingMore)
{
    service.nicknames["10001"] = {LookupOutcome::Found, "one"};
    service.nicknames["10002"] = {LookupOutcome::Found, "two"};
    // The empty and blank lines are skipped, and the last line is read without a line feed.
    EXPECT_EQ(Import("10001\n\n   \n10002"), 2); // no line feed after the last line
    ASSERT_EQ(prompts.asked.size(), 2u);
    ExpectMessage(prompts.asked[0].message, Gbk("请在导入的.txt文件里每行写一个QQ号"), Gbk("批量导入QQ号"),
                  PromptIcon::Information);
    EXPECT_EQ(prompts.asked[1].kind, AskedPrompt::OpenFile);
    EXPECT_EQ(prompts.asked[1].file.filter, Gbk("txt文件(*.txt) | *.txt|所有文件(*.*)|*.*||"));
    EXPECT_EQ(prompts.asked[1].file.defaultExtension, "txt");
    EXPECT_EQ(prompts.asked[1].file.initialName, "");
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", "one"}, {"0", "10002", "two"}}));
    EXPECT_EQ(Stored(), StoreOf({{"0", "10001", "one"}, {"0", "10002", "two"}}));
}

// Each line is trimmed and nothing is rejected as a duplicate, so "10001" is added twice more. The
// online "10002" is row 2 with item data 3 * 0 + 1 = 1 and image 1.
TEST_F(BatchImportTest, LinesAreTrimmedAndDuplicatesAddedAgain)
{
    Seed(0, "10001", "");
    service.states[{0, "10002"}] = 1;
    EXPECT_EQ(Import(" 10001\r\n10002\t\r\n10001\r\n"), 3);
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{
                               {"0", "10001", ""}, {"0", "10001", ""}, {"0", "10002", ""}, {"0", "10001", ""}}));
    EXPECT_EQ(model.GetRowItemData(2), 1);
    EXPECT_EQ(model.GetRowImage(2), 1);
    ASSERT_EQ(service.lookups.size(), 3u);
    // Lookup i runs for row i + 1 while i + 2 rows are listed, so each row is appended before its
    // lookup.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(service.lookups[i].row, i + 1);
        EXPECT_EQ(service.lookups[i].rowsAtCall, i + 2);
    }
    EXPECT_EQ(RowsAfterRestart(), Rows(model));
}

// "bad" is probed, gets no answer and is dropped without a message; only the hint and the dialog
// were asked.
TEST_F(BatchImportTest, UnansweredNumbersAreSkippedSilently)
{
    service.states[{0, "bad"}] = -1;
    EXPECT_EQ(Import("bad\n10001\n"), 1);
    EXPECT_EQ(service.probes.size(), 2u);
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", ""}}));
    EXPECT_EQ(prompts.asked.size(), 2u);
}

TEST_F(BatchImportTest, NumbersWhoseFeedFailsAreStoredWithoutNickname)
{
    service.defaultLookup = {LookupOutcome::RequestFailed, ""};
    EXPECT_EQ(Import("10001\n10002\n"), 2);
    EXPECT_EQ(Stored(), StoreOf({{"0", "10001", ""}, {"0", "10002", ""}}));
}

// The first number is listed, but its nickname file cannot be made, so the import stops: later
// numbers are not probed and nothing is stored.
TEST_F(BatchImportTest, ANicknameFileFailureEndsTheImport)
{
    service.defaultLookup = {LookupOutcome::FileFailed, ""};
    EXPECT_EQ(Import("10001\n10002\n10003\n"), 1);
    EXPECT_EQ(service.probes.size(), 1u);
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", ""}}));
    EXPECT_FALSE(fs::exists(StoreFile()));
}

// A missing file, a directory and an empty file add nothing. A leading NUL ends that line's text,
// so "10001" after it is never read.
TEST_F(BatchImportTest, AFileThatCannotBeReadAddsNothing)
{
    prompts.fileAnswers = {dir.Path() / "missing.txt"};
    EXPECT_EQ(commands.BatchImportQq(), 0);
    prompts.fileAnswers = {dir.Path()}; // a directory
    EXPECT_EQ(commands.BatchImportQq(), 0);
    EXPECT_TRUE(service.probes.empty());
    EXPECT_EQ(Import(""), 0);
    EXPECT_EQ(Import(std::string("\0", 1) + "10001\n"), 0); // the text of that line ends at once
    EXPECT_TRUE(service.probes.empty());
}

// Records what the import reports and stops it before the number at stopAt.
class StoppingProgress : public IBatchProgress {
public:
    explicit StoppingProgress(int stopAt) : m_stopAt(stopAt) {}
    // Returning false when done equals stopAt stops the import before that number. A stopAt of -1
    // never stops it.
    bool NextNumber(int done, int total, const std::string& number) override
    {
        calls.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + number);
        return done != m_stopAt;
    }
    std::vector<std::string> calls;

private:
    int m_stopAt;
};

// The blank line is skipped, so the total is 3. "bad" answers state 0 and a failed lookup, yet is
// still added.
TEST_F(BatchImportTest, ProgressCountsTheNumbersAndItsStopKeepsExactlyThoseDone)
{
    struct Case {
        const char* name;
        int stopAt;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"before the first", 0, {}},
        {"in the middle", 2, {"10001", "bad"}},
        {"never", -1, {"10001", "bad", "10003"}},
    };
    // Each case builds its own directory, model, store, service and commands, so no state carries
    // over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        ContactListModel caseModel;
        ContactStore caseStore{caseDir.Path()};
        FakePrompts casePrompts;
        ScriptedService caseService;
        caseService.states[{0, "bad"}] = 0;
        caseService.nicknames["bad"] = {LookupOutcome::RequestFailed, ""};
        ContactCommands caseCommands{caseModel, caseStore, casePrompts, caseService, kApp};
        WriteBytes(caseDir.Path() / "numbers.txt", "10001\n\n bad \r\n10003\n");
        casePrompts.fileAnswers = {caseDir.Path() / "numbers.txt"};
        StoppingProgress progress(c.stopAt);

        EXPECT_EQ(caseCommands.BatchImportQq(&progress), static_cast<int>(c.kept.size()));
        std::vector<std::string> expectedCalls = {"0/3 10001", "1/3 bad", "2/3 10003"};
        // The refused call is recorded too, so stopAt 2 keeps three calls ("0/3", "1/3", "2/3")
        // and two added numbers.
        expectedCalls.resize(c.stopAt < 0 ? 3 : static_cast<std::size_t>(c.stopAt) + 1);
        EXPECT_EQ(progress.calls, expectedCalls);
        std::vector<std::string> listed, probed;
        for (const ContactEntry& entry : caseModel.Contacts())
            listed.push_back(entry.account);
        for (const auto& probe : caseService.probes)
            probed.push_back(probe.second);
        EXPECT_EQ(listed, c.kept);
        EXPECT_EQ(probed, c.kept); // nothing is asked after the stop
        ContactListModel restarted;
        caseStore.LoadContactStore(restarted);
        EXPECT_EQ(restarted.RowCount(), static_cast<int>(c.kept.size()));
        EXPECT_EQ(casePrompts.asked.size(), 2u); // the hint and the file dialog, nothing after
    }
}

// The abort flag is raised while a probe is in flight, as closing the window does.
TEST_F(ContactCommandsTest, AnAbortDuringTheProbeAddsNothingAndSaysNothing)
{
    CancelFlag abort;
    commands.SetAbortFlag(&abort);
    service.defaultState = -1; // what a cancelled probe answers
    service.onProbe = [&](const std::string&) { abort.Cancel(); };
    // Abandoned rather than ProbeFailed: the abort flag turns the unanswered probe into a silent
    // stop.
    EXPECT_EQ(commands.AddAccount(0, "10001").outcome, AddOutcome::Abandoned);
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(service.lookups.empty());
    EXPECT_FALSE(fs::exists(StoreFile()));
}

// The abort is raised during the probe for "10002", which then gets no answer. The import ends
// there, "10003" is never probed, and only "10001" is kept and stored.
TEST_F(BatchImportTest, AnAbortEndsTheImportAfterTheRequestInFlight)
{
    CancelFlag abort;
    commands.SetAbortFlag(&abort);
    service.onProbe = [&](const std::string& account) {
        if (account == "10002")
            abort.Cancel();
    };
    service.states[{0, "10002"}] = -1;
    EXPECT_EQ(Import("10001\n10002\n10003\n"), 1);
    EXPECT_EQ(service.probes.size(), 2u);
    EXPECT_EQ(Rows(model), (std::vector<std::vector<std::string>>{{"0", "10001", ""}}));
    EXPECT_EQ(RowsAfterRestart(), Rows(model));
    EXPECT_EQ(prompts.asked.size(), 2u);
}

} // namespace
} // namespace lumiq
