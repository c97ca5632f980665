/*
 * Tests for ContactListModel, the list of rows behind a contact view. Each appended contact gets a
 * row with image kind*2+state and item data kind*3+state. Each row also gets a numeric id that
 * stays with the contact, and the tests check that the id of a removed row never appears again.
 * The model keeps a selection mark that follows removals and sends insert, change and remove
 * notices to one observer. Readers given a row out of range return empty values, and mutators
 * given one return false without notifying.
 */
#include "contacts/ContactListModel.h"

#include "tests/contacts/ContactsTestSupport.h"
#include "tests/support/Gbk.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace lumiq {
namespace {

using test::Gbk;
using test::Notice;
using test::RecordingObserver;

// Row i must show entry i: same account, item data / 3 equal to the kind.
void ExpectRowsMatchEntries(const ContactListModel& model)
{
    // The sizes must agree first, because the loop reads Contacts()[i] for every row index and
    // would run past the entries if there were fewer of them.
    ASSERT_EQ(model.Contacts().size(), static_cast<std::size_t>(model.RowCount()));
    for (int i = 0; i < model.RowCount(); ++i) {
        EXPECT_EQ(model.GetRowAccount(i), model.Contacts()[i].account) << "row " << i;
        EXPECT_EQ(model.GetRowKind(i), model.Contacts()[i].kind) << "row " << i;
    }
}

TEST(ContactListModel, FreshRowsAreOfflineWithTheIconAndDataOfTheirKind)
{
    ContactListModel model;
    // AppendContact returns the index of the new row, so three appends to an empty model give 0, 1
    // and 2.
    EXPECT_EQ(model.AppendContact(0, "10001", "qq", 0), 0);
    EXPECT_EQ(model.AppendContact(1, "shop", "tb", 0), 1);
    EXPECT_EQ(model.AppendContact(2, "trade", "ali", 0), 2);

    ASSERT_EQ(model.RowCount(), 3);
    const std::vector<std::string> accounts{"10001", "shop", "trade"};
    const std::vector<std::string> nicknames{"qq", "tb", "ali"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(model.GetRowAccount(i), accounts[i]);
        EXPECT_EQ(model.GetRowNickname(i), nicknames[i]);
        // Every fresh row here was appended with state 0, so each shows the state-0 status text
        // whatever its kind.
        EXPECT_EQ(model.GetRowStatusText(i), Gbk("不在线或隐身"));
        // With state 0 the image is kind*2 and the item data kind*3, so for row 2 (kind 2) these
        // are 4 and 6.
        EXPECT_EQ(model.GetRowImage(i), i * 2);
        EXPECT_EQ(model.GetRowItemData(i), i * 3);
        EXPECT_EQ(model.GetRowState(i), 0);
    }
    ExpectRowsMatchEntries(model);
}

TEST(ContactListModel, StatePacksImageByTwoAndItemDataByThree)
{
    struct Case {
        int kind, state, image, itemData;
        const char* status;
    };
    // Image is kind*2+state and item data kind*3+state, for example kind 1 state 1 gives 3 and 4.
    const Case cases[] = {
        {0, 0, 0, 0, "不在线或隐身"}, {0, 1, 1, 1, "在线"},         {1, 0, 2, 3, "不在线或隐身"},
        {1, 1, 3, 4, "在线"},         {2, 0, 4, 6, "不在线或隐身"}, {2, 1, 5, 7, "在线"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " state " << c.state);
        ContactListModel appended;
        appended.AppendContact(c.kind, "a", "", c.state);
        // This model starts in the opposite state and is then set to c.state, so SetContactState
        // must repack image, item data and status text exactly as AppendContact does.
        ContactListModel changed;
        changed.AppendContact(c.kind, "a", "", 1 - c.state);
        changed.SetContactState(0, c.kind, c.state);
        for (const ContactListModel* model : {&appended, &changed}) {
            EXPECT_EQ(model->GetRowImage(0), c.image);
            EXPECT_EQ(model->GetRowItemData(0), c.itemData);
            EXPECT_EQ(model->GetRowKind(0), c.kind);
            EXPECT_EQ(model->GetRowState(0), c.state);
            EXPECT_EQ(model->GetRowStatusText(0), Gbk(c.status));
        }
    }
}

TEST(ContactListModel, FindContactMatchesKindAndExactBytes)
{
    ContactListModel model;
    model.AppendContact(1, "10001", "", 0);
    model.AppendContact(0, "Abc", "", 0);
    model.AppendContact(0, Gbk("张三"), "", 0);
    model.AppendContact(0, "10001", "", 0);
    model.AppendContact(0, "10001", "", 1); // a second equal contact (batch import)

    // FindContact returns the lowest row where both kind and account match. Row 0 has the same
    // account but kind 1, and row 4 repeats row 3, so the answer is 3.
    EXPECT_EQ(model.FindContact(0, "10001"), 3); // not the Taobao one, the first QQ one
    EXPECT_EQ(model.FindContact(1, "10001"), 0);
    EXPECT_EQ(model.FindContact(2, "10001"), -1);
    // Account comparison is byte for byte, with no case folding and no trimming.
    EXPECT_EQ(model.FindContact(0, "abc"), -1);
    EXPECT_EQ(model.FindContact(0, "Abc "), -1);
    EXPECT_EQ(model.FindContact(0, Gbk("张三")), 2);
    // No row was stored with an empty account, so an empty search finds nothing.
    EXPECT_EQ(model.FindContact(0, ""), -1);
}

TEST(ContactListModel, RemovingTheMiddleRowKeepsTheOthersInOrder)
{
    ContactListModel model;
    model.AppendContact(0, "a", "na", 1);
    model.AppendContact(1, "b", "nb", 0);
    model.AppendContact(2, "c", "nc", 1);
    // The ids are read before the removal to show that each one stays with its contact while rows
    // shift.
    const ContactId idA = model.IdAt(0), idB = model.IdAt(1), idC = model.IdAt(2);

    ASSERT_TRUE(model.RemoveContactAt(1));

    ASSERT_EQ(model.RowCount(), 2);
    EXPECT_EQ(model.GetRowAccount(0), "a");
    EXPECT_EQ(model.GetRowNickname(0), "na");
    EXPECT_EQ(model.GetRowItemData(0), 1);
    EXPECT_EQ(model.GetRowAccount(1), "c");
    EXPECT_EQ(model.GetRowNickname(1), "nc");
    // The former row 2 has kind 2 and state 1, so its item data is 2*3+1 = 7 and its image 2*2+1 =
    // 5.
    EXPECT_EQ(model.GetRowItemData(1), 7);
    EXPECT_EQ(model.GetRowImage(1), 5);
    ExpectRowsMatchEntries(model);

    EXPECT_EQ(model.IndexOfId(idA), 0);
    // The id of a removed contact resolves to -1.
    EXPECT_EQ(model.IndexOfId(idB), -1);
    EXPECT_EQ(model.IndexOfId(idC), 1);
}

TEST(ContactListModel, IdsStayWithTheirContactAndEqualContactsAreDistinct)
{
    ContactListModel model;
    std::vector<ContactId> ids;
    // Six contacts with the same kind and account still get six different ids.
    for (int i = 0; i < 6; ++i)
        ids.push_back(model.IdAt(model.AppendContact(0, "10001", "", 0)));
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]);

    // After the first removal the original rows 1 to 5 sit at 0 to 4. Removing row 2 then drops
    // ids[3], which leaves four rows, and the later append lands at row 4.
    model.RemoveContactAt(0);
    model.RemoveContactAt(2); // the former row 3
    const ContactId later = model.IdAt(model.AppendContact(0, "10001", "", 0));

    EXPECT_EQ(model.IndexOfId(ids[0]), -1);
    EXPECT_EQ(model.IndexOfId(ids[1]), 0);
    EXPECT_EQ(model.IndexOfId(ids[2]), 1);
    EXPECT_EQ(model.IndexOfId(ids[3]), -1);
    EXPECT_EQ(model.IndexOfId(ids[4]), 2);
    EXPECT_EQ(model.IndexOfId(ids[5]), 3);
    EXPECT_EQ(model.IndexOfId(later), 4);
    // Id 0 never names a row, and IdAt gives 0 for a row out of range (5 here, with 5 rows).
    EXPECT_EQ(model.IndexOfId(0), -1);
    EXPECT_EQ(model.IdAt(5), 0u);
    for (int row = 1; row < model.RowCount(); ++row)
        EXPECT_LT(model.IdAt(row - 1), model.IdAt(row)) << "ids ascend down the list";
    for (const ContactId removed : {ids[0], ids[3]})
        for (int row = 0; row < model.RowCount(); ++row)
            EXPECT_NE(model.IdAt(row), removed) << "ids are never reused";
}

