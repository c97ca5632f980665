#pragma once
// The marker of a contact with a reminder rule of its own: a small muted
// bell drawn over the bottom-right corner of its row icon.

#include <QIcon>

namespace lumiq {

QIcon WithRuleMarker(const QIcon& rowIcon, int size = 16);

} // namespace lumiq
