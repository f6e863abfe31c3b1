/*
 * Loads Qt's Japanese catalogue and installs it on the application, returning null for other
 * languages before looking for a file.
 */
#include "ui/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tomelet {

QTranslator* installQtTranslations(InterfaceLanguage language, const QString& folder) {
    if (language != InterfaceLanguage::japanese) return nullptr;
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // Owned by the application, which keeps it for its whole run.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Looks for names such as qtbase_ja_JP, then shorter forms such as qtbase_ja.
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"), from)) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

} // namespace tomelet
