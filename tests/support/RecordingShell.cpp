/*
 * Records each address before answering. Scripted answers are used first; after that, every call
 * succeeds.
 */
#include "tests/support/RecordingShell.h"

namespace lumiq::test {

bool RecordingShell::OpenAddress(const std::string& gbkAddress)
{
    opened.push_back(gbkAddress);
    if (answers.empty())
        return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

} // namespace lumiq::test
