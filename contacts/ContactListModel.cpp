/*
 * Keeps each contact's entry and its display row in two vectors that are always appended and
 * erased together, so index i names the same contact in both. Every append goes through AppendRow,
 * which hands out the next id and packs kind and state into the image and item data. Public
 * changes notify the observer, if one is set, only after the vectors and the selection mark are
 * updated. Readers check the index first and give 0, an empty text or -1 instead of failing.
 */
#include "contacts/ContactListModel.h"

#include "contacts/ContactTexts.h"

#include <algorithm>
#include <cstdint>

namespace lumiq {

namespace {

// Packs kind and state the way the list keeps them. Any int kind is
// tolerated; the arithmetic is done wide and wrapped to 32 bits, so an absurd
// kind read from a file can never overflow.
int Packed(int kind, int multiplier, int state)
{
    const std::int64_t wide = std::int64_t{kind} * multiplier + state;
    // Only the low 32 bits of the wide result are kept, which is how a huge kind wraps instead of
    // overflowing.
    return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(wide)));
}

} // namespace

std::string ContactListModel::StatusText(int state)
{
    return state == 1 ? ContactTexts::Online() : ContactTexts::Offline();
}

int ContactListModel::AppendContact(int kind, const std::string& account, const std::string& nickname, int state)
{
    // The count is read before appending, so it is the new row's index: with 3 rows the call
    // returns 3.
    const int row = RowCount();
    AppendRow(NewContact{kind, account, nickname, state});
    if (m_pObserver)
        m_pObserver->OnRowsInserted(row, 1);
    return row;
}

int ContactListModel::AppendContacts(const std::vector<NewContact>& contacts)
{
    const int first = RowCount();
    for (const NewContact& contact : contacts)
        AppendRow(contact);
    // An empty batch sends no notification and returns the unchanged count.
    if (m_pObserver && !contacts.empty())
        m_pObserver->OnRowsInserted(first, static_cast<int>(contacts.size()));
    return first;
}

void ContactListModel::AppendRow(const NewContact& contact)
{
    m_vecContacts.push_back(ContactEntry{contact.kind, contact.account});
    Row added;
    // Ids start at 1 and only increase, which keeps 0 free for IdAt's out-of-range answer and
    // keeps the ids ascending for IndexOfId.
    added.id = m_nNextId++;
    added.account = contact.account;
    added.nickname = contact.nickname;
    added.statusText = StatusText(contact.state);
    // Kind 2 in state 1 gives image 2*2+1 = 5 and item data 2*3+1 = 7.
    added.image = Packed(contact.kind, 2, contact.state);
    added.itemData = Packed(contact.kind, 3, contact.state);
    m_vecRows.push_back(std::move(added));
}

int ContactListModel::FindContact(int kind, const std::string& account) const
{
    // A linear scan where the first match wins, so with duplicate entries the earliest index is
    // returned.
    for (std::size_t i = 0; i < m_vecContacts.size(); ++i) {
        const ContactEntry& entry = m_vecContacts[i];
        if (entry.kind == kind && entry.account == account)
            return static_cast<int>(i);
    }
    return -1;
}

bool ContactListModel::RemoveContactAt(int index)
{
    if (!IsRow(index))
        return false;
    m_vecContacts.erase(m_vecContacts.begin() + index);
    m_vecRows.erase(m_vecRows.begin() + index);
    // The selection mark follows its row: if row 4 is selected and row 2 is removed, the mark
    // becomes 3.
    if (m_nSelectedRow == index)
        m_nSelectedRow = -1;
    else if (m_nSelectedRow > index)
        --m_nSelectedRow;
    if (m_pObserver)
        m_pObserver->OnRowsRemoved(index, 1);
    return true;
}

bool ContactListModel::SetContactState(int index, int kind, int state)
{
    if (!IsRow(index))
        return false;
    Row& row = m_vecRows[index];
    // The kind comes from the caller, and the entry in m_vecContacts is left as it was.
    // GetRowKind, however, reads the kind back from the new item data.
    row.image = Packed(kind, 2, state);
    row.statusText = StatusText(state);
    row.itemData = Packed(kind, 3, state);
    NotifyChanged(index);
    return true;
}

bool ContactListModel::SetContactNickname(int index, const std::string& nickname)
{
    if (!IsRow(index))
        return false;
    m_vecRows[index].nickname = nickname;
    NotifyChanged(index);
    return true;
}

// From item data 7, the kind is 7/3 = 2 and the state is 7%3 = 1.
int ContactListModel::GetRowKind(int index) const { return IsRow(index) ? m_vecRows[index].itemData / 3 : 0; }

int ContactListModel::GetRowState(int index) const { return IsRow(index) ? m_vecRows[index].itemData % 3 : 0; }

std::string ContactListModel::GetRowAccount(int index) const
{
    return IsRow(index) ? m_vecRows[index].account : std::string();
}

std::string ContactListModel::GetRowNickname(int index) const
{
    return IsRow(index) ? m_vecRows[index].nickname : std::string();
}

std::string ContactListModel::GetRowStatusText(int index) const
{
    return IsRow(index) ? m_vecRows[index].statusText : std::string();
}

int ContactListModel::GetRowImage(int index) const { return IsRow(index) ? m_vecRows[index].image : 0; }

int ContactListModel::GetRowItemData(int index) const { return IsRow(index) ? m_vecRows[index].itemData : 0; }

void ContactListModel::SetSelectedRow(int row) { m_nSelectedRow = IsRow(row) ? row : -1; }

ContactId ContactListModel::IdAt(int index) const { return IsRow(index) ? m_vecRows[index].id : 0; }

int ContactListModel::IndexOfId(ContactId id) const
{
    // Rows are appended with growing ids and only ever erased, so the ids
    // stay in ascending order.
    const auto it = std::lower_bound(m_vecRows.begin(), m_vecRows.end(), id,
                                     [](const Row& row, ContactId value) { return row.id < value; });
    // lower_bound finds the first id that is not smaller than the one sought. If that id differs,
    // the contact was removed.
    if (it == m_vecRows.end() || it->id != id)
        return -1;
    return static_cast<int>(it - m_vecRows.begin());
}

void ContactListModel::NotifyChanged(int row)
{
    if (m_pObserver)
        m_pObserver->OnRowChanged(row);
}

} // namespace lumiq
