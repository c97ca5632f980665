/*
 * Keeps every preference in one map keyed by section and name joined with a slash, all under one
 * mutex. Each call from the worker, the UI thread or the test therefore sees a consistent state.
 * Reads and writes are counted as they arrive. Set, Stored and FailWrites work on the same map
 * without touching the counters.
 */
#include "tests/support/MemoryPreferences.h"

namespace lumiq::test {

int MemoryPreferences::ReadPreference(const std::string& section, const std::string& name, int def)
{
    std::lock_guard lock(m_mutex);
    // Counted by name alone and before the lookup, so a missing value, and the same name in
    // different sections, all add to one count.
    ++m_reads[name];
    auto it = m_values.find(section + "/" + name);
    return it == m_values.end() ? def : it->second;
}

bool MemoryPreferences::WritePreference(const std::string& section, const std::string& name, int value)
{
    std::lock_guard lock(m_mutex);
    // A refused write still counts, so a test can tell the program tried.
    ++m_writes;
    if (m_failWrites)
        return false;
    m_values[section + "/" + name] = value;
    return true;
}

void MemoryPreferences::Set(const std::string& section, const std::string& name, int value)
{
    std::lock_guard lock(m_mutex);
    m_values[section + "/" + name] = value;
}

std::optional<int> MemoryPreferences::Stored(const std::string& section, const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(section + "/" + name);
    return it == m_values.end() ? std::nullopt : std::optional<int>(it->second);
}

std::size_t MemoryPreferences::StoredCount() const
{
    std::lock_guard lock(m_mutex);
    return m_values.size();
}

int MemoryPreferences::Reads(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_reads.find(name);
    return it == m_reads.end() ? 0 : it->second;
}

int MemoryPreferences::Writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void MemoryPreferences::FailWrites(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_failWrites = fail;
}

} // namespace lumiq::test
