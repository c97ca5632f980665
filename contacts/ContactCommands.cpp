/*
 * Carries out the contact-list commands (add, delete, rename, export, import and batch import of
 * QQ numbers) by coordinating a list model, a contact store on disk, user prompts and an account
 * service. Commands that add or change contacts update the model first and then mirror the change
 * into the store, warning through the prompts when something fails. Because dialogs and service
 * calls can take time, the commands re-check the abort flag after probing and find rows again by
 * id after a dialog. The anonymous helpers trim text, read text files as lines and collect XML
 * items for import.
 */
#include "contacts/ContactCommands.h"

#include "contacts/ContactListModel.h"
#include "contacts/ContactStore.h"
#include "contacts/ContactTexts.h"
#include "contacts/IAccountService.h"
#include "contacts/IBatchProgress.h"
#include "contacts/IContactPrompts.h"
#include "core/AccountKind.h"
#include "platform/CancelFlag.h"
#include "xml/CXmlDoc.h"

#include <fstream>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace lumiq {

namespace {

// Exactly the six characters isspace accepts in the C locale, tested directly, so bytes above 0x7F
// such as GBK lead bytes never count as space.
bool IsTrimmedSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Lines of a text file split at line feeds; a last line without one counts.
// Like the C strings they stand for, lines end at a zero byte.
std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    // A missing or unreadable file yields no lines, so the caller sees an empty list rather than
    // an error.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // getline drops the line feed but keeps a carriage return; TrimAccount removes it later, so
    // "12345\r\n" ends up as "12345".
    while (std::getline(in, line)) {
        const std::size_t zero = line.find('\0');
        // For example "123\0abc" is kept as "123".
        if (zero != std::string::npos)
            line.resize(zero);
        lines.push_back(line);
    }
    return lines;
}

// Raw texts of one item as the file has them; the kind is converted only by the caller.
struct ImportedItem {
    std::string kindText, account, nickname;
};

// The document must be positioned on an item element; a missing child leaves its field empty, and
// leaving the item again lets the caller's next FindChildElement("item") continue among the items.
ImportedItem ReadImportedItem(CXmlDoc& doc)
{
    ImportedItem item;
    doc.IntoElement();
    if (doc.FindChildElement("kind"))
        item.kindText = doc.GetChildText();
    if (doc.FindChildElement("qqnum"))
        item.account = doc.GetChildText();
    if (doc.FindChildElement("qqname"))
        item.nickname = doc.GetChildText();
    doc.OutOfElement();
    return item;
}

// The items of an imported list that are not listed yet, neither before the
// import nor earlier in the same file.
struct ImportBatch {
    std::vector<NewContact> contacts; // offline
    std::vector<StoreItem> items;     // with the kind texts as the file has them
    int duplicates = 0;
};

ImportBatch CollectImport(CXmlDoc& doc, const ContactListModel& model)
{
    // Keys use the numeric kind, so "0" and a kind text that converts to the same number count as
    // one contact.
    std::set<std::pair<int, std::string>> listed;
    for (const ContactEntry& entry : model.Contacts())
        listed.emplace(entry.kind, entry.account);
    ImportBatch batch;
    while (doc.FindChildElement("item")) {
        ImportedItem item = ReadImportedItem(doc);
        const int kind = ContactStore::KindFromText(item.kindText);
        // A failed insert means the pair was in the model or earlier in this file: with 100007
        // listed and the file holding 100007, 100014 and 100014, one contact is added and two
        // duplicates are counted.
        if (!listed.emplace(kind, item.account).second) {
            ++batch.duplicates;
            continue;
        }
        batch.contacts.push_back(NewContact{kind, item.account, item.nickname, 0});
        batch.items.push_back(StoreItem{std::move(item.kindText), std::move(item.account), std::move(item.nickname)});
    }
    return batch;
}

} // namespace

ContactCommands::ContactCommands(ContactListModel& model, ContactStore& store, IContactPrompts& prompts,
                                 IAccountService& service, std::string appName)
    : m_model(model), m_store(store), m_prompts(prompts), m_service(service), m_strAppName(std::move(appName))
{}

