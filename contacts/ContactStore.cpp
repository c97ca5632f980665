#include "contacts/ContactStore.h"

#include "contacts/ContactListModel.h"
#include "platform/AtomicFile.h"
#include "xml/CXmlDoc.h"

#include <climits>
#include <ctime>
#include <system_error>

#include <sys/stat.h>

namespace lumiq {

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

enum class StoreFileState { Missing, Present, Unknown };

StoreFileState ProbeStoreFile(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return StoreFileState::Missing;
    return ec ? StoreFileState::Unknown : StoreFileState::Present;
}

// Only a regular file (or a link to one) is ever opened: opening a FIFO
// would wait for a writer forever, and a device or socket is no store.
bool LoadRegularFile(CXmlDoc& doc, const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && doc.LoadFile(path);
}

std::string BrokenSuffix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string(".broken-") + stamp;
}

// Moves a store file that cannot be read as a document out of the way, so
// that starting a new one never destroys it. An earlier copy of the same
// second is never replaced: a counter is added instead.
bool SetBrokenFileAside(const std::filesystem::path& path)
{
    const std::string base = path.string() + BrokenSuffix();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        std::error_code ec;
        if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
            continue;
        // link + remove, not rename: rename would replace a target that
        // appeared since the check.
        std::filesystem::create_hard_link(path, target, ec);
        if (!ec)
            return std::filesystem::remove(path, ec) && !ec;
        if (ec == std::errc::file_exists)
            continue;
        // Directories and file systems without hard links: rename, after
        // checking once more that the name is free.
        if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
            continue;
        std::filesystem::rename(path, target, ec);
        return !ec;
    }
    return false;
}

// Steps into the "item" just found and reads its kind text and the account
// that follows it; the position is then inside the item.
struct ItemFields {
    std::string kindText;
    bool hasAccount = false;
    std::string account;
};

ItemFields ReadKindAndAccount(CXmlDoc& doc)
{
    ItemFields fields;
    doc.IntoElement();
    doc.FindChildElement("kind");
    fields.kindText = doc.GetChildText(); // empty when there is no "kind"
    if (doc.FindChildElement("qqnum")) {
        fields.hasAccount = true;
        fields.account = doc.GetChildText();
    }
    return fields;
}

void AddItemChildren(CXmlDoc& doc, const StoreItem& item)
{
    doc.AddChildElement("kind", item.kindText);
    doc.AddChildElement("qqnum", item.account);
    doc.AddChildElement("qqname", item.nickname);
}

} // namespace

ContactStore::ContactStore(std::filesystem::path dataDir) : m_pathStore(std::move(dataDir) / kFileName) {}

int ContactStore::KindFromText(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // saturate; keeps the loop from overflowing
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value < INT_MIN ? INT_MIN : value);
}

int ContactStore::LoadContactStore(ContactListModel& model) const
{
    RemoveLeftoverTemporaries(m_pathStore);
    return ReadContactStore(model);
}

int ContactStore::ReadContactStore(ContactListModel& model) const
{
    CXmlDoc doc;
    if (!LoadRegularFile(doc, m_pathStore))
        return 0;
    int loaded = 0;
    while (doc.FindChildElement("item")) {
        std::string kindText, account, nickname;
        doc.IntoElement();
        if (doc.FindChildElement("kind"))
            kindText = doc.GetChildText();
        if (doc.FindChildElement("qqnum"))
            account = doc.GetChildText();
        // Without a "qqname" after the fields found, the child position stays
        // on the last of them and its text becomes the nickname.
        doc.FindChildElement("qqname");
        nickname = doc.GetChildText();
        doc.OutOfElement();
        model.AppendContact(KindFromText(kindText), account, nickname, 0);
        ++loaded;
    }
    return loaded;
}

bool ContactStore::AppendStoreItem(const std::string& kindText, const std::string& account, const std::string& nickname)
{
    return AppendStoreItems({StoreItem{kindText, account, nickname}});
}

bool ContactStore::AppendStoreItems(const std::vector<StoreItem>& items)
{
    if (items.empty())
        return false;
    CXmlDoc doc;
    std::size_t next = 0;
    // A document without a root element has nowhere to put the item: it is
    // handled like a broken file.
    if (LoadRegularFile(doc, m_pathStore) && doc.FindElement()) {
        doc.IntoElement();
    } else {
        const StoreFileState state = ProbeStoreFile(m_pathStore);
        if (state == StoreFileState::Unknown)
            return false;
        if (state == StoreFileState::Present && !SetBrokenFileAside(m_pathStore))
            return false;
        doc.SetDocumentText(kDeclaration);
        doc.AddElement("set");
        doc.AddChildElement("item");
        doc.IntoElement();
        AddItemChildren(doc, items[next++]);
    }
    // Each new item lands just before the root's end tag, where a fresh load
    // would put it, so one save gives the bytes of one save per item.
    for (; next < items.size(); ++next) {
        doc.AddElement("item");
        AddItemChildren(doc, items[next]);
    }
    return doc.SaveFile(m_pathStore);
}

bool ContactStore::RemoveStoreItem(int kind, const std::string& account)
{
    CXmlDoc doc;
    if (!LoadRegularFile(doc, m_pathStore))
        return false;
    while (doc.FindChildElement("item")) {
        const ItemFields fields = ReadKindAndAccount(doc);
        if (fields.hasAccount && fields.account == account && KindFromText(fields.kindText) == kind) {
            doc.RemoveElement();
            return doc.SaveFile(m_pathStore);
        }
        doc.OutOfElement();
    }
    return false;
}

bool ContactStore::RenameStoreItems(int kind, const std::string& account, const std::string& nickname)
{
    CXmlDoc doc;
    if (!LoadRegularFile(doc, m_pathStore))
        return false;
    bool changed = false;
    while (doc.FindChildElement("item")) {
        const ItemFields fields = ReadKindAndAccount(doc);
        if (fields.hasAccount && fields.account == account && KindFromText(fields.kindText) == kind) {
            if (doc.FindChildElement("qqname"))
                doc.SetChildText(nickname);
            else
                doc.AddChildElement("qqname", nickname); // right after the "qqnum"
            changed = true;
        }
        doc.OutOfElement();
    }
    return changed && doc.SaveFile(m_pathStore);
}

} // namespace lumiq
