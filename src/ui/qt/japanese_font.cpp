#include "ui/qt/japanese_font.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace tomelet {

QString interfaceJapaneseFamily() {
    // Noto Sans CJK comes with fonts-noto-cjk (in the package list), in
    // every weight; IPAex Gothic has one weight, which bold then thickens
    // evenly for kana and kanji alike.
    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"Noto Sans CJK JP", "IPAexGothic", "IPAGothic"}) {
        if (installed.contains(QLatin1String(family))) return QString::fromLatin1(family);
    }
    return {};
}

void useJapaneseFamilyForJapaneseText() {
    const QString japanese = interfaceJapaneseFamily();
    if (japanese.isEmpty()) return;
    QFont font = QApplication::font();
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    if (families.contains(japanese)) return;
    families << japanese;
    font.setFamilies(families);
    QApplication::setFont(font);
}

} // namespace tomelet
