/*
 * Keeps the contacts' reminder rules in a mutex-guarded map and mirrors them to the history
 * database from one thread. Start spawns that thread, which loads the stored rules, runs onLoaded,
 * marks the load done and then writes the queued changes. SetRule updates memory, marks the key as
 * set since start and queues the write. WaitLoaded, SetRule and the writer share one condition
 * variable.
 */
#include "monitor/ReminderRuleBook.h"

#include "core/HistoryStore.h"

namespace lumiq {

ReminderRuleBook::ReminderRuleBook(std::filesystem::path file, Clock clock, ErrorListener onError)
    : m_file(std::move(file)), m_clock(std::move(clock)), m_onError(std::move(onError))
{
    if (!m_clock)
        m_clock = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        };
}

ReminderRuleBook::~ReminderRuleBook()
{
    {
        std::lock_guard lock(m_mutex);
        // Stopping is set under the lock so the writer cannot miss it between checking its
        // predicate and waiting; Run still writes what is queued before it returns.
        m_stopping = true;
    }
    m_cond.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Map key of a contact: kind 1 and account "abc" give "1:abc".
std::string ReminderRuleBook::Key(int kind, const std::string& account) { return std::to_string(kind) + ':' + account; }

void ReminderRuleBook::Start(std::function<void()> onLoaded)
{
    // Without a file no thread is made and onLoaded runs at once; a second Start while the thread
    // exists does nothing, and its onLoaded is never called.
    if (m_file.empty() || m_thread.joinable()) {
        if (onLoaded && m_file.empty())
            onLoaded();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // m_loaded starts true so WaitLoaded returns at once without Start; here it turns false so
        // that waiters block until Run sets it again.
        m_loaded = false;
    }
    m_thread = std::thread([this, onLoaded = std::move(onLoaded)]() mutable { Run(std::move(onLoaded)); });
}

bool ReminderRuleBook::WaitLoaded(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [this] { return m_loaded; });
}

ReminderRule ReminderRuleBook::RuleOf(int kind, const std::string& account) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_rules.find(Key(kind, account));
    return found == m_rules.end() ? ReminderRule{} : found->second.rule;
}

void ReminderRuleBook::SetRule(int kind, const std::string& account, const ReminderRule& rule)
{
    const std::string key = Key(kind, account);
    {
        std::lock_guard lock(m_mutex);
        // A default rule leaves the map, so All lists only contacts with a rule of their own, yet
        // its write is still queued for the store.
        if (rule.IsDefault())
            m_rules.erase(key);
        else
            m_rules[key] = Entry{kind, account, rule};
        m_setSinceStart.insert(key);
        if (!m_file.empty())
            m_queue.push_back({kind, account, rule});
    }
    m_cond.notify_all();
}

std::vector<ReminderRuleBook::Entry> ReminderRuleBook::All() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Entry> all;
    all.reserve(m_rules.size());
    for (const auto& [key, entry] : m_rules)
        all.push_back(entry);
    return all;
}

// The thread: one store of its own, the load, then the queued writes until
// the book is destroyed with nothing left to write.
void ReminderRuleBook::Run(std::function<void()> onLoaded)
{
    HistoryStore store(m_file, m_clock());
    if (!store.IsOpen())
        Report("reminder rules not read: " + store.LastError());
    std::vector<StoredRule> stored = store.AllRules();
    {
        std::lock_guard lock(m_mutex);
        for (StoredRule& s : stored) {
            std::string key = Key(s.kind, s.account);
            if (!m_setSinceStart.count(key))
                m_rules[key] = Entry{s.kind, std::move(s.account), s.rule};
        }
    }
    // onLoaded runs before m_loaded turns true, so a WaitLoaded that returns true also sees what
    // onLoaded did.
    if (onLoaded)
        onLoaded();
    {
        std::lock_guard lock(m_mutex);
        m_loaded = true;
    }
    m_cond.notify_all();
    for (;;) {
        Write next;
        {
            std::unique_lock lock(m_mutex);
            m_cond.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The database write happens outside the lock, so RuleOf and SetRule never wait on it.
        if (!store.WriteRule(next.kind, next.account, next.rule))
            Report("reminder rule not stored: " + store.LastError());
    }
}

void ReminderRuleBook::Report(const std::string& what)
{
    if (m_errorReported || !m_onError)
        return;
    m_errorReported = true;
    m_onError(what);
}

} // namespace lumiq
