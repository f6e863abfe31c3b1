// Read-aloud in the reader store on real books stored on the development
// backend: the start once the book's text is ready and its messages, the
// pending start, one speaking store at a time, the page following the voice
// and the voice following the page, the spoken line as the ruler's line,
// the reading marks; and the real speech engine (no sound device) reading
// a Japanese book to its end.
#include "reader/reader_system_speech_synthesizer.h"
#include "reader_store_fixture.h"
#include "scripted_speech_synthesizer.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace tomelet {
namespace {

using State = ReaderSpeechController::State;
using testing::ScriptedSpeechSynthesizer;

class ReaderSpeechStoreTest : public testing::ReaderStoreTest {
protected:
    void SetUp() override {
        ReaderStoreTest::SetUp();
        preferences->defaults()->remove(kReaderRulerSettingsKey);
    }

    Book storedBook(const std::string& fixture, std::optional<std::filesystem::path> document = std::nullopt) {
        const auto path = folder() / ("book-" + std::to_string(++made) + ".pdf");
        std::filesystem::copy_file(testing::testDataPath(fixture), path);
        testing::StoredBookSpec spec;
        spec.sourcePDF = path;
        spec.uploadPages = document.has_value();  // the stored OCR lines lay out the document's text
        spec.process = document.has_value();
        spec.documentFile = std::move(document);
        return api.fetchBook(books.store(spec).id);
    }

    // Five pages, each one sentence over three lines of its text layer.
    Book textBook() { return storedBook("reader/five-pages.pdf"); }

    std::shared_ptr<NativeReaderStore> openWith(const Book& book, std::shared_ptr<ReaderSpeechSynthesizing> voice,
                                                std::int64_t page = 1,
                                                ReaderDisplayMode layout = ReaderDisplayMode::single) {
        auto s = services();
        s.speechSynthesizer = std::move(voice);
        s.speechCoordinator = coordinator;
        auto store = NativeReaderStore::create(book, page, std::nullopt, SearchScope::all, layout,
                                               ReaderFitMode::fitPage, std::move(s));
        open(*store);
        settle();
        return store;
    }

    static std::string spokenText(const NativeReaderStore& store) {
        const auto& sentence = store.speech().sentence.get();
        return sentence ? sentence->text : "";
    }

