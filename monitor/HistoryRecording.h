#pragma once
// The history sink the program uses: answers go through the recorder's rules
// and each pass's batch into the database in one transaction. The database
// is opened on the first pass's end, on the worker thread, so its start-up
// work (moving a broken file aside, retention) never holds the window up.
// A database that cannot be used costs the pass nothing: what a pass could
// not write is tried again with the next one (up to a bound), and the
// failure is told once to the error listener.

#include "core/HistoryRecorder.h"
#include "monitor/IHistorySink.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lumiq {

class HistoryStore;

class HistoryRecording : public IHistorySink {
public:
    using Clock = std::function<std::int64_t()>; // UTC milliseconds
    using ErrorListener = std::function<void(const std::string&)>;

    // clock: the system's when empty.
    explicit HistoryRecording(std::filesystem::path file, Clock clock = {}, ErrorListener onError = {});
    ~HistoryRecording() override;

    void OnAnswer(int kind, const std::string& account, int state, bool reminded) override;
    void OnPassFinished() override;

    static std::int64_t SystemNow();

private:
    void Report(const std::string& what);

    std::filesystem::path m_file;
    Clock m_clock;
    ErrorListener m_onError;
    HistoryRecorder m_recorder;
    HistoryBatch m_unwritten;
    std::unique_ptr<HistoryStore> m_store;
    bool m_errorReported = false;
};

} // namespace lumiq
