#pragma once
// The program's three preferences and the port through which they are read
// and written. Every read goes to the store (nothing is cached), so a value
// written by another thread, or by hand while the program runs, is seen by
// the next read. Implementations may be called from any thread.

#include <string>

namespace lumiq {

// One preference: where it lives, what it is called, what a missing or
// unreadable value reads as.
struct PreferenceKey {
    const char* section;
    const char* name;
    int defaultValue;
};

inline constexpr const char* kPreferenceSection = "setting";

// Longest wait between two refresh passes, in milliseconds.
inline constexpr PreferenceKey kPrefTime{kPreferenceSection, "time", 300000};
// Non-zero: remind when a contact comes online.
inline constexpr PreferenceKey kPrefOn{kPreferenceSection, "on", 1};
// Non-zero: remind when a contact goes offline.
inline constexpr PreferenceKey kPrefOff{kPreferenceSection, "off", 1};

inline constexpr PreferenceKey kAllPreferences[] = {kPrefTime, kPrefOn, kPrefOff};

// Quiet hours: non-zero "quiet" silences every reminder each day from
// "quietfrom" to "quietto" (minutes after local midnight; a span over
// midnight when "quietto" is the smaller). Off unless set.
inline constexpr PreferenceKey PREF_QUIET{kPreferenceSection, "quiet", 0};
inline constexpr PreferenceKey PREF_QUIET_FROM{kPreferenceSection, "quietfrom", 23 * 60};
inline constexpr PreferenceKey PREF_QUIET_TO{kPreferenceSection, "quietto", 7 * 60};

// Non-zero: reminders go to the desktop's notification service while one is
// on the session bus, instead of the reminder window. Its default follows
// the window system: 1 on Wayland (where the window cannot sit at the
// screen's corner), 0 on X11.
constexpr PreferenceKey NotifyPreference(bool wayland)
{
    return PreferenceKey{kPreferenceSection, "notify", wayland ? 1 : 0};
}

class IPreferences {
public:
    virtual ~IPreferences() = default;

    // The stored 32-bit value, or def when it is missing or cannot be read.
    virtual int ReadPreference(const std::string& section, const std::string& name, int def) = 0;
    // Stores the value, replacing an earlier one; false when the store
    // could not be written (the earlier value then stays).
    virtual bool WritePreference(const std::string& section, const std::string& name, int value) = 0;

    int Read(const PreferenceKey& pref) { return ReadPreference(pref.section, pref.name, pref.defaultValue); }
    bool Write(const PreferenceKey& pref, int value) { return WritePreference(pref.section, pref.name, value); }
};

} // namespace lumiq
