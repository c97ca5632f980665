#pragma once
// A widget's child by object name; a test that asks for a child that is not
// there stops at once with its name instead of crashing later on a null.

#include <QAction>
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace lumiq::test {

template <typename T>
T* Child(const QObject* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

// A menu's command by its id: the program names each action "cmd<id>".
inline QAction* MenuCommand(const QObject* menu, int id)
{
    return Child<QAction>(menu, QStringLiteral("cmd%1").arg(id).toLatin1().constData());
}

} // namespace lumiq::test
