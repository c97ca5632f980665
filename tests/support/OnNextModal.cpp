/*
 * Polls from the event loop every 10 ms until a modal widget is active. It then calls check once
 * and stops rescheduling itself.
 */
#include "tests/support/OnNextModal.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace lumiq::test {

void OnNextModal(std::function<void(QWidget*)> check)
{
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [check, poll] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            check(modal);
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

} // namespace lumiq::test
