#pragma once
// The reminder sound port for tests: plays nothing, counts the plays (from
// any thread).

#include "platform/ReminderSound.h"

#include <atomic>

namespace lumiq::test {

class CountingSound : public IReminderSound {
public:
    void Play() override { ++m_plays; }
    int Plays() const { return m_plays.load(); }

private:
    std::atomic<int> m_plays{0};
};

} // namespace lumiq::test