TEST(ContactListModel, SelectionMarkFollowsRemovals)
{
    ContactListModel model;
    // A fresh model has no selection, shown as -1.
    EXPECT_EQ(model.GetSelectedRow(), -1);
    for (const char* account : {"a", "b", "c", "d"})
        model.AppendContact(0, account, "", 0);

    model.SetSelectedRow(2);
    model.RemoveContactAt(3); // after the mark: unchanged
    EXPECT_EQ(model.GetSelectedRow(), 2);
    model.RemoveContactAt(0); // before the mark: moves up with its row
    EXPECT_EQ(model.GetSelectedRow(), 1);
    EXPECT_EQ(model.GetRowAccount(model.GetSelectedRow()), "c");
    model.RemoveContactAt(1); // the marked row itself
    EXPECT_EQ(model.GetSelectedRow(), -1);

    // A mark set outside the rows is cleared to -1 rather than kept.
    model.SetSelectedRow(7);
    EXPECT_EQ(model.GetSelectedRow(), -1);
    model.SetSelectedRow(0);
    EXPECT_EQ(model.GetSelectedRow(), 0);
}

TEST(ContactListModel, ObserverHearsEveryChange)
{
    ContactListModel model;
    RecordingObserver observer;
    // Only one observer is held, and passing nullptr detaches it.
    model.SetObserver(&observer);

    model.AppendContact(0, "a", "", 0);
    model.AppendContact(0, "b", "", 0);
    model.SetContactState(1, 0, 1);
    model.SetContactNickname(0, "x");
    model.RemoveContactAt(0);
    // Out of range: nothing changes and nothing is reported.
    EXPECT_FALSE(model.SetContactState(5, 0, 1));
    EXPECT_FALSE(model.SetContactNickname(-1, "y"));
    EXPECT_FALSE(model.RemoveContactAt(1));

    // Each notice reads as a letter ('i' insert, 'c' change, 'r' remove), the first row and the
    // number of rows. The out-of-range calls above add nothing.
    const std::vector<Notice> expected{{'i', 0, 1}, {'i', 1, 1}, {'c', 1, 1}, {'c', 0, 1}, {'r', 0, 1}};
    EXPECT_EQ(observer.notices, expected);
    EXPECT_EQ(model.RowCount(), 1);

    model.SetObserver(nullptr);
    model.AppendContact(0, "c", "", 0);
    // Once the observer is detached, appending no longer adds notices.
    EXPECT_EQ(observer.notices.size(), expected.size());
}

