#pragma once
// The user's commands on the contact list: add (1001), delete (1004, 32788),
// rename (32772), export (32775), import (32776) and batch import of QQ
// numbers (32786). Each runs on the UI thread, asks the user only through
// IContactPrompts, changes the list only through the model (whose
// notifications are the repaints) and the file only through the store.
// Add and batch import end early, without a word, once the abort flag is
// raised (the program is closing while one of their requests runs).

#include <string>

namespace lumiq {

class CancelFlag;
class ContactListModel;
class ContactStore;
class IBatchProgress;
class IContactPrompts;
class IAccountService;

enum class AddOutcome {
    Added,        // listed and stored (with an empty nickname when the feed did not answer)
    EmptyAccount, // nothing typed (or only white space)
    Duplicate,    // that kind and account are listed already
    ProbeFailed,  // the service did not answer: nothing added
    LookupFailed, // listed, but the nickname file could not be made: not stored
    Abandoned,    // the abort flag was raised during the probe: nothing added, nothing said
};

struct AddResult {
    AddOutcome outcome = AddOutcome::EmptyAccount;
    int row = -1;                 // the new row, or -1
    bool focusAccountBox = false; // the UI puts the keyboard focus into the account box
    bool setAccountBox = false;   // the UI writes accountBoxText back into the box
    std::string accountBoxText;   // the trimmed account
};

struct ImportResult {
    int added = 0;
    int duplicates = 0;
};

class ContactCommands {
public:
    // appName (GBK) is the caption of the application-wide messages.
    ContactCommands(ContactListModel& model, ContactStore& store, IContactPrompts& prompts, IAccountService& service,
                    std::string appName);

    // Command 1001: kind is the kind box's index, accountBoxText what the
    // account box holds (empty while it shows its prompt).
    AddResult AddAccount(int kind, const std::string& accountBoxText);
    // When the account box loses the focus: true if it must show its prompt.
    static bool AccountBoxNeedsPrompt(const std::string& accountBoxText);

    // Commands 1004 and 32788, on the selection mark; true if a row was removed.
    bool DeleteSelected();
    // Command 32772, on the selection mark; true if a new nickname was set.
    bool RenameSelected();
    // Command 32775: copies the store file; true if it was copied.
    bool ExportList();
    // Command 32776.
    ImportResult ImportList();
    // Command 32786; returns the number of rows added. progress, if given,
    // is told of each number and may end the import before it.
    int BatchImportQq(IBatchProgress* progress = nullptr);

    // Raised from outside while a request runs: the running add or batch
    // import stops after that request and shows nothing more. Not owned;
    // nullptr for none.
    void SetAbortFlag(const CancelFlag* abort) { m_pAbort = abort; }

    // Removes space, tab, LF, VT, FF and CR from both ends; bytes of
    // double-byte characters are never taken.
    static std::string TrimAccount(const std::string& text);

private:
    void Warn(const std::string& text, const std::string& caption);
    bool Aborted() const;

    ContactListModel& m_model;
    ContactStore& m_store;
    IContactPrompts& m_prompts;
    IAccountService& m_service;
    std::string m_strAppName;
    const CancelFlag* m_pAbort = nullptr;
};

} // namespace lumiq