    std::shared_ptr<ReaderSpeechNowPlaying> nowPlaying = std::make_shared<ReaderSpeechNowPlaying>();
    std::shared_ptr<ReaderSpeechCoordinator> coordinator = std::make_shared<ReaderSpeechCoordinator>(nowPlaying);
    int made = 0;
};

TEST_F(ReaderSpeechStoreTest, NothingToReadSaysWhyAndWhereTheTextWasLookedFor) {
    // A scan without a DoclingDocument and without a text layer.
    auto scan = openWith(storedBook("fixtures/scanned-horizontal-ja.pdf"),
                         std::make_shared<ScriptedSpeechSynthesizer>());
    scan->toggleSpeech();
    settle();
    EXPECT_TRUE(scan->pdfTextPrepared());
    EXPECT_EQ(scan->speech().state.get(), State::idle);
    EXPECT_EQ(scan->speech().message.get(),
              "このページから後には、読み上げられる文字がありません。この本にはDoclingDocumentがないためPDFの文字を"
              "探しましたが、文字の層がありませんでした。");
    EXPECT_FALSE(scan->isSpeechStartPending());

    // A DoclingDocument whose text ends on page 3: its reading order is read
    // (the PDF's text layer is never extracted) and nothing is left from page 4.
    std::ifstream in(testing::testDataPath("docling/multi_page.json"));
    auto document = nlohmann::json::parse(in);
    for (auto& text : document["texts"])
        if (!text["prov"].empty() && text["prov"][0]["page_no"].get<int>() >= 4) text["text"] = text["orig"] = "……";
    const auto documentFile = folder() / "text-ends-on-page-3.json";
    std::ofstream(documentFile) << document.dump();
    const auto book = storedBook("docling/multi_page.pdf", documentFile);

    auto voice = std::make_shared<ScriptedSpeechSynthesizer>();
    auto docling = openWith(book, voice, 4);
    ASSERT_TRUE(docling->readingOrder() && docling->readingOrder()->hasParagraphs());
    docling->toggleSpeech();
    settle();
    EXPECT_EQ(docling->speech().message.get(), "このページから後には、読み上げられる文字がありません。");
    EXPECT_FALSE(docling->pdfTextPrepared());

    docling->goToPage(1);
    docling->toggleSpeech();
    settle();
    EXPECT_EQ(docling->speech().state.get(), State::playing);
    EXPECT_FALSE(docling->speech().message.get());
    EXPECT_EQ(voice->texts(), std::vector<std::string>{"The Evolution of the Word Processor"});
    EXPECT_FALSE(docling->pdfTextPrepared());
}

TEST_F(ReaderSpeechStoreTest, PlayTogglesPauseAndStopCancelsAPendingStart) {
    auto voice = std::make_shared<ScriptedSpeechSynthesizer>();
    auto store = openWith(textBook(), voice, 2);

    // Twice at once: the first start is cancelled, the voice starts once.
    store->toggleSpeech();
    store->toggleSpeech();
    EXPECT_TRUE(store->isSpeechStartPending());
    settle();
    EXPECT_FALSE(store->isSpeechStartPending());
    EXPECT_EQ(store->speech().state.get(), State::playing);
    EXPECT_EQ(voice->spoken.size(), 1u);
    EXPECT_TRUE(spokenText(*store).starts_with("Page 2 ")) << spokenText(*store);
    EXPECT_TRUE(store->speechIsActive());

    store->toggleSpeech();
    EXPECT_EQ(store->speech().state.get(), State::paused);
    EXPECT_EQ(voice->pauses, 1);
    store->toggleSpeech();
    EXPECT_EQ(store->speech().state.get(), State::playing);
    EXPECT_EQ(voice->continues, 1);

    store->stopSpeech();
    EXPECT_EQ(store->speech().state.get(), State::idle);
    EXPECT_FALSE(store->speech().sentence.get());
    EXPECT_TRUE(store->readingMarks->empty());

    // Stop before the text is ready: nothing starts.
    store->toggleSpeech();
    store->stopSpeech();
    EXPECT_FALSE(store->isSpeechStartPending());
    settle();
    EXPECT_EQ(store->speech().state.get(), State::idle);
    EXPECT_EQ(voice->spoken.size(), 1u);

    // A store released with a start pending: the start finds it gone.
    auto other = openWith(textBook(), std::make_shared<ScriptedSpeechSynthesizer>());
    other->toggleSpeech();
    other.reset();
    settle();
}

TEST_F(ReaderSpeechStoreTest, PlayInASecondStoreStopsTheFirstAndTheMediaDisplayFollows) {
    const auto book = textBook();
    auto firstVoice = std::make_shared<ScriptedSpeechSynthesizer>();
    auto secondVoice = std::make_shared<ScriptedSpeechSynthesizer>();
    auto first = openWith(book, firstVoice, 3);
    auto second = openWith(book, secondVoice, 1);

    first->toggleSpeech();
    settle();
    EXPECT_TRUE(coordinator->isActive(first->speech()));
    ASSERT_TRUE(nowPlaying->isActive());
    EXPECT_EQ(nowPlaying->info(), (ReaderSpeechNowPlayingInfo{book.title, 3, 5, true}));
    first->toggleSpeech();  // paused
    EXPECT_EQ(nowPlaying->info()->isPlaying, false);
    nowPlaying->commands().toggle();  // the media keys resume it
    EXPECT_EQ(first->speech().state.get(), State::playing);
    EXPECT_EQ(firstVoice->continues, 1);

    second->toggleSpeech();
    settle();
    EXPECT_EQ(first->speech().state.get(), State::idle);
    EXPECT_EQ(second->speech().state.get(), State::playing);
    EXPECT_TRUE(coordinator->isActive(second->speech()));
    EXPECT_EQ(nowPlaying->info(), (ReaderSpeechNowPlayingInfo{book.title, 1, 5, true}));

    // The voice reading on: the media display follows its page; at the end
    // it is taken down.
    secondVoice->finish();
    EXPECT_EQ(nowPlaying->info()->pageNumber, 2);
    secondVoice->finishAll();
    EXPECT_EQ(second->speech().message.get(), "本の最後まで読み上げました。");
    EXPECT_FALSE(nowPlaying->isActive());
    EXPECT_FALSE(coordinator->active());

    // A window closed while it speaks: its voice stops and leaves the display.
    first->toggleSpeech();
    settle();
    ASSERT_TRUE(nowPlaying->isActive());
    ASSERT_TRUE(firstVoice->current());
    first.reset();
    EXPECT_FALSE(firstVoice->current());
    EXPECT_FALSE(nowPlaying->isActive());
    EXPECT_FALSE(coordinator->active());
}

TEST_F(ReaderSpeechStoreTest, ThePageFollowsTheVoiceAndTheVoiceThePage) {
    auto voice = std::make_shared<ScriptedSpeechSynthesizer>();
    auto store = openWith(textBook(), voice, 1, ReaderDisplayMode::spread);
    const auto shown = [&] { return readerSpreadPages(store->currentPage.get(), 5, ReaderDisplayMode::spread); };
    store->toggleSpeech();
    settle();
    ASSERT_EQ(store->speech().state.get(), State::playing);
    const auto firstSpread = shown();
    EXPECT_EQ(store->speech().sentence.get()->pageNumber, firstSpread.front());

    // Onto a page that is not shown: the page turns to it.
    for (std::size_t i = 1; i < firstSpread.size(); ++i) voice->finish();
    EXPECT_EQ(shown(), firstSpread);
    EXPECT_EQ(store->speech().sentence.get()->pageNumber, firstSpread.back());
    voice->finish();
    const auto secondSpread = shown();
    EXPECT_NE(secondSpread, firstSpread);
    EXPECT_EQ(store->speech().sentence.get()->pageNumber, firstSpread.back() + 1);
    EXPECT_EQ(secondSpread.front(), firstSpread.back() + 1);
    const auto utterances = voice->spoken.size();

    // The reader turns to another spread: the voice restarts at its first page.
    store->goToPage(5);
    EXPECT_EQ(store->speech().sentence.get()->pageNumber, shown().front());
    EXPECT_EQ(voice->spoken.size(), utterances + 1);
    // Paused, the paused place moves with the page and nothing is spoken.
    store->toggleSpeech();
    store->goToPage(1);
    EXPECT_EQ(store->speech().state.get(), State::paused);
    EXPECT_EQ(store->speech().sentence.get()->pageNumber, 1);
    EXPECT_EQ(voice->spoken.size(), utterances + 1);
}

TEST_F(ReaderSpeechStoreTest, SpeechMarksComeFirstAndTheRulerFollowsTheVoice) {
    auto voice = std::make_shared<ScriptedSpeechSynthesizer>();
    auto store = openWith(textBook(), voice, 5, ReaderDisplayMode::spread);
    store->toggleRuler();
    settle();
    ASSERT_TRUE(store->rulerLineIndex.get());
    store->moveRuler(1);
    const auto rulerIndex = store->rulerLineIndex.get();

    store->toggleSpeech();
    settle();
    const auto& sentence = store->speech().sentence.get();
    ASSERT_TRUE(sentence);
    ASSERT_EQ(sentence->pageNumber, 5);
    ASSERT_GE(sentence->lines.size(), 2u);
    // The ruler marks the spoken line, and its own moves do nothing.
    voice->reach({sentence->lines[1].range.lowerBound - sentence->range.lowerBound, sentence->lines[1].range.upperBound});
    EXPECT_EQ(store->currentRulerLine(), sentence->lines[1]);
    store->moveRuler(1);
    store->moveRuler(-1);
    EXPECT_EQ(store->rulerLineIndex.get(), rulerIndex);
    EXPECT_EQ(store->currentPage.get(), 5);

    const auto& marks = store->readingMarks.get();
    ASSERT_EQ(marks.size(), sentence->lines.size() + 1);
    for (std::size_t i = 0; i < sentence->lines.size(); ++i) {
        EXPECT_EQ(marks[i].kind, ReaderPageMark::Kind::speech);
        // The odd-paged book's last page lies after the spread's blank page.
        EXPECT_EQ(marks[i].pageIndex, 5);
        EXPECT_EQ(marks[i].rect, sentence->lines[i].rect);
        EXPECT_EQ(marks[i].color, (ReaderRGB{0.95, 0.55, 0.2}));
        EXPECT_EQ(marks[i].opacity, 0.35);
    }
    EXPECT_EQ(marks.back().kind, ReaderPageMark::Kind::ruler);
    EXPECT_EQ(marks.back().rect, rulerBand(sentence->lines[1], store->ruler->width));

    // An unchanged list is not published again.
    int published = 0;
    auto observer = store->readingMarks.changed.connect([&] { ++published; });
    store->updateReadingMarks();
    voice->reach({0, 1});
    voice->reach({0, 1});
    EXPECT_EQ(published, 1);  // only the line change

    // Stopped: the ruler is the reader's own again.
    store->stopSpeech();
    EXPECT_EQ(store->readingMarks->size(), 1u);
    EXPECT_EQ(store->readingMarks->front().kind, ReaderPageMark::Kind::ruler);
}

TEST_F(ReaderSpeechStoreTest, WithoutASoundOutputPlaySaysSoAndNothingSeemsToPlay) {
    bool soundOutput = true;
    try {
        speech::SpeechSynthesizer::shared(speech::SpeechOutput::playback);
    } catch (const speech::SpeechError&) {
        soundOutput = false;
    }
    if (soundOutput) GTEST_SKIP() << "this machine has a sound output";
    auto store = openWith(textBook(), nullptr);  // the application's own voice
    store->toggleSpeech();
    settle();
    EXPECT_EQ(store->speech().state.get(), State::idle);
    EXPECT_EQ(store->speech().message.get(), "音声を出力できないため、読み上げられません。");
    EXPECT_FALSE(coordinator->active());
    EXPECT_FALSE(store->isSpeechStartPending());
}

TEST_F(ReaderSpeechStoreTest, TheSpeechEngineReadsAJapaneseBookToItsEnd) {
    // A voice that is no longer installed gives way to the default Japanese one.
    preferences->defaults()->set("TomeletReaderSpeechJapaneseVoice", "gone/a-removed-voice");
    auto voice = ReaderSystemSpeechSynthesizer::create(actor, speech::SpeechOutput::retrieval);
    const auto book = storedBook("fixtures/text-book-ja.pdf");
    auto store = openWith(book, voice, book.pageCount - 1);

    std::vector<ReaderReadingLine> spokenLines;
    bool lineOutsideSentence = false;
    auto observer = store->speech().line.changed.connect([&] {
        const auto& line = store->speech().line.get();
        const auto& sentence = store->speech().sentence.get();
        if (!line || !sentence) return;
        spokenLines.push_back(*line);
        if (std::find(sentence->lines.begin(), sentence->lines.end(), *line) == sentence->lines.end())
            lineOutsideSentence = true;
    });
    store->toggleSpeech();
    settle();
    EXPECT_EQ(store->speech().message.get(), "本の最後まで読み上げました。");
    EXPECT_EQ(store->speech().state.get(), State::idle);
    EXPECT_EQ(store->currentPage.get(), book.pageCount);  // the page followed the voice
    EXPECT_EQ(voice->lastVoiceIdentifier(), "jpx/ja");
    EXPECT_FALSE(spokenLines.empty());
    EXPECT_FALSE(lineOutsideSentence);
    EXPECT_TRUE(store->readingMarks->empty());
}

} // namespace
} // namespace tomelet
