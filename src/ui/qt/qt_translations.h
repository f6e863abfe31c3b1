// Qt's own texts (the file dialog's buttons and labels, a line edit's context
// menu) in the interface language: Qt's translation catalogue for that
// language, installed on the application. English needs none.
#pragma once

#include "platform/core/localization.h"

#include <QString>

class QTranslator;

namespace tomelet {

// Installs Qt's catalogue for `language` from `folder` (Qt's translations
// folder when empty) on the running QCoreApplication, which owns it; null when
// the language needs none or no catalogue is there, in which case Qt's texts
// stay English.
QTranslator* installQtTranslations(InterfaceLanguage language, const QString& folder = {});

} // namespace tomelet
