#pragma once
// Qt's own texts (file dialogs, standard buttons, the edit boxes' context
// menu) in Chinese, the program's only language, whatever the user's locale.

#include <QString>

class QTranslator;

namespace lumiq {

class QtChineseTranslation {
public:
    static constexpr const char* kLocale = "zh_CN";

    // Loads Qt's "qtbase" Chinese catalogue from Qt's translations folder
    // and installs it on the running application. The translator lives as
    // long as the application. Returns it, or nullptr when the catalogue is
    // not installed (Qt's English texts stay).
    static QTranslator* Install();

    // Where the catalogue is looked for.
    static QString Folder();
};

} // namespace lumiq
