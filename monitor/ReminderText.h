#pragma once
// Texts of the monitoring layer, in GBK.

#include <string>

namespace lumiq {

// account + " (" + nickname + ") " + " 上线了" when online, "下线了" when
// offline: an online reminder has two blanks before its state word.
std::string BuildReminderText(const std::string& account, const std::string& nickname, bool online);

// "正在刷新中...", the status label's text during a pass.
std::string RefreshingStatusText();
// The status label's text outside a pass (empty, as the window starts).
std::string IdleStatusText();

} // namespace lumiq