TEST(ContactListModel, AppendingSeveralContactsNotifiesOneInsertForAll)
{
    ContactListModel model;
    model.AppendContact(1, "first", "", 0);
    const ContactId before = model.IdAt(0);
    RecordingObserver observer;
    model.SetObserver(&observer);

    // AppendContacts returns the row where the new rows start, which is the old row count (1
    // here), even for an empty list. An empty list sends no notice.
    EXPECT_EQ(model.AppendContacts({}), 1);
    EXPECT_TRUE(observer.notices.empty());
    const std::vector<NewContact> added{{0, "a", "na", 0}, {2, "b", "nb", 1}, {0, "a", "again", 0}};
    EXPECT_EQ(model.AppendContacts(added), 1);

    // Three rows added in one call give a single insert notice that starts at row 1 and covers 3
    // rows.
    EXPECT_EQ(observer.notices, (std::vector<Notice>{{'i', 1, 3}}));
    ASSERT_EQ(model.RowCount(), 4);
    // The same rows as one AppendContact each would give.
    ContactListModel oneByOne;
    // The reference model is built one append at a time from the same contacts.
    oneByOne.AppendContact(1, "first", "", 0);
    for (const NewContact& c : added)
        oneByOne.AppendContact(c.kind, c.account, c.nickname, c.state);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model.GetRowAccount(i), oneByOne.GetRowAccount(i));
        EXPECT_EQ(model.GetRowNickname(i), oneByOne.GetRowNickname(i));
        EXPECT_EQ(model.GetRowStatusText(i), oneByOne.GetRowStatusText(i));
        EXPECT_EQ(model.GetRowImage(i), oneByOne.GetRowImage(i));
        EXPECT_EQ(model.GetRowItemData(i), oneByOne.GetRowItemData(i));
    }
    ExpectRowsMatchEntries(model);
    // Fresh, distinct, ascending ids after the earlier rows.
    EXPECT_EQ(model.IdAt(0), before);
    for (int row = 1; row < model.RowCount(); ++row)
        EXPECT_LT(model.IdAt(row - 1), model.IdAt(row));
    model.SetObserver(nullptr);
}

TEST(ContactListModel, ReadersOutOfRangeGiveEmptyValues)
{
    ContactListModel model;
    model.AppendContact(2, "a", "n", 1);
    // The indexes tested are one before the first row, one past the last row, and the largest int.
    for (int index : {-1, 1, INT_MAX}) {
        EXPECT_EQ(model.GetRowAccount(index), "");
        EXPECT_EQ(model.GetRowNickname(index), "");
        EXPECT_EQ(model.GetRowStatusText(index), "");
        // For an out-of-range row, kind and state read as 0, like the empty strings above.
        EXPECT_EQ(model.GetRowKind(index), 0);
        EXPECT_EQ(model.GetRowState(index), 0);
        EXPECT_EQ(model.GetRowItemData(index), 0);
    }
}

TEST(ContactListModel, KindsOutsideTheServicesAreToleratedWithoutOverflow)
{
    ContactListModel model;
    // Kinds outside the known services are stored and matched as given. The only packed value
    // checked is for kind -1 with state 0, which gives item data -1*3+0 = -3.
    model.AppendContact(INT_MAX, "a", "", 1);
    model.AppendContact(INT_MIN, "b", "", 0);
    model.AppendContact(-1, "c", "", 0);
    EXPECT_EQ(model.RowCount(), 3);
    EXPECT_EQ(model.FindContact(INT_MAX, "a"), 0);
    EXPECT_EQ(model.FindContact(INT_MIN, "b"), 1);
    EXPECT_EQ(model.GetRowItemData(2), -3);
    EXPECT_EQ(model.GetRowKind(2), -1);
    // Setting the state of a row whose kind is INT_MAX must still succeed.
    EXPECT_TRUE(model.SetContactState(0, INT_MAX, 0));
}

} // namespace
} // namespace lumiq
