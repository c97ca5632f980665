#pragma once
// Sets the process's time zone (TZ, a POSIX rule such as "CST-8", so no
// zone files are needed) for the life of the object, and puts back the
// earlier one after it.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace lumiq::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_saved;
};

} // namespace lumiq::test
