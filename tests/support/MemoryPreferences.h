#pragma once
// Preferences in memory, safe to use from the worker and the UI thread at
// once. Counts reads by name and writes, and can be made to fail writes.

#include "platform/IPreferences.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumiq::test {

class MemoryPreferences : public IPreferences {
public:
    int ReadPreference(const std::string& section, const std::string& name, int def) override;
    // Failing writes leave the stored value as it was.
    bool WritePreference(const std::string& section, const std::string& name, int value) override;

    // Stores a value as if written earlier, without counting a write.
    void Set(const std::string& section, const std::string& name, int value);
    std::optional<int> Stored(const std::string& section, const std::string& name) const;
    std::size_t StoredCount() const;
    int Reads(const std::string& name) const;
    int Writes() const;
    void FailWrites(bool fail);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_values; // by "section/name"
    std::map<std::string, int> m_reads;  // by name
    int m_writes = 0;
    bool m_failWrites = false;
};

} // namespace lumiq::test
