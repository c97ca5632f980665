#pragma once
// Tests talk to servers on 127.0.0.1, and the client takes its proxy from
// the environment: a proxy set for the machine must not stand in between.
// Including this header clears the proxy variables once, before main()
// starts any thread.

#include <cstdlib>
#include <initializer_list>

namespace lumiq::test {

inline bool ClearProxyEnvironment()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return true;
}

inline const bool g_bProxyEnvironmentCleared = ClearProxyEnvironment();

} // namespace lumiq::test
