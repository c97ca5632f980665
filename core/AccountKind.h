#pragma once
// Account kinds are plain ints; any other value is tolerated but maps to no
// service. State 0 is offline, 1 online.

namespace lumiq {

using AccountKind = int;

constexpr AccountKind KIND_QQ = 0;
constexpr AccountKind KIND_TAOBAO = 1;
constexpr AccountKind KIND_ALIBABA = 2;

// Index into the list's six-icon image list.
constexpr int ImageIndex(AccountKind kind, int state) { return kind * 2 + state; }

// The integer kept with each list row.
constexpr int ItemData(AccountKind kind, int state) { return kind * 3 + state; }
constexpr AccountKind KindFromItemData(int itemData) { return itemData / 3; }
constexpr int StateFromItemData(int itemData) { return itemData % 3; }

} // namespace lumiq
