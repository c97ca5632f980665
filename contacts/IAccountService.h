#pragma once
// What the add and batch-import commands ask of the online services: one
// status probe and one nickname lookup. NetworkAccountService is the real
// one; tests may script it.

#include <string>

namespace lumiq {

enum class LookupOutcome { Found, RequestFailed, FileFailed };

class IAccountService {
public:
    virtual ~IAccountService() = default;
    // 1 online, 0 offline, -1 unknown (no answer, or not an account).
    virtual int ProbeAccount(int kind, const std::string& account) = 0;
    // rowIndex is the row the contact was just appended at. On Found the
    // nickname (GBK, possibly empty) is in nickname.
    virtual LookupOutcome LookupAccountNickname(const std::string& account, int rowIndex, std::string& nickname) = 0;
};

} // namespace lumiq
