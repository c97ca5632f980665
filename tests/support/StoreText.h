#pragma once
// The contact store file (setting.xml) as the program lays it out: the
// declaration, the root "set" and one item per contact. Kept literal on
// purpose, so that tests see the program's own writing change.

#include <string>
#include <vector>

namespace lumiq::test {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

// An element as the editing writes it: "<name/>" when its text is empty.
std::string Field(const std::string& name, const std::string& text);

// One item; the texts are the stored (GBK) bytes.
std::string ItemLines(const std::string& kind, const std::string& account, const std::string& nickname);

// A contact as a test writes it, in UTF-8.
struct StoredContact {
    int kind;
    std::string account;
    std::string nickname;
};

// The whole file with the contacts in order, their texts in GBK.
std::string StoreText(const std::vector<StoredContact>& contacts);

} // namespace lumiq::test
