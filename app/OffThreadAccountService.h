#pragma once
// The account service as the UI thread's commands use it: each probe and
// lookup of the wrapped service runs on the request runner's thread, the
// UI thread turning its event loop meanwhile. Once the runner is aborted,
// calls answer at once as a failed request would (-1, RequestFailed).

#include "contacts/IAccountService.h"

namespace lumiq {

class RequestRunner;

class OffThreadAccountService : public IAccountService {
public:
    // Neither is owned; both must outlive this object. The wrapped service
    // is called on the runner's thread and should watch its abort flag.
    OffThreadAccountService(IAccountService& service, RequestRunner& runner);

    int ProbeAccount(int kind, const std::string& account) override;
    LookupOutcome LookupAccountNickname(const std::string& account, int rowIndex, std::string& nickname) override;

private:
    IAccountService& m_service;
    RequestRunner& m_runner;
};

} // namespace lumiq
