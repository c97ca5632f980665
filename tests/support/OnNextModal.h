#pragma once
// Runs check on the next modal dialog once it is up, from the event loop,
// so that the caller's exec() goes on after it.

#include <functional>

class QWidget;

namespace lumiq::test {

void OnNextModal(std::function<void(QWidget*)> check);

} // namespace lumiq::test
