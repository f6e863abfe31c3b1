#include "diagnostics/uitest/ui_test_fixture_pdf.h"

#include "model/tomelet_error.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// The standard output of a command line built from trusted test paths.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string withoutWhiteSpace(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\n' && c != '\f' && c != '\r') out += c;
    }
    return out;
}

TEST(UITestFixturePDF, TwoLetterPagesOfExtractableJapaneseText) {
    testing::TemporaryDirectory dir;
    auto path = makeUITestFixturePDF("abc", dir.path());
    EXPECT_EQ(path, dir / "UITest-abc.pdf");
    ASSERT_TRUE(fs::exists(path));

    auto info = commandOutput("pdfinfo '" + path.string() + "'");
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       612 x 792 pts"), std::string::npos) << info;

    auto first = commandOutput("pdftotext -f 1 -l 1 '" + path.string() + "' -");
    auto second = commandOutput("pdftotext -f 2 -l 2 '" + path.string() + "' -");
    EXPECT_EQ(first.rfind("Tomelet E2E abc\n", 0), 0u) << first;
    EXPECT_EQ(withoutWhiteSpace(first),
              "TomeletE2Eabc安全なメンテナンスを実施してください。検索結果から紙面の根拠を検証できます。");
    EXPECT_EQ(second.rfind("第2ページ", 0), 0u) << second;
    EXPECT_EQ(withoutWhiteSpace(second), "第2ページAIはEPUBのページと画像座標を引用します。人間はその周辺を本のまま読めます。");
}

TEST(UITestFixturePDF, RefusesUnwritableFoldersAndPathLikeIdentifiers) {
    testing::TemporaryDirectory dir;
    EXPECT_THROW(makeUITestFixturePDF("abc", dir / "missing"), TomeletError);
    for (auto id : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_THROW(makeUITestFixturePDF(id, dir.path()), TomeletError) << id;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
} // namespace tomelet
