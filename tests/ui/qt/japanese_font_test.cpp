// A bold Japanese label in one family and in that family's bold, with
// fontconfig choosing fallbacks for English (the test runs with FC_LANG=en,
// as under C.UTF-8 or en_US.UTF-8): before, its kana came bold from one
// family and its kanji regular from another.
#include "ui/qt/japanese_font.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTextLayout>

#include <set>

namespace tomelet {
namespace {

TEST(JapaneseFont, ABoldJapaneseLabelIsOneFamilyInItsBold) {
    ASSERT_FALSE(interfaceJapaneseFamily().isEmpty()) << "fonts-noto-cjk is in the package list";
    const QFont before = QApplication::font();
    useJapaneseFamilyForJapaneseText();
    useJapaneseFamilyForJapaneseText();  // once is enough: no second entry
    EXPECT_EQ(QApplication::font().families().count(interfaceJapaneseFamily()), 1);
    QLabel label;
    QFont bold = label.font();
    bold.setBold(true);
    QTextLayout layout(QStringLiteral("設定を保存しました・ページへ移動"), bold);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::set<QString> families;
    for (const auto& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        families.insert(font.familyName());
        EXPECT_GE(font.weight(), QFont::DemiBold) << font.familyName().toStdString();
    }
    EXPECT_EQ(families.size(), 1u);
    QApplication::setFont(before);
}

} // namespace
} // namespace tomelet
