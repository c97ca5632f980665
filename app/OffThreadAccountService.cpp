/*
 * Forwards each account probe and nickname lookup to the wrapped service through the runner's Run,
 * which blocks the caller until the job ends. The defaults set before each call are what comes
 * back when Run skips the job.
 */
#include "app/OffThreadAccountService.h"

#include "app/RequestRunner.h"

namespace lumiq {

OffThreadAccountService::OffThreadAccountService(IAccountService& service, RequestRunner& runner)
    : m_service(service), m_runner(runner)
{}

int OffThreadAccountService::ProbeAccount(int kind, const std::string& account)
{
    // Stays -1 when the runner is aborted or busy and never runs the lambda.
    int state = -1;
    m_runner.Run([&] { state = m_service.ProbeAccount(kind, account); });
    return state;
}

LookupOutcome OffThreadAccountService::LookupAccountNickname(const std::string& account, int rowIndex,
                                                             std::string& nickname)
{
    LookupOutcome outcome = LookupOutcome::RequestFailed;
    std::string found;
    m_runner.Run([&] { outcome = m_service.LookupAccountNickname(account, rowIndex, found); });
    // The caller's nickname is overwritten only on Found, so a failed or skipped lookup leaves it
    // as it was.
    if (outcome == LookupOutcome::Found)
        nickname = std::move(found);
    return outcome;
}

} // namespace lumiq
