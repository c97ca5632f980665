#pragma once
// A QQ account's nickname from its personal-space feed: the title of the
// feed's channel, converted to GBK.

#include <filesystem>
#include <string>

namespace lumiq {

class CancelFlag;
struct HttpOptions;
struct ServiceEndpoints;

enum class NicknameResult {
    Found,         // nickname holds the text (possibly empty)
    RequestFailed, // the feed could not be fetched or copied
    FileFailed,    // the temporary file could not be created
};

// Fetches the feed into dataDir/temp<rowIndex>.xml, reads the nickname from
// it and removes the file again on every path. Anything but a plain file of
// the user at that name (a link, a FIFO) is neither written nor removed: a
// RequestFailed, as when the copy cannot be written. An empty dataDir is a
// FileFailed without any request. nickname is changed only on Found. Never
// throws.
NicknameResult LookupNickname(const ServiceEndpoints& endpoints, const std::string& account, int rowIndex,
                              const std::filesystem::path& dataDir, std::string& nickname,
                              const CancelFlag* cancel = nullptr);

// The same with explicit client options (a short time-out in tests).
NicknameResult LookupNickname(const ServiceEndpoints& endpoints, const std::string& account, int rowIndex,
                              const std::filesystem::path& dataDir, std::string& nickname, const CancelFlag* cancel,
                              const HttpOptions& options);

} // namespace lumiq
