/*
 * Feeds each answer to the recorder, writes each pass's batch to the history database, and keeps
 * in memory, under m_seenMutex, each contact's last time online and today's changes so other
 * threads can read them without waiting on the database. EnsureOpen opens the database on the
 * first answer or pass end and loads the stored last-online times and recent events; before that
 * OnlineTodayMs returns nothing. A batch that fails to write is carried over and tried again with
 * the next pass, up to kMaxUnwritten entries.
 */
#include "monitor/HistoryRecording.h"

#include "core/HistoryStore.h"
#include "monitor/HistoryTimeline.h"

#include <algorithm>
#include <chrono>

namespace lumiq {

HistoryRecording::HistoryRecording(std::filesystem::path file, Clock clock, ErrorListener onError)
    : m_file(std::move(file)), m_clock(clock ? std::move(clock) : Clock(SystemNow)), m_onError(std::move(onError))
{}

HistoryRecording::~HistoryRecording() = default;

std::int64_t HistoryRecording::SystemNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
std::string SeenKey(int kind, const std::string& account) { return std::to_string(kind) + ':' + account; }
} // namespace

void HistoryRecording::EnsureOpen()
{
    if (m_store)
        return;
    m_store = std::make_unique<HistoryStore>(m_file, m_clock());
    if (!m_store->BrokenCopy().empty())
        Report("history database was unusable, kept as " + m_store->BrokenCopy().string());
    // Loaded before m_recentLoaded is set, so readers see nothing rather than a partial load.
    NoteSeen(m_store->AllLastOnline());
    NoteEvents(m_store->RecentEvents(LocalDayStartMs(m_clock())));
    std::lock_guard lock(m_seenMutex);
    m_recentLoaded = true;
}

// Keeps, per contact, what today's online time needs: the changes since the
// last one before today's local midnight.
void HistoryRecording::NoteEvents(const std::vector<HistoryEvent>& events)
{
    if (events.empty())
        return;
    const std::int64_t today = LocalDayStartMs(m_clock());
    std::lock_guard lock(m_seenMutex);
    for (const HistoryEvent& e : events) {
        std::vector<HistoryEvent>& recent = m_recent[SeenKey(e.kind, e.account)];
        recent.push_back(e);
        std::size_t stale = 0;
        // Drops leading events while the next one also lies at or before midnight, keeping the
        // last one before it as the state the day starts in. Example: yesterday 22:00 and 23:00,
        // today 08:00 keeps 23:00 and 08:00.
        while (stale + 1 < recent.size() && recent[stale + 1].atMs <= today)
            ++stale;
        recent.erase(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(stale));
    }
}

std::optional<std::int64_t> HistoryRecording::OnlineTodayMs(int kind, const std::string& account,
                                                            std::int64_t nowMs) const
{
    const std::string key = SeenKey(kind, account);
    std::vector<HistoryEvent> recent;
    std::optional<std::int64_t> lastOnline;
    {
        std::lock_guard lock(m_seenMutex);
        if (!m_recentLoaded)
            return std::nullopt;
        if (auto found = m_recent.find(key); found != m_recent.end())
            recent = found->second;
        if (auto found = m_seen.find(key); found != m_seen.end())
            lastOnline = found->second;
    }
    const std::int64_t today = LocalDayStartMs(nowMs);
    return OnlineMsIn(recent, today, LocalDayStartMs(nowMs, 1), nowMs, lastOnline);
}

void HistoryRecording::NoteSeen(const std::vector<LastOnline>& seen)
{
    std::lock_guard lock(m_seenMutex);
    for (const LastOnline& s : seen) {
        std::int64_t& at = m_seen[SeenKey(s.kind, s.account)];
        // A new key starts at 0, so the first time is taken as is; later ones only move it
        // forward.
        at = std::max(at, s.atMs);
    }
}

std::optional<std::int64_t> HistoryRecording::LastOnlineOf(int kind, const std::string& account) const
{
    std::lock_guard lock(m_seenMutex);
    auto found = m_seen.find(SeenKey(kind, account));
    if (found == m_seen.end())
        return std::nullopt;
    return found->second;
}

void HistoryRecording::OnAnswer(int kind, const std::string& account, int state, bool reminded)
{
    EnsureOpen();
    const std::int64_t now = m_clock();
    // Noted before the recorder sees the answer, so LastOnlineOf reflects an online answer at
    // once.
    if (state == 1)
        NoteSeen({{kind, account, now}});
    m_recorder.OnAnswer(kind, account, state, reminded, now);
}

namespace {
// Unwritten answers kept for the next pass's attempt; beyond this (a
// database that stays unusable) they are dropped rather than grow forever.
constexpr std::size_t kMaxUnwritten = 100000;

void Append(HistoryBatch& to, HistoryBatch&& from)
{
    to.events.insert(to.events.end(), std::make_move_iterator(from.events.begin()),
                     std::make_move_iterator(from.events.end()));
    to.lastOnline.insert(to.lastOnline.end(), std::make_move_iterator(from.lastOnline.begin()),
                         std::make_move_iterator(from.lastOnline.end()));
}
} // namespace

void HistoryRecording::OnPassFinished()
{
    HistoryBatch batch = m_recorder.TakeBatch();
    // Noted in memory before the write, so today's online time counts the pass even when the
    // database fails; it must come before Append, which moves the batch's contents out.
    NoteEvents(batch.events);
    Append(m_unwritten, std::move(batch));
    EnsureOpen();
    if (m_store->Write(m_unwritten)) {
        m_unwritten = {};
        return;
    }
    Report("history not written: " + m_store->LastError());
    if (m_unwritten.events.size() + m_unwritten.lastOnline.size() > kMaxUnwritten)
        m_unwritten = {};
}

void HistoryRecording::Report(const std::string& what)
{
    if (m_errorReported || !m_onError)
        return;
    // Reported once per object; later failures stay silent.
    m_errorReported = true;
    m_onError(what);
}

} // namespace lumiq
