#pragma once
// Watches a batch import of QQ numbers as it goes: told before each number
// is asked, it can end the import there. The numbers finished before it stay
// listed and stored.

#include <string>

namespace lumiq {

class IBatchProgress {
public:
    virtual ~IBatchProgress() = default;
    // done of total numbers are finished; number (GBK) is asked next.
    // False ends the import before that number.
    virtual bool NextNumber(int done, int total, const std::string& number) = 0;
};

} // namespace lumiq
