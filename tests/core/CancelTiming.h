#pragma once
// Measures how quickly a cancel ends a request that waits at the server.

#include "platform/CancelFlag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace lumiq::test {

// Generous for a loaded machine, yet well below the second that a client
// looking at the flag only in curl's progress callback may take.
inline constexpr std::chrono::milliseconds kPromptCancel{500};

// Runs work on this thread and raises cancel from another once arrived()
// holds (the request is waiting at the server) and 300 ms more have passed:
// past curl's early timers (about 0.2 s into a request), the client is deep
// in its wait, and a progress callback would come only at about 1.2 s.
// Returns the time from Cancel() until work returned; a failure when work
// ended before the cancel.
inline std::chrono::steady_clock::duration TimeCancel(CancelFlag& cancel, const std::function<bool()>& arrived,
                                                      const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point cancelledAt;
    bool sawArrival = false;
    std::thread canceller([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!(sawArrival = arrived()) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelledAt = Clock::now();
        cancel.Cancel();
    });
    work();
    const auto returnedAt = Clock::now();
    canceller.join();
    if (!sawArrival || returnedAt < cancelledAt) {
        ADD_FAILURE() << (sawArrival ? "the request ended before the cancel" : "the request never arrived");
        return Clock::duration::max();
    }
    return returnedAt - cancelledAt;
}

} // namespace lumiq::test
