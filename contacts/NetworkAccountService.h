#pragma once
// The account service over the network: the status probe of the kind's
// status address and the QQ feed lookup, whose temporary file goes into the
// data directory.

#include "contacts/IAccountService.h"
#include "core/ServiceEndpoints.h"

#include <filesystem>

namespace lumiq {

class CancelFlag;

class NetworkAccountService : public IAccountService {
public:
    NetworkAccountService(ServiceEndpoints endpoints, std::filesystem::path dataDir,
                          const CancelFlag* cancel = nullptr);

    int ProbeAccount(int kind, const std::string& account) override;
    LookupOutcome LookupAccountNickname(const std::string& account, int rowIndex, std::string& nickname) override;

private:
    ServiceEndpoints m_endpoints;
    std::filesystem::path m_pathDataDir;
    const CancelFlag* m_pCancel;
};

} // namespace lumiq
