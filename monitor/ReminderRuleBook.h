#pragma once
// The contacts' own reminder rules, in memory for every thread and kept in
// the history database by a thread of this object: it reads them all once
// at Start, then writes each change the user makes. Nobody else waits on
// the database: RuleOf answers from memory at once, SetRule changes memory
// at once and queues the write. Until the load has ended RuleOf answers
// what memory holds (rules set since start); the refresh worker, which must
// not remind a contact that was silenced, asks WaitLoaded first.
//
// A rule changed before the load ended wins over the stored one. A write
// that fails is reported once to the error listener; memory keeps the rule
// for this run. Destroying the book writes what is queued, then ends the
// thread.

#include "core/ReminderRule.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumiq {

class ReminderRuleBook {
public:
    using ErrorListener = std::function<void(const std::string&)>;
    using Clock = std::function<std::int64_t()>; // UTC milliseconds, for the store's retention

    struct Entry {
        int kind = 0;
        std::string account; // GBK
        ReminderRule rule;
    };

    // file empty: rules live in memory only (nothing is read or written).
    explicit ReminderRuleBook(std::filesystem::path file, Clock clock = {}, ErrorListener onError = {});
    ~ReminderRuleBook();
    ReminderRuleBook(const ReminderRuleBook&) = delete;
    ReminderRuleBook& operator=(const ReminderRuleBook&) = delete;

    // Starts the thread that loads the stored rules; onLoaded runs on that
    // thread once they are in memory (also when the file could not be read),
    // before WaitLoaded returns true.
    void Start(std::function<void()> onLoaded = {});
    // Whether the load has ended, waiting up to timeout for it. Without Start
    // (or without a file) it has ended at once.
    bool WaitLoaded(std::chrono::milliseconds timeout) const;

    // Any thread; never waits on the database.
    ReminderRule RuleOf(int kind, const std::string& account) const;
    void SetRule(int kind, const std::string& account, const ReminderRule& rule);
    // Every contact with a rule of its own.
    std::vector<Entry> All() const;

private:
    struct Write {
        int kind;
        std::string account;
        ReminderRule rule;
    };
    static std::string Key(int kind, const std::string& account);
    void Run(std::function<void()> onLoaded);
    void Report(const std::string& what);

    std::filesystem::path m_file;
    Clock m_clock;
    ErrorListener m_onError;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::unordered_map<std::string, Entry> m_rules; // by Key
    std::set<std::string> m_setSinceStart;          // win over the loaded ones
    std::deque<Write> m_queue;
    bool m_loaded = true;
    bool m_stopping = false;
    bool m_errorReported = false;
    std::thread m_thread;
};

} // namespace lumiq
