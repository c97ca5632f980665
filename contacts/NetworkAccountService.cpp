/*
 * Adapts the network helpers to IAccountService. A probe builds the kind's status URL from the
 * endpoints and asks CheckOnline. A nickname lookup passes through to LookupNickname, together
 * with the data directory for its temporary file. The optional cancel flag is stored as given and
 * handed to every call.
 */
#include "contacts/NetworkAccountService.h"

#include "core/NicknameLookup.h"
#include "core/StatusProbe.h"

namespace lumiq {

NetworkAccountService::NetworkAccountService(ServiceEndpoints endpoints, std::filesystem::path dataDir,
                                             const CancelFlag* cancel)
    : m_endpoints(std::move(endpoints)), m_pathDataDir(std::move(dataDir)), m_pCancel(cancel)
{}

int NetworkAccountService::ProbeAccount(int kind, const std::string& account)
{
    const std::string url = GetStatusRequestUrl(m_endpoints, kind, account);
    if (url.empty())
        return kProbeUnknown; // a kind without a service
    return CheckOnline(url, kind, m_pCancel);
}

LookupOutcome NetworkAccountService::LookupAccountNickname(const std::string& account, int rowIndex,
                                                           std::string& nickname)
{
    // Each NicknameResult maps to the LookupOutcome of the same name. FileFailed, and any other
    // value, falls through to the return at the end.
    switch (LookupNickname(m_endpoints, account, rowIndex, m_pathDataDir, nickname, m_pCancel)) {
    case NicknameResult::Found:
        return LookupOutcome::Found;
    case NicknameResult::RequestFailed:
        return LookupOutcome::RequestFailed;
    case NicknameResult::FileFailed:
        break;
    }
    return LookupOutcome::FileFailed;
}

} // namespace lumiq
