// `make run`'s job: the development import driver as a child process against
// the development backend and the development model, as scripts/run starts it.
#include "import_road_fixture.h"

#include "platform/process/subprocess.h"

#include <algorithm>
#include <cctype>

namespace tomelet::testing {
namespace {

std::string withoutWhiteSpace(std::string text) {
    std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
    // The ideographic space, U+3000.
    for (auto at = text.find("\u3000"); at != std::string::npos; at = text.find("\u3000")) text.erase(at, 3);
    return text;
}

// The lines of `output` between the line starting with `heading` and the
// next empty line.
std::string section(const std::string& output, const std::string& heading) {
    const auto start = output.find("\n" + heading);
    if (start == std::string::npos) return {};
    const auto end = output.find("\n\n", start + 1);
    return output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST_F(ImportRoadTest, TheDevelopmentImportPrintsTheBooksOutlineAndASearchHit) {
    // A home of its own, to see that nothing lands in the user's folders.
    const auto home = root_ / "home";
    std::filesystem::create_directories(home);
    set("HOME", home.string());
    process::Options options;
    options.arguments = {binaryPath("tomelet-dev-import").string(), testDataPath("fixtures/text-book-ja.pdf").string()};
    options.standardInput = process::Redirect::discard;
    options.mergeErrorIntoOutput = true;
    // Our whole environment, as this test set it up (the variables scripts/run
    // sets are among them).
    const auto result = process::run(options, {}, {}, std::chrono::seconds(600));
    ASSERT_FALSE(result.timedOut);
    const auto& output = result.standardOutput;
    ASSERT_TRUE(result.status.success()) << output;

    EXPECT_NE(output.find("[100%] import completed"), std::string::npos) << output;
    EXPECT_NE(output.find("Exports: completed (html, markdown)"), std::string::npos) << output;
    EXPECT_NE(output.find("\n  status: ready"), std::string::npos) << output;
    EXPECT_NE(output.find("\n  pages:  8"), std::string::npos) << output;
    // Both polished exports exist and hold something.
    for (const char* format : {"html", "markdown"}) {
        const std::string label = std::string("\n  ") + format + " export: ";
        const auto at = output.find(label);
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(output[at + label.size()])) &&
                    output.compare(at + label.size(), 2, "0 ") != 0)
            << output;
    }

    const auto outline = withoutWhiteSpace(section(output, "Outline"));
    for (const char* chapter : {"川の成り立ち", "水と田んぼ", "川と町の暮らし"})
        EXPECT_NE(outline.find(chapter), std::string::npos) << chapter << " in\n" << output;

    // The query is the first section's title, so the text search finds it.
    const auto search = section(output, "Text search");
    ASSERT_FALSE(search.empty()) << output;
    EXPECT_EQ(search.find(": 0 hits"), std::string::npos) << output;
    EXPECT_NE(search.find("\n  p. "), std::string::npos) << output;

    // The user's own folders were never used: everything is in this test's.
    EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "Tomelet"));
    for (const char* folder : {".local/share/Tomelet", ".cache/Tomelet", ".config/Tomelet"})
        EXPECT_FALSE(std::filesystem::exists(home / folder)) << folder;
}

TEST_F(ImportRoadTest, TheDevelopmentImportRefusesAFileThatIsNotAPDF) {
    process::Options options;
    options.arguments = {binaryPath("tomelet-dev-import").string(), testDataPath("fixtures/not-a.pdf").string()};
    options.standardInput = process::Redirect::discard;
    options.mergeErrorIntoOutput = true;
    const auto result = process::run(options, {}, {}, std::chrono::seconds(120));
    EXPECT_EQ(result.status.code, 1) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("error: "), std::string::npos) << result.standardOutput;
    EXPECT_TRUE(backend().logFor("POST", "/books").empty());
}

} // namespace
} // namespace tomelet::testing
