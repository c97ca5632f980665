/*
 * Builds the store text by hand with CRLF line ends. Each contact's account and nickname are
 * converted to GBK, and the kind is written as a decimal number.
 */
#include "tests/support/StoreText.h"

#include "tests/support/Gbk.h"

namespace lumiq::test {

std::string Field(const std::string& name, const std::string& text)
{
    // Field("qqname", "") gives "<qqname/>" and Field("kind", "0") gives "<kind>0</kind>". The
    // text goes in as given, unescaped.
    return text.empty() ? "<" + name + "/>" : "<" + name + ">" + text + "</" + name + ">";
}

std::string ItemLines(const std::string& kind, const std::string& account, const std::string& nickname)
{
    return "<item>\r\n" + Field("kind", kind) + "\r\n" + Field("qqnum", account) + "\r\n" + Field("qqname", nickname) +
           "\r\n</item>\r\n";
}

std::string StoreText(const std::vector<StoredContact>& contacts)
{
    std::string text = std::string(kDecl) + "<set>\r\n";
    for (const StoredContact& c : contacts)
        text += ItemLines(std::to_string(c.kind), Gbk(c.account), Gbk(c.nickname));
    return text + "</set>\r\n";
}

} // namespace lumiq::test
