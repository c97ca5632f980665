#pragma once
// The contacts being watched: the entries {kind, account} in list order and,
// row by row, what the list shows for them (account, status text, nickname,
// image index, item data). Row i always shows entry i.
//
// Used on the UI thread only. The refresh worker reaches it through the UI
// dispatcher and addresses contacts by their ContactId, which stays valid
// while other rows are inserted or removed (IndexOfId gives -1 once the
// contact itself is gone). Ids grow with every append and are never reused,
// so they ascend down the list.

#include <cstdint>
#include <string>
#include <vector>

namespace lumiq {

struct ContactEntry {
    int kind = 0;
    std::string account; // GBK, compared byte for byte
};

using ContactId = std::uint64_t;

// A contact to append: what AppendContact takes, for AppendContacts.
struct NewContact {
    int kind = 0;
    std::string account;
    std::string nickname;
    int state = 0;
};

// Change notifications for whoever shows the list. Rows are only ever
// appended at the end and removed at an index; a change of texts, image or
// item data of one row is reported as OnRowChanged.
class IContactListObserver {
public:
    virtual ~IContactListObserver() = default;
    virtual void OnRowsInserted(int first, int count) = 0;
    virtual void OnRowsRemoved(int first, int count) = 0;
    virtual void OnRowChanged(int row) = 0;
};

class ContactListModel {
public:
    ContactListModel() = default;
    ContactListModel(const ContactListModel&) = delete;
    ContactListModel& operator=(const ContactListModel&) = delete;

    // Appends the entry and its row; returns the new row's index.
    int AppendContact(int kind, const std::string& account, const std::string& nickname, int state);
    // Appends them in order with a single OnRowsInserted for all (none when
    // the list is empty); returns the index the first one got.
    int AppendContacts(const std::vector<NewContact>& contacts);
    // Index of the first entry with this kind and exactly this account, or -1.
    int FindContact(int kind, const std::string& account) const;
    // Erases entry and row at index; later rows move up. False if out of range.
    bool RemoveContactAt(int index);
    // Image kind*2+state, status text for state, item data kind*3+state.
    bool SetContactState(int index, int kind, int state);
    bool SetContactNickname(int index, const std::string& nickname);

    // Readers; an index out of range gives 0 or an empty text.
    int GetRowKind(int index) const;  // item data / 3
    int GetRowState(int index) const; // item data % 3
    std::string GetRowAccount(int index) const;
    std::string GetRowNickname(int index) const;
    std::string GetRowStatusText(int index) const; // GBK "在线" / "不在线或隐身"
    int GetRowImage(int index) const;
    int GetRowItemData(int index) const;

    // The selection mark, kept by the view (the row selected last, -1 for
    // none). Removing that row clears it; removing an earlier row moves it.
    int GetSelectedRow() const { return m_nSelectedRow; }
    void SetSelectedRow(int row);

    int RowCount() const { return static_cast<int>(m_vecContacts.size()); }
    const std::vector<ContactEntry>& Contacts() const { return m_vecContacts; }
    ContactId IdAt(int index) const; // 0 (never a valid id) when out of range
    int IndexOfId(ContactId id) const;

    // One observer at most; nullptr detaches. Not owned.
    void SetObserver(IContactListObserver* observer) { m_pObserver = observer; }

    static std::string StatusText(int state);

private:
    struct Row {
        ContactId id = 0;
        std::string account;
        std::string statusText;
        std::string nickname;
        int image = 0;
        int itemData = 0;
    };

    bool IsRow(int index) const { return index >= 0 && index < RowCount(); }
    void AppendRow(const NewContact& contact); // without notification
    void NotifyChanged(int row);

    std::vector<ContactEntry> m_vecContacts;
    std::vector<Row> m_vecRows; // parallel to m_vecContacts; ids ascending
    ContactId m_nNextId = 1;
    int m_nSelectedRow = -1;
    IContactListObserver* m_pObserver = nullptr;
};

} // namespace lumiq
