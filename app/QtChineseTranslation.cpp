/*
 * Installs Qt's qtbase catalogue for zh_CN on the running application, parenting the translator to
 * the application so both live equally long.
 */
#include "app/QtChineseTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace lumiq {

QString QtChineseTranslation::Folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QTranslator* QtChineseTranslation::Install()
{
    auto* application = QCoreApplication::instance();
    // With no application object there is nothing to parent or install the translator on.
    if (application == nullptr)
        return nullptr;
    auto* translator = new QTranslator(application);
    // If either loading from Folder() or installing fails, the translator is freed and nullptr is
    // returned.
    if (!translator->load(QLocale(QString::fromLatin1(kLocale)), QStringLiteral("qtbase"), QStringLiteral("_"),
                          Folder()) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace lumiq
