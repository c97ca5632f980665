#pragma once
// A widget's child by object name; a test that asks for a child that is not
// there stops at once with its name instead of crashing later on a null.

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

} // namespace lumiq::test
