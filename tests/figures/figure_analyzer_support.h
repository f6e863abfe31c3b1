// What the figure analysis tests share: real JPEG pages and figures, a
// scripted vision model on loopback selected through the test's own
// settings, and a temporary folder of the test's own to check for leftovers.
#pragma once

#include "figures/figure_description_analyzer.h"
#include "model/json_codec.h"
#include "platform/core/files.h"
#include "platform/core/settings.h"
#include "platform/image/bitmap_operations.h"

#include "fake_ollama.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace tomelet::testing {

using Json = nlohmann::json;

// A gray JPEG of `width` × `height` with a dark block in the middle.
inline std::vector<std::uint8_t> grayJPEG(int width, int height) {
    pdf::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.format = pdf::BitmapFormat::gray8;
    bitmap.bytesPerRow = static_cast<std::size_t>(width);
    bitmap.pixels.assign(static_cast<std::size_t>(width * height), 255);
    // Integer division sets the block: at 60 × 40 it covers x 15 to 44 and y 10 to 29, so a cut or
    // re-encoded image still has contrast to show.
    for (int y = height / 4; y < height * 3 / 4; ++y) {
        for (int x = width / 4; x < width * 3 / 4; ++x) bitmap.pixels[static_cast<std::size_t>(y * width + x)] = 30;
    }
    // The result is dereferenced unchecked, so callers must pass a size the encoder accepts.
    return *image::encodeJPEG(bitmap, 0.9);
}

// The figure's own image is 60 × 40, while the default crop of the 200 × 300 page would measure
// 100 × 120. The two differ on purpose in size, so a test can tell which one was used. Kind and
// number together give the label "図1" for every candidate; only the id sets titles apart.
inline FigureAnalysisCandidate figureCandidate(const std::string& id, std::int64_t page,
                                               NormalizedRect crop = {0.1, 0.2, 0.5, 0.4}) {
    FigureAnalysisCandidate candidate;
    candidate.figure.id = id;
    candidate.figure.pageNumber = page;
    candidate.figure.kind = "図";
    candidate.figure.number = "1";
    candidate.figure.title = "タイトル" + id;
    candidate.figure.caption = "図1 タイトル" + id;
    candidate.figure.crop = crop;
    candidate.figure.source = "detected";
    candidate.jpeg = grayJPEG(60, 40);
    candidate.fullPageJPEG = grayJPEG(200, 300);
    candidate.pageContext = "本文";
    return candidate;
}

// The input JSON at the end of a figure prompt.
inline Json promptInput(const Json& chat) {
    const std::string prompt = chat["messages"][1]["content"];
    // The last occurrence is taken, so the same words earlier in the prompt, in the instructions
    // or a title, don't cut the JSON short.
    const std::string marker = "入力JSON:\n";
    return Json::parse(prompt.substr(prompt.rfind(marker) + marker.size()));
}

// Both kinds of request go to the same chat endpoint; the answer schema tells them apart, because
// only crop answers have an "action". The lookups on a const Json need every key on the path to be
// present.
inline bool isCropRequest(const Json& chat) {
    return chat["format"]["properties"]["figures"]["items"]["properties"].contains("action");
}

inline Json cropAnswerAccepting(const Json& input) {
    Json figures = Json::array();
    for (const auto& element : input) {
        // Handing back the crop that was sent keeps the figure's rectangle unchanged, so a test
        // that wants another crop overwrites this field.
        figures.push_back({{"id", element["id"]},
                           {"action", "accept"},
                           {"crop", element["candidateCrop"]},
                           {"confidence", 0.8},
                           {"reason", "問題ありません"}});
    }
    return {{"figures", figures}};
}

inline Json descriptionAnswer(const Json& input) {
    Json figures = Json::array();
    for (const auto& element : input) {
        figures.push_back({{"id", element["id"]},
                           {"kind", "図"},
                           {"number", "1"},
                           {"title", "題"},
                           {"description", "説明です。"},
                           {"purpose", "目的です。"},
                           {"confidence", 0.7}});
    }
    return {{"figures", figures}};
}

// The analyzer against a scripted loopback vision model.
class FigureAnalyzerTest : public ::testing::Test {
protected:
    // Declared first because the settings path is built from it, and so destroyed last, after
    // everything that may still refer to the folder.
    TemporaryDirectory dir;
    // A pointer, since the variable can only be set once SetUp has created the folder it names.
    std::unique_ptr<ScopedEnvironment> tmpdir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    FakeOllama ollama;
    // Atomic because the analyzer may call the sleeper from its worker threads.
    std::atomic<int> pauses{0};
    LocalProcessingProfile profile{8, 16ULL << 30, {}};

    void SetUp() override {
        std::filesystem::create_directories(dir / "tmp");
        tmpdir = std::make_unique<ScopedEnvironment>("TMPDIR", (dir / "tmp").string());
        settings->set(llm::settingsKeys::provider, "ollama");
        settings->set(llm::settingsKeys::ollamaBaseURL, ollama.baseURL());
        settings->set(llm::settingsKeys::ollamaModel, "qwen3-vl:latest");
        // Small, fixed limits make the request counts predictable: up to four figures of a page
        // share a crop request, and each description request holds one figure.
        profile.figureAIConcurrency = 2;
        profile.figureReviewFiguresPerRequest = 4;
        profile.figureDescriptionFiguresPerRequest = 1;
    }

    FigureAnalyzerOptions options() {
        FigureAnalyzerOptions o;
        o.providers.settings = llm::AISettingsSources{Environment::empty(), settings};
        // Retries cost no real time: the pause is counted and reported as completed at once.
        o.sleeper = [this](Duration, std::stop_token) {
            ++pauses;
            return true;
        };
        // The profile is read when asked for, not copied here, so a test may still change the
        // field after SetUp. The lambdas hold `this` and must not outlive the fixture.
        o.profile = [this] { return profile; };
        return o;
    }

    OpenAIFigureDescriptionAnalyzer analyzer() { return OpenAIFigureDescriptionAnalyzer(options()); }

    // Chat requests of one kind, in order of arrival.
    std::vector<Json> chats(bool crop) const {
        std::vector<Json> out;
        for (const auto& chat : ollama.chatRequests()) {
            if (isCropRequest(chat) == crop) out.push_back(chat);
        }
        return out;
    }

    // What is left in the test's temporary folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // Throws if the folder is missing, so an empty result really means an empty folder.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

} // namespace tomelet::testing