// Trims both ends; text made only of spaces gives an empty string, and "  123\r" gives "123".
std::string ContactCommands::TrimAccount(const std::string& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && IsTrimmedSpace(text[first]))
        ++first;
    while (last > first && IsTrimmedSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Only untrimmed empty text counts, so a box holding just spaces returns false here.
bool ContactCommands::AccountBoxNeedsPrompt(const std::string& accountBoxText) { return accountBoxText.empty(); }

void ContactCommands::Warn(const std::string& text, const std::string& caption)
{
    m_prompts.ShowMessage(MessagePrompt{text, caption, PromptIcon::Warning, PromptButtons::Ok});
}

// Without an abort flag the commands never count as aborted.
bool ContactCommands::Aborted() const { return m_pAbort && m_pAbort->IsCancelled(); }

AddResult ContactCommands::AddAccount(int kind, const std::string& accountBoxText)
{
    AddResult result;
    const std::string account = TrimAccount(accountBoxText);
    result.accountBoxText = account;
    if (account.empty()) {
        Warn(ContactTexts::EnterAccount(), m_strAppName);
        result.outcome = AddOutcome::EmptyAccount;
        result.focusAccountBox = true;
        return result;
    }
    // Duplicates are rejected before the service is asked, so no probe is made for them.
    if (m_model.FindContact(kind, account) >= 0) {
        Warn(account + ContactTexts::AlreadyListed(), ContactTexts::Notice());
        result.outcome = AddOutcome::Duplicate;
        return result;
    }
    const int state = m_service.ProbeAccount(kind, account);
    // Checked right after the probe, which is the call that can be cancelled while it runs;
    // nothing is added then.
    if (Aborted()) {
        result.outcome = AddOutcome::Abandoned;
        return result;
    }
    if (state < 0) {
        Warn(ContactTexts::CheckAccount(), m_strAppName);
        result.outcome = AddOutcome::ProbeFailed;
        return result;
    }
    // A state of 1 marks the contact online; any other non-negative state adds it offline.
    const int row = m_model.AppendContact(kind, account, std::string(), state == 1 ? 1 : 0);
    result.row = row;
    result.outcome = AddOutcome::Added;
    // Other kinds get no lookup: they are stored under their decimal kind with the account as
    // nickname.
    if (kind != KIND_QQ) {
        m_store.AppendStoreItem(std::to_string(kind), account, account);
        m_model.SetContactNickname(row, account);
        return result;
    }
    std::string nickname;
    switch (m_service.LookupAccountNickname(account, row, nickname)) {
    case LookupOutcome::Found:
        m_store.AppendStoreItem("0", account, nickname);
        m_model.SetContactNickname(row, nickname);
        result.setAccountBox = true;
        break;
    case LookupOutcome::RequestFailed:
        // Kept with an empty nickname, so that it is still listed next time.
        m_store.AppendStoreItem("0", account, std::string());
        break;
    // The row stays in the model but nothing is written to the store.
    case LookupOutcome::FileFailed:
        result.outcome = AddOutcome::LookupFailed;
        break;
    }
    return result;
}

bool ContactCommands::DeleteSelected()
{
    const int selected = m_model.GetSelectedRow();
    if (selected < 0) {
        Warn(ContactTexts::SelectToDelete(), ContactTexts::Notice());
        return false;
    }
    // The account is taken before the dialog, so the store removes the item the user confirmed.
    const ContactId id = m_model.IdAt(selected);
    const std::string account = m_model.GetRowAccount(selected);
    const PromptAnswer answer = m_prompts.ShowMessage(MessagePrompt{
        ContactTexts::ConfirmDelete(account), ContactTexts::Notice(), PromptIcon::Question, PromptButtons::OkCancel});
    // The dialog runs an event loop: find the row again in case it moved.
    const int row = m_model.IndexOfId(id);
    if (answer != PromptAnswer::Ok || row < 0)
        return false;
    // The entry's kind: the row's packed item data wraps for absurd kinds.
    m_store.RemoveStoreItem(m_model.Contacts()[static_cast<std::size_t>(row)].kind, account);
    // Also when the store did not hold it: the user confirmed its removal.
    return m_model.RemoveContactAt(row);
}

bool ContactCommands::RenameSelected()
{
    const int selected = m_model.GetSelectedRow();
    if (selected < 0)
        return false;
    const ContactId id = m_model.IdAt(selected);
    const std::optional<std::string> nickname = m_prompts.AskNickname(
        RenamePrompt{ContactTexts::RenamePrompt(m_model.GetRowAccount(selected)), m_model.GetRowNickname(selected)});
    const int row = m_model.IndexOfId(id);
    // A cancelled prompt returns no nickname, and nothing changes.
    if (!nickname || row < 0)
        return false;
    m_model.SetContactNickname(row, *nickname);
    const int kind = m_model.Contacts()[static_cast<std::size_t>(row)].kind; // not the wrapping item data
    // Every store item with this kind and account gets the new nickname.
    m_store.RenameStoreItems(kind, m_model.GetRowAccount(row), *nickname);
    return true;
}

bool ContactCommands::ExportList()
{
    const std::optional<std::filesystem::path> target = m_prompts.AskSaveFile(
        FilePrompt{ContactTexts::XmlFilter(), "xml", ContactTexts::ExportName(), true});
    if (!target)
        return false;
    std::error_code ec;
    // Exports the store file byte for byte; failure is caught both from the return value and from
    // the error code.
    const bool copied = std::filesystem::copy_file(m_store.StorePath(), *target,
                                                   std::filesystem::copy_options::overwrite_existing, ec);
    if (!copied || ec) {
        Warn(ContactTexts::ExportFailed(), m_strAppName);
        return false;
    }
    return true;
}

ImportResult ContactCommands::ImportList()
{
    ImportResult result;
    const std::optional<std::filesystem::path> source = m_prompts.AskOpenFile(
        FilePrompt{ContactTexts::XmlFilter(), "xml", std::string(), false});
    // A cancelled dialog or an unreadable file returns zero counts without a warning.
    if (!source)
        return result;
    CXmlDoc doc;
    if (!doc.LoadFile(*source))
        return result;
    const ImportBatch batch = CollectImport(doc, m_model);
    // One insert for all: the list repaints once, not once per contact.
    m_model.AppendContacts(batch.contacts);
    // Nothing is written to the store when every item was a duplicate.
    if (!batch.items.empty())
        m_store.AppendStoreItems(batch.items);
    result.added = static_cast<int>(batch.items.size());
    result.duplicates = batch.duplicates;
    if (result.duplicates > 0)
        Warn(ContactTexts::AlreadyInList(result.duplicates), ContactTexts::Notice());
    return result;
}

int ContactCommands::BatchImportQq(IBatchProgress* progress)
{
    m_prompts.ShowMessage(MessagePrompt{ContactTexts::BatchHint(), ContactTexts::BatchCaption(),
                                        PromptIcon::Information, PromptButtons::Ok});
    const std::optional<std::filesystem::path> source = m_prompts.AskOpenFile(
        FilePrompt{ContactTexts::TextFileFilter(), "txt", std::string(), false});
    if (!source)
        return 0;
    // Empty lines are skipped anyway; leaving them out first gives the
    // progress its true total.
    std::vector<std::string> numbers;
    // For example five lines with two blank ones give a total of three.
    for (const std::string& line : ReadLines(*source)) {
        std::string number = TrimAccount(line);
        if (!number.empty())
            numbers.push_back(std::move(number));
    }
    const int total = static_cast<int>(numbers.size());
    int added = 0;
    for (int done = 0; done < total; ++done) {
        const std::string& number = numbers[static_cast<std::size_t>(done)];
        // The progress is optional; when it returns false the batch stops and the numbers added so
        // far stay.
        if (Aborted() || (progress && !progress->NextNumber(done, total, number)))
            break;
        const int state = m_service.ProbeAccount(KIND_QQ, number);
        if (Aborted())
            break;
        // A number whose probe fails is skipped without counting and the batch goes on.
        if (state < 0)
            continue;
        const int row = m_model.AppendContact(KIND_QQ, number, std::string(), state == 1 ? 1 : 0);
        ++added;
        std::string nickname;
        const LookupOutcome outcome = m_service.LookupAccountNickname(number, row, nickname);
        // This stops the whole batch; the row just appended stays in the model and counted, but is
        // not stored.
        if (outcome == LookupOutcome::FileFailed)
            break;
        // A failed request still stores the number, with an empty nickname, as adding a single
        // account does.
        m_store.AppendStoreItem("0", number, outcome == LookupOutcome::Found ? nickname : std::string());
        if (outcome == LookupOutcome::Found)
            m_model.SetContactNickname(row, nickname);
    }
    return added;
}

} // namespace lumiq
