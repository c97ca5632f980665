#pragma once
// The shell port for tests: records every address it is asked to open and
// answers from a script (true once the script is used up).

#include "platform/ShellOpen.h"

#include <deque>
#include <string>
#include <vector>

namespace lumiq::test {

class RecordingShell : public IShellOpener {
public:
    bool OpenAddress(const std::string& gbkAddress) override;

    std::vector<std::string> opened;
    std::deque<bool> answers; // the next results
};

} // namespace lumiq::test
