#pragma once
// The fixed texts of the contact list and its commands, as GBK bytes.

#include <string>

namespace lumiq {

class ContactTexts {
public:
    static const std::string& Online();  // 在线
    static const std::string& Offline(); // 不在线或隐身
    static const std::string& Notice();  // 提示, the window handlers' caption

    static const std::string& EnterAccount();                     // 请输入账号
    static const std::string& AlreadyListed();                    // 已在列表中 (after the account)
    static const std::string& CheckAccount();                     // 请检查输入的账号是否错误!
    static const std::string& SelectToDelete();                   // 请选择要删除的列表
    static std::string ConfirmDelete(const std::string& account); // 真的要删除"A"吗?
    static std::string RenamePrompt(const std::string& account);  // A 的昵称更改为：
    static const std::string& ExportFailed();                     // 导出失败!
    static std::string AlreadyInList(int count);                  // 其中有N个已经存在于列表中!

    static const std::string& XmlFilter();      // XML文件(*.xml) | *.xml||
    static const std::string& ExportName();     // 在线查看列表
    static const std::string& BatchHint();      // 请在导入的.txt文件里每行写一个QQ号
    static const std::string& BatchCaption();   // 批量导入QQ号
    static const std::string& TextFileFilter(); // txt文件(*.txt) | *.txt|所有文件(*.*)|*.*||

    // UTF-8 to GBK; a character without a GBK form becomes "?".
    static std::string FromUtf8(const std::string& utf8);
};

} // namespace lumiq
