#pragma once
// The preferences kept in the per-user settings store:
// QSettings(NativeFormat, UserScope, "Varnek", application name), one group
// per section (~/.config/Varnek/<application name>.conf on Linux). Each call
// opens the store afresh, so it sees what another thread or a hand edit
// wrote since; any thread may call it.

#include "platform/IPreferences.h"

#include <string>

namespace lumiq {

class PreferenceStore : public IPreferences {
public:
    explicit PreferenceStore(std::string applicationName);

    int ReadPreference(const std::string& section, const std::string& name, int def) override;
    bool WritePreference(const std::string& section, const std::string& name, int value) override;

private:
    std::string m_strApplicationName;
};

} // namespace lumiq
