#pragma once
// Is an account online? One GET of its status address, decided from the
// response's metadata: for KIND_QQ the declared Content-Length (below 840 is
// online), for every other kind the final address after redirects (online
// when its last 10 bytes are "online.gif").

#include "core/AccountKind.h"

#include <string>

namespace lumiq {

class CancelFlag;
struct HttpOptions;

constexpr int kProbeOnline = 1;
constexpr int kProbeOffline = 0;
constexpr int kProbeUnknown = -1;

// 1 online, 0 offline, -1 unknown (any failure, the sign missing, an error
// status, cancellation). Never throws, shows nothing; callable from several
// threads at once.
int CheckOnline(const std::string& url, AccountKind kind, const CancelFlag* cancel = nullptr);

// The same with explicit client options (short time-outs in tests, fresh
// connections in benchmarks).
int CheckOnline(const std::string& url, AccountKind kind, const CancelFlag* cancel, const HttpOptions& options);

// The QQ rule on a Content-Length text: leading blanks and an optional sign,
// then leading digits (none gives 0); values too large count as offline.
int DecideByLength(const std::string& contentLength);

// The final-address rule: empty -> -1, else compare the last 10 bytes.
int DecideByFinalAddress(const std::string& effectiveUrl);

} // namespace lumiq
