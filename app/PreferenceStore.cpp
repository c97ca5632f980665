#include "app/PreferenceStore.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <utility>

namespace lumiq {

namespace {
QString KeyOf(const std::string& section, const std::string& name)
{
    return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(name);
}
} // namespace

PreferenceStore::PreferenceStore(std::string applicationName) : m_strApplicationName(std::move(applicationName)) {}

// A QSettings object per call: it is reentrant (one object per thread is
// safe), and opening it afresh picks up what others wrote to the file since.
int PreferenceStore::ReadPreference(const std::string& section, const std::string& name, int def)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Varnek"),
                       QString::fromStdString(m_strApplicationName));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return def;
    QVariant value = settings.value(KeyOf(section, name));
    if (!value.isValid())
        return def;
    bool ok = false;
    // Stored as a 32-bit value; text that is no such number reads as missing.
    int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : def;
}

bool PreferenceStore::WritePreference(const std::string& section, const std::string& name, int value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Varnek"),
                       QString::fromStdString(m_strApplicationName));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    settings.setValue(KeyOf(section, name), value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace lumiq
