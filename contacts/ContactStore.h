#pragma once
// The contact store: setting.xml in the data directory. Every operation loads
// the file into a fresh document, changes it and saves it at once; nothing is
// kept between calls. A new file is
//   <?xml version="1.0" encoding="GB2312"?>\r\n<set>\r\n<item>\r\n
//   <kind>K</kind>\r\n<qqnum>A</qqnum>\r\n<qqname>N</qqname>\r\n</item>\r\n</set>\r\n
// (no indentation), with one item per contact in the order of adding.

#include <filesystem>
#include <string>
#include <vector>

namespace lumiq {

class ContactListModel;

struct StoreItem {
    std::string kindText; // decimal kind, or the text an imported file held
    std::string account;
    std::string nickname;
};

class ContactStore {
public:
    static constexpr const char* kFileName = "setting.xml";

    explicit ContactStore(std::filesystem::path dataDir);

    const std::filesystem::path& StorePath() const { return m_pathStore; }

    // Appends every item that is a direct child of the root (any root name)
    // to the model, offline, in file order. A missing or broken file leaves
    // the model as it is. Returns the number of contacts appended. Called
    // once at start-up, before any save: it first removes the temporaries
    // that saves cut short (a kill, a crash) left in the data directory.
    int LoadContactStore(ContactListModel& model) const;
    // The same reading with nothing changed in the data directory (for a
    // look at the list while no copy of the program runs).
    int ReadContactStore(ContactListModel& model) const;

    // Appends one item; creates the file when there is none. A file that
    // exists but cannot be read as a document, or is no regular file (a
    // FIFO, socket, device or directory, which is never opened), is first
    // renamed aside to "setting.xml.broken-YYYYMMDD-HHMMSS" (never over an
    // earlier one); if that fails nothing is written. Returns true when the
    // file was saved.
    bool AppendStoreItem(const std::string& kindText, const std::string& account, const std::string& nickname);
    // The same final bytes as one AppendStoreItem per item, with one write.
    bool AppendStoreItems(const std::vector<StoreItem>& items);

    // Removes the first item with this account and kind; true if one was
    // removed (and the file saved).
    bool RemoveStoreItem(int kind, const std::string& account);

    // Gives every item with this account and kind the nickname; an item
    // without "qqname" gets one after its "qqnum". Returns true when a
    // changed file was saved.
    bool RenameStoreItems(int kind, const std::string& account, const std::string& nickname);

    // The C library's decimal rule: optional leading white space and sign,
    // then the leading digits; no digits gives 0. Out of range saturates.
    static int KindFromText(const std::string& text);

private:
    std::filesystem::path m_pathStore;
};

} // namespace lumiq
