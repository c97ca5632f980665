#include "monitor/ReminderText.h"

namespace lumiq {

namespace {
// GBK bytes; the sources stay ASCII so no compiler charset matters.
constexpr const char* kOnlineWord = " \xC9\xCF\xCF\xDF\xC1\xCB";                   // " 上线了"
constexpr const char* kOfflineWord = "\xCF\xC2\xCF\xDF\xC1\xCB";                   // "下线了"
constexpr const char* kRefreshing = "\xD5\xFD\xD4\xDA\xCB\xA2\xD0\xC2\xD6\xD0..."; // "正在刷新中..."
} // namespace

std::string BuildReminderText(const std::string& account, const std::string& nickname, bool online)
{
    return account + " (" + nickname + ") " + (online ? kOnlineWord : kOfflineWord);
}

std::string RefreshingStatusText() { return kRefreshing; }

std::string IdleStatusText() { return {}; }

} // namespace lumiq
