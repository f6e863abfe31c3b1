// The import run from a picked file to the returned outcome, against the
// development backend, the document script, Tesseract and the development
// model.
#include "tail_support.h"

#include "diagnostics/user_facing_message.h"
#include "fake_ollama.h"
#include "offline/source_pdf_cache.h"
#include "platform/core/text.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>


namespace tomelet::testing {
namespace {

class ImportRunTest : public PipelineTailTest {
protected:
    ProcessingOutcome importOnWorker(PDFIngestor& ingest, const std::filesystem::path& pdf, std::stop_token stop,
                                     const std::function<void(const std::string&)>& onProgress = {}) {
        return onWorker([&](const PDFIngestor::Progress& progress) { return ingest.importPDF(pdf, progress, stop); },
                        onProgress);
    }

    // The staged copy of a fixture, as the queue hands it over.
    std::filesystem::path staged(const std::string& fixture, const std::string& name) {
        const auto path = root_ / "staged" / name;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(testDataPath(fixture), path);
        return path;
    }
};

TEST_F(ImportRunTest, TheTextBookBecomesAReadyBookWithoutIssues) {
    auto ingest = ingestor();
    const auto outcome = importOnWorker(*ingest, staged("fixtures/text-book-ja.pdf", "text-book-ja.pdf"), {});
    for (const auto& issue : outcome.issues) ADD_FAILURE() << issue.stage << ": " << issue.message;
    EXPECT_TRUE(outcome.doclingDocumentAvailable);
    ASSERT_TRUE(outcome.pageLayout);

    const auto book = api_->fetchBook(outcome.bookId);
    EXPECT_EQ(book.status, "ready");
    EXPECT_EQ(book.pageCount, 8);
    EXPECT_EQ(api_->fetchPages(outcome.bookId).size(), 8u);
    // Every report names the part of the run it comes from, the parts come
    // in the order they run, each of them, and the bar they give only grows
    // (the bibliographic details run before the text's assembly).
    std::vector<PipelineProgressStage> stages;
    double bar = 0;
    for (const auto& report : progressReports()) {
        if (stages.empty() || stages.back() != report.stage) stages.push_back(report.stage);
        const auto shown = pipelineProgress(report);
        EXPECT_GE(shown.fraction, bar) << report.message << " → " << shown.text;
        bar = std::max(bar, shown.fraction);
    }
    using P = PipelineProgressStage;
    EXPECT_EQ(stages, (std::vector<P>{P::pages, P::bibliographic, P::assembling, P::structure, P::figures,
                                      P::finishing, P::done}));
    EXPECT_DOUBLE_EQ(bar, 1.0);
    const auto downloaded = api_->downloadDoclingArtifact(outcome.bookId, DoclingArtifactKind::enrichment);
    const auto enrichment = json::parse(files::readFile(downloaded));
    std::filesystem::remove(downloaded);
    // The described figures went into the stored document with the images
    // the backend keeps for them.
    EXPECT_EQ(requests("POST", "/commit").size() >= 1, true);
    ASSERT_FALSE(enrichment["figures"].empty());
    for (const auto& figure : enrichment["figures"]) {
        EXPECT_TRUE(figure.contains("imageObject")) << figure.dump();
        if (figure.contains("imageObject")) {
            EXPECT_TRUE(backend().object(figure["imageObject"].get<std::string>())) << figure.dump();
        }
    }
    EXPECT_EQ(enrichment["source_layers"]["page_layout"]["provider"],
              std::string("ollama:") + DevModelProcess::kModel);
    // The layouts were dropped from the cache once the document was stored.
    EXPECT_FALSE(std::filesystem::exists(layoutCache_.bookDirectory(outcome.bookId)));

    const auto messages = progressMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "完了");
    for (const auto& message : messages) EXPECT_EQ(message.find("再解析"), std::string::npos) << message;
    EXPECT_FALSE(documentScriptRunning());
}

TEST_F(ImportRunTest, AScannedBookIsRecognisedOnceAndItsDocumentIsMadeFromThePageLines) {
    auto ingest = ingestor();
    const auto outcome = importOnWorker(*ingest, staged("fixtures/scanned-vertical-ja.pdf", "scanned-vertical-ja.pdf"), {});
    for (const auto& issue : outcome.issues) ADD_FAILURE() << issue.stage << ": " << issue.message;
    ASSERT_TRUE(outcome.doclingDocumentAvailable);

    auto download = [&](DoclingArtifactKind kind) {
        const auto path = api_->downloadDoclingArtifact(outcome.bookId, kind);
        auto value = json::parse(files::readFile(path));
        std::filesystem::remove(path);
        return value;
    };
    const auto enrichment = download(DoclingArtifactKind::enrichment);
    EXPECT_EQ(enrichment["source_layers"]["canonical"]["conversion"]["recognised_line_pages"],
              json::Json::array({1, 2, 3, 4}));
    // Every page of the document holds the very characters of the page's
    // stored lines: it was laid out from them, not recognised again.
    const auto base = download(DoclingArtifactKind::base);
    const auto pages = api_->fetchPages(outcome.bookId);
    ASSERT_EQ(pages.size(), 4u);
    auto sortedCharacters = [](const std::string& text) {
        auto characters = text::graphemes(text);
        std::erase_if(characters, [](const std::string& c) { return text::isBlank(c); });
        std::sort(characters.begin(), characters.end());
        return characters;
    };
    for (const auto& page : pages) {
        std::string fromLines, fromDocument;
        for (const auto& line : page.ocr.lines) fromLines += line.text;
        for (const auto& item : base["texts"])
            if (item["prov"][0]["page_no"] == page.pageNumber) fromDocument += item["text"].get<std::string>();
        EXPECT_FALSE(fromLines.empty()) << "page " << page.pageNumber;
        EXPECT_EQ(sortedCharacters(fromDocument), sortedCharacters(fromLines)) << "page " << page.pageNumber;
    }
    // The lines' character boxes wait on disk while the book is processed:
    // the stored pages and the enriched document get every one back, the same.
    std::size_t boxes = 0;
    for (const auto& page : pages) {
        const auto& ocrPages = enrichment["apple_ocr_pages"];
        const auto stored = std::find_if(ocrPages.begin(), ocrPages.end(),
                                         [&](const auto& p) { return p["pageNumber"] == page.pageNumber; });
        ASSERT_NE(stored, ocrPages.end()) << "page " << page.pageNumber;
        ASSERT_EQ((*stored)["lines"].size(), page.ocr.lines.size()) << "page " << page.pageNumber;
        for (std::size_t i = 0; i < page.ocr.lines.size(); ++i) {
            EXPECT_EQ((*stored)["lines"][i]["characters"], page.ocr.lines[i].toJSON()["characters"])
                << "page " << page.pageNumber << " line " << i;
            boxes += page.ocr.lines[i].characters.size();
        }
    }
    EXPECT_GT(boxes, 0u);
    EXPECT_FALSE(documentScriptRunning());
}

TEST_F(ImportRunTest, NothingIsCreatedForAFileThatIsNotAPDFOrAProviderThatIsNotReady) {
    model().clearLog();
    auto ingest = ingestor();
    for (const char* fixture : {"fixtures/not-a.pdf", "fixtures/corrupt.pdf"}) {
        const auto error = thrown<TomeletError>([&] {
            ingest->importPDF(staged(fixture, std::filesystem::path(fixture).filename().string()), {});
        });
        ASSERT_TRUE(error) << fixture;
        EXPECT_EQ(error->errorCase(), TomeletError::Case::invalidPDF) << fixture;
    }
    EXPECT_TRUE(model().log().empty()); // the provider was never asked

    ScopedEnvironment unreachable("TOMELET_OLLAMA_BASE_URL", "http://127.0.0.1:9");
    EXPECT_ANY_THROW(ingest->importPDF(staged("fixtures/text-book-ja.pdf", "b.pdf"), {}));
    EXPECT_TRUE(backend().log().empty());
}

TEST_F(ImportRunTest, APDFWithAPasswordOrWithoutPagesIsRefusedWithATextThatSaysSo) {
    struct Case {
        const char* fixture;
        TomeletError::PDFRefusal refusal;
        const char* shown;
    } cases[] = {
        {"fixtures/encrypted.pdf", TomeletError::PDFRefusal::passwordRequired,
         "このPDFはパスワードで保護されているため開けません。パスワードを外したPDFを取り込んでください。"},
        // Claims a million pages from five objects; poppler refuses the
        // tree and gives none, so no book may be made for it.
        {"fixtures/page-count-bomb.pdf", TomeletError::PDFRefusal::noPages,
         "このPDFにはページがありません。ファイルを確認してください。"},
        {"fixtures/no-pages.pdf", TomeletError::PDFRefusal::noPages,
         "このPDFにはページがありません。ファイルを確認してください。"},
        {"fixtures/corrupt.pdf", TomeletError::PDFRefusal::unreadable,
         "このPDFを開けませんでした。ファイルを確認してください。"},
        // One good page in a tree whose node lists its own parent.
        {"fixtures/page-tree-cycle.pdf", TomeletError::PDFRefusal::unreadable,
         "このPDFを開けませんでした。ファイルを確認してください。"},
    };
    model().clearLog();
    auto ingest = ingestor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto error = thrown<TomeletError>([&] {
            ingest->importPDF(staged(c.fixture, std::filesystem::path(c.fixture).filename().string()), {});
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), TomeletError::Case::invalidPDF);
        EXPECT_EQ(error->pdfRefusal(), c.refusal);
        EXPECT_EQ(userFacingMessage(*error, ""), c.shown);
    }
    EXPECT_TRUE(requests("POST", "/books").empty());
    EXPECT_TRUE(model().log().empty());

    // A PDF whose user password is empty opens as any other: with the
    // provider unreachable, the run stops there, past the file's checks.
    ScopedEnvironment unreachable("TOMELET_OLLAMA_BASE_URL", "http://127.0.0.1:9");
    bool stopped = false;
    try {
        ingest->importPDF(staged("fixtures/empty-user-password.pdf", "e.pdf"), {});
    } catch (const TomeletError& error) {
        stopped = true;
        EXPECT_NE(error.errorCase(), TomeletError::Case::invalidPDF) << error.description();
    } catch (const Error&) {
        stopped = true;
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(requests("POST", "/books").empty());
}

TEST_F(ImportRunTest, ACancelledImportLeavesNothingOfTheBookOnThisComputer) {
    enum class Where { pages, figures };
    for (const auto where : {Where::pages, Where::figures}) {
        SCOPED_TRACE(where == Where::pages ? "page stage" : "figure stage");
        std::stop_source stop;
        auto ingest = where == Where::pages ? ingestor() : ingestor(nullptr, nullptr, std::make_shared<StoppingFigures>(stop));
        std::string bookId;
        bool cancelled = false;
        try {
            onWorker(
                [&](const PDFIngestor::Progress& progress) {
                    return ingest->importPDF(
                        staged("fixtures/text-book-ja.pdf", std::string(where == Where::pages ? "p" : "f") + ".pdf"),
                        progress, stop.get_token(), [&](const std::string& id) { bookId = id; });
                },
                [&](const std::string& message) {
                    if (where == Where::pages && message.find("ページ処理済み") != std::string::npos)
                        stop.request_stop();
                });
        } catch (const CancellationError&) {
            cancelled = true;
        }
        EXPECT_TRUE(cancelled);
        ASSERT_FALSE(bookId.empty());
        EXPECT_EQ(requests("DELETE", "/books/" + bookId).size(), 1u);
        EXPECT_FALSE(SourcePDFCache::shared().cachedSourcePDF(bookId));
        EXPECT_FALSE(std::filesystem::exists(layoutCache_.bookDirectory(bookId)));
    }
}

TEST_F(ImportRunTest, AFailedSourceUploadIsTheOneIssueThatCannotBeRetried) {
    auto ingest = ingestor();
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/source/uploads"}, {"status", 500}});
    const auto outcome = ingest->importPDF(staged("fixtures/text-book-ja.pdf", "本.pdf"), {});
    ASSERT_EQ(outcome.issues.size(), 1u);
    EXPECT_EQ(outcome.issues[0].stage, "source-upload");
    EXPECT_EQ(outcome.issues[0].stageLabel, "PDFの保存");
    EXPECT_EQ(outcome.issues[0].target, "本.pdf");
    EXPECT_FALSE(outcome.issues[0].canRetry);
    EXPECT_FALSE(outcome.issues[0].canExclude);
    EXPECT_FALSE(outcome.doclingDocumentAvailable);
    EXPECT_EQ(events(outcome.bookId, "source-upload.failed").size(), 1u);
    const auto stored = processingIssues(api_->fetchBook(outcome.bookId));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, outcome.issues[0].id);
}

TEST_F(ImportRunTest, AFailedReportStillNamesTheBookItCreated) {
    auto ingest = ingestor();
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/source/uploads"}, {"status", 500}});
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/processing/failures"}, {"status", 503}});
    const auto error =
        thrown<ImportFailureReportError>([&] { ingest->importPDF(staged("fixtures/text-book-ja.pdf", "c.pdf"), {}); });
    ASSERT_TRUE(error);
    const auto created = requests("POST", "/books");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_FALSE(error->bookId().empty());
    EXPECT_NO_THROW(api_->fetchBook(error->bookId()));
    ASSERT_TRUE(error->underlying());
    EXPECT_EQ(error->description(), error->underlying()->description());
}

TEST_F(ImportRunTest, AConversionFailureIsOneIssueNamingTheFile) {
    // The document script with a converter that fails; its other commands
    // (the page images' WebP encoding) work as ever.
    const auto real = DoclingRuntime(locations_).scriptURL();
    const auto script = root_ / "failing" / "local.py";
    std::filesystem::create_directories(script.parent_path());
    files::writeFileAtomically(script, "import runpy, sys\n"
                                       "if len(sys.argv) > 1 and sys.argv[1] == 'convert':\n"
                                       "    sys.stderr.write('no converter\\n')\n"
                                       "    sys.exit(3)\n"
                                       "sys.path.insert(0, " + json::Json(real.parent_path().string()).dump() + ")\n"
                                       "sys.argv[0] = " + json::Json(real.string()).dump() + "\n"
                                       "runpy.run_path(sys.argv[0], run_name='__main__')\n");
    locations_.resourceDirectory = std::nullopt;
    locations_.developmentScript = script;
    auto ingest = ingestor();
    const auto outcome = importOnWorker(*ingest, staged("fixtures/text-book-ja.pdf", "変換.pdf"), {});
    ASSERT_EQ(outcome.issues.size(), 1u);
    EXPECT_EQ(outcome.issues[0].stage, "docling-conversion");
    EXPECT_EQ(outcome.issues[0].stageLabel, "Docling構造解析");
    EXPECT_EQ(outcome.issues[0].target, "変換.pdf");
    EXPECT_TRUE(outcome.issues[0].canRetry);
    EXPECT_FALSE(outcome.doclingDocumentAvailable);
}

// Every file below `folder`, read whole, one after the other.
std::string everyFileBelow(const std::filesystem::path& folder) {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        out += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// A model server that answers 401 echoing the credentials it was sent,
// reached at an address with a user and a password: none of them reaches
// the book's issues, what the backend received, the files on this computer
// or the log.
TEST_F(ImportRunTest, AModelsErrorBodyAndTheAddressesPasswordAreKeptOutOfEverythingStored) {
    FakeOllama ollama;
    ollama.setModels({FakeOllamaModel{std::string(DevModelProcess::kModel) + ":latest"}});
    ollama.setChatHandler([](const nlohmann::json&) {
        return FakeOllamaReply::failure(
            401, "invalid key sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123 for Bearer ghp_ABCDEFGHIJKLMNOPQRSTuvwxyz01,"
                 " got Authorization: Basic YWxpY2U6c2VjcmV0");
    });
    const auto base = ollama.baseURL();
    ScopedEnvironment address("TOMELET_OLLAMA_BASE_URL",
                              "http://alice:secret@" + base.substr(std::string("http://").size()));
    backend().clearLog();
    auto ingest = ingestor();
    const auto outcome = importOnWorker(*ingest, staged("fixtures/text-book-ja.pdf", "secret.pdf"), {});
    ASSERT_FALSE(ollama.chatRequests().empty());
    ASSERT_FALSE(outcome.issues.empty());
    std::string issues;
    for (const auto& issue : outcome.issues) issues += issue.message + "\n";
    const std::vector<std::pair<std::string, std::string>> places{
        {"the issues", issues},
        {"what reached the backend", backend().log().dump() + everyFileBelow(backend().dataFolder())},
        {"the files on this computer", everyFileBelow(root_.path())},
        {"the log", files::readFile(TomeletActivityLog::shared().fileURL())},
    };
    for (const auto& [place, text] : places) {
        for (const char* secret : {"sk-ant-", "ghp_", "YWxpY2U6c2VjcmV0", "alice:secret"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << place;
        }
    }
    EXPECT_NE(issues.find("Ollama"), std::string::npos) << issues;
}

// A model down behind its gateway, which answers every call with its 502
// page: the first step to ask goes through its retries, every later step of
// the import asks once, and the issues still name the provider and the page.
TEST_F(ImportRunTest, AModelBehindAGatewayThatIsDownIsAskedThroughTheRetriesOnceARun) {
    using namespace std::chrono_literals;
    FakeOllama ollama;
    ollama.setModels({FakeOllamaModel{std::string(DevModelProcess::kModel) + ":latest"}});
    ollama.setChatHandler([](const nlohmann::json&) {
        return FakeOllamaReply::page(502, "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>"
                                          "502 Bad Gateway</h1></center><hr><center>nginx/1.22.1</center></body></html>");
    });
    ScopedEnvironment address("TOMELET_OLLAMA_BASE_URL", ollama.baseURL());
    // The production ladder's four attempts, without its pauses.
    const std::vector<Duration> retries{0s, 0s, 0s};
    FigureAnalyzerOptions figureOptions;
    figureOptions.transientRetryDelays = retries;
    auto layout = std::make_shared<pagelayout::DoclingPageLayoutAnalyzer>();
    layout->maximumConcurrency = 1;
    layout->completion = std::make_shared<pagelayout::SelectedProviderPageLayoutCompletion>();
    layout->cache = &layoutCache_;
    layout->transientRetryDelays = retries;
    auto ingest = ingestor(std::make_shared<analysis::BookBibliographicMetadataAnalyzer>(
                               llm::ProviderSelectionContext{}, Environment::process(), retries),
                           std::make_shared<analysis::BookStructureAnalyzer>(
                               std::make_shared<analysis::SelectedProviderBookStructureCompletion>(), retries),
                           std::make_shared<OpenAIFigureDescriptionAnalyzer>(std::move(figureOptions)), layout);
    const auto outcome = importOnWorker(*ingest, staged("fixtures/text-book-ja.pdf", "gateway.pdf"), {});
    std::string issues;
    std::size_t naming = 0;
    for (const auto& issue : outcome.issues) {
        issues += issue.stage + ": " + issue.message + "\n";
        if (issue.message.find("Ollama") != std::string::npos &&
            issue.message.find("text/html: 502 Bad Gateway") != std::string::npos)
            ++naming;
    }
    EXPECT_GE(naming, 1u) << issues;
    // The calls of each step, told apart by the answer each asks for.
    std::map<std::string, std::size_t> calls;
    for (const auto& chat : ollama.chatRequests()) {
        const auto& asked = chat["format"]["properties"];
        calls[asked.contains("authors") ? "metadata" : asked.contains("blocks") ? "page layout"
              : asked.contains("sections") ? "structure" : "other"]++;
    }
    std::string counts;
    std::multiset<std::size_t> perStep;
    for (const auto& [step, count] : calls) {
        counts += step + ": " + std::to_string(count) + "\n";
        perStep.insert(count);
    }
    // The metadata, the page layout and the structure each asked; only the
    // first to fail went through the four attempts.
    EXPECT_EQ(calls.size(), 3u) << counts;
    EXPECT_EQ(perStep, (std::multiset<std::size_t>{1, 1, 4})) << counts;
    EXPECT_FALSE(documentScriptRunning());
}

// A page of a few bytes whose image declares 200000² pixels: its render is
// refused at once and said so, and the run ends instead of drawing for minutes.
TEST_F(ImportRunTest, APageWhoseImageDeclaresTooManyPixelsIsAnIssueThatSaysSo) {
    auto ingest = ingestor();
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = importOnWorker(*ingest, staged("fixtures/image-bomb-200k.pdf", "bomb.pdf"), {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    const auto refused = std::find_if(outcome.issues.begin(), outcome.issues.end(), [](const ProcessingIssue& issue) {
        return issue.message == "1ページ目の画像が描ける大きさを超えているため、このページを読み込めませんでした。";
    });
    std::string issues;
    for (const auto& issue : outcome.issues) issues += issue.stage + ": " + issue.message + "\n";
    EXPECT_NE(refused, outcome.issues.end()) << issues;
    EXPECT_FALSE(documentScriptRunning());
}

// Pages that each take a second to draw: a stop during them ends the run
// within a few seconds and leaves nothing of the book here.
TEST_F(ImportRunTest, AStopWhilePagesDrawSlowlyEndsTheRunSoon) {
    auto ingest = ingestor();
    std::stop_source stop;
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    std::string bookId;
    bool cancelled = false;
    const auto started = std::chrono::steady_clock::now();
    try {
        onWorker(
            [&](const PDFIngestor::Progress& progress) {
                return ingest->importPDF(staged("fixtures/image-declared-16k.pdf", "slow.pdf"), progress,
                                         stop.get_token(), [&](const std::string& id) { bookId = id; });
            },
            [&](const std::string& message) {
                if (!stoppedAt && message.find("ページ処理済み") != std::string::npos) {
                    stoppedAt = std::chrono::steady_clock::now();
                    stop.request_stop();
                }
            });
    } catch (const CancellationError&) {
        cancelled = true;
    }
    ASSERT_TRUE(stoppedAt);
    EXPECT_TRUE(cancelled);
    // The page being drawn when the stop comes is abandoned, but the pages
    // being recognised are recognised to their end; under the sanitizers
    // that takes several times as long, and on a busy machine every page
    // does. So the bound also grows with how long the first page took: a run
    // the stop did not reach goes on through the remaining pages and the
    // conversion after them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr auto kStopBound = std::chrono::seconds(30);
#else
    constexpr auto kStopBound = std::chrono::seconds(5);
#endif
    const auto firstPageTook = *stoppedAt - started;
    const auto bound = std::max<std::chrono::steady_clock::duration>(kStopBound, 2 * firstPageTook);
    EXPECT_LT(std::chrono::steady_clock::now() - *stoppedAt, bound)
        << "the first page took " << std::chrono::duration_cast<std::chrono::milliseconds>(firstPageTook).count()
        << " ms";
    ASSERT_FALSE(bookId.empty());
    EXPECT_EQ(requests("DELETE", "/books/" + bookId).size(), 1u);
    EXPECT_FALSE(SourcePDFCache::shared().cachedSourcePDF(bookId));
    EXPECT_FALSE(documentScriptRunning());
}

// forms-drawn-a-million-times.pdf: page 2 draws for minutes (forms drawing
// forms, no image the pixel bound would refuse), pages 1 and 3 at once.
constexpr const char* kSlowSecondPage = "fixtures/forms-drawn-a-million-times.pdf";

// What the stop must do while page 2 draws, whatever the machine's speed: end
// the drawing child (the run waits for no page it abandons), draw no further
// page, and leave nothing of the book. The time the run would wait for the
// page is its drawing time limit, set here past anything the test may take,
// so only the stop can end the drawing; a run the stop did not reach hangs
// until the test's own limit ends it.
TEST_F(ImportRunTest, AStopWhileAPageIsDrawingForMinutesEndsItsChildAndTheRunAndLeavesNothing) {
    ingestorOptions_.pageDrawingTimeLimit = std::chrono::hours(24);
    auto ingest = ingestor();
    std::stop_source stop;
    bool stopped = false;
    std::string bookId;
    bool cancelled = false;
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    try {
        onWorker(
            [&](const PDFIngestor::Progress& progress) {
                return ingest->importPDF(staged(kSlowSecondPage, "slow.pdf"), progress, stop.get_token(),
                                         [&](const std::string& id) { bookId = id; });
            },
            [&](const std::string& message) {
                // Page 1 is done; page 2, handed out with it, is drawing.
                if (!stopped && message.find("1 / 3 ページ処理済み") != std::string::npos) {
                    stopped = true;
                    stoppedAt = std::chrono::steady_clock::now();
                    stop.request_stop();
                }
            });
    } catch (const CancellationError&) {
        cancelled = true;
    }
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(cancelled);
    // How long the stop took, for the record only: it is the machine's speed.
    RecordProperty("stop_to_end_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - *stoppedAt)
                                                          .count()));
    EXPECT_FALSE(pageDrawingChildRunning());
    // Page 2 was never finished, nor given up as too slow to draw, and the
    // steps after the pages did not run.
    for (const auto& message : progressMessages()) EXPECT_EQ(message.find("3 / 3 ページ処理済み"), std::string::npos);
    EXPECT_TRUE(requests("POST", "/processing/failures").empty());
    EXPECT_TRUE(requests("POST", "/pages/uploads").empty());
    EXPECT_TRUE(requests("POST", "/documents/docling/base/uploads").empty());
    ASSERT_FALSE(bookId.empty());
    EXPECT_EQ(requests("DELETE", "/books/" + bookId).size(), 1u);
    EXPECT_FALSE(SourcePDFCache::shared().cachedSourcePDF(bookId));
    EXPECT_FALSE(documentScriptRunning());
}

TEST_F(ImportRunTest, APageThatDrawsPastTheTimeLimitIsAnIssueThatSaysSoAndTheOtherPagesAreRead) {
    ingestorOptions_.pageDrawingTimeLimit = std::chrono::seconds(3);
    auto ingest = ingestor();
    const auto outcome = importOnWorker(*ingest, staged(kSlowSecondPage, "slow.pdf"), {});
    std::string issues;
    for (const auto& issue : outcome.issues) issues += issue.stage + " " + issue.target + ": " + issue.message + "\n";
    const auto abandoned = std::find_if(outcome.issues.begin(), outcome.issues.end(), [](const ProcessingIssue& issue) {
        return issue.message == "2ページ目は描画に時間がかかりすぎるため、読み込めませんでした。";
    });
    ASSERT_NE(abandoned, outcome.issues.end()) << issues;
    EXPECT_EQ(abandoned->target, "2 / 3 ページ");
    EXPECT_FALSE(abandoned->canRetry);
    for (const auto& issue : outcome.issues)
        EXPECT_EQ(issue.target.find("1 / 3"), std::string::npos) << issues;
    for (const auto& issue : outcome.issues)
        EXPECT_EQ(issue.target.find("3 / 3"), std::string::npos) << issues;
    EXPECT_FALSE(pageDrawingChildRunning());
    EXPECT_FALSE(documentScriptRunning());
}

TEST_F(ImportRunTest, ACancelDuringThePagesDeletesTheBook) {
    struct Case {
        const char* what;
        bool deletionFails;
    };
    for (const auto& c : {Case{"deleted", false}, Case{"deletion fails", true}}) {
        backend().clearLog();
        if (c.deletionFails) backend().addFault({{"method", "DELETE"}, {"pathPrefix", "/books/"}, {"status", 500}});
        auto ingest = ingestor();
        std::stop_source stop;
        auto cancelAtFirstPage = [&](const std::string& message) {
            if (message.find("ページ処理済み") != std::string::npos) stop.request_stop();
        };
        std::string bookId;
        try {
            importOnWorker(*ingest, staged("fixtures/text-book-ja.pdf", std::string(c.what) + ".pdf"),
                           stop.get_token(), cancelAtFirstPage);
            ADD_FAILURE() << c.what << ": the run returned";
        } catch (const ImportCancellationCleanupError& error) {
            EXPECT_TRUE(c.deletionFails) << c.what;
            bookId = error.bookId();
        } catch (const CancellationError&) {
            EXPECT_FALSE(c.deletionFails) << c.what;
        }
        const auto created = requests("POST", "/books");
        ASSERT_EQ(created.size(), 1u) << c.what;
        const auto deletions = requests("DELETE", "");
        ASSERT_EQ(deletions.size(), 1u) << c.what;
        if (c.deletionFails) {
            EXPECT_EQ(deletions[0]["path"], "/books/" + bookId);
        }
        EXPECT_TRUE(requests("POST", "/processing/failures").empty()) << c.what;
        EXPECT_FALSE(documentScriptRunning()) << c.what;
        backend().clearFaults();
    }
}

// Pages 2, 5 and 7 of eight can't be drawn: the other five are stored and
// readable, the three are issues that name them, and no document is made of
// a book with pages missing.
TEST_F(ImportRunTest, PagesTheRendererRefusesAreReportedTogetherAndTheOthersAreKept) {
    PDFIngestorOptions options;
    options.pageRenderer = [](const pdf::Document& document, int index) -> std::optional<pdf::Bitmap> {
        if (index == 1 || index == 4 || index == 6) return std::nullopt;
        return renderPageImage(document, index);
    };
    LocalProcessingProfile profile(2, 8ULL << 30, {});
    PDFIngestor ingest(api_, std::make_shared<ScriptedStructure>(), std::make_shared<ScriptedBibliography>(),
                       std::make_shared<ScriptedFigures>(), docling(), profile,
                       std::make_shared<LocalPageWebPEncoder>(DoclingRuntime(locations_)),
                       std::make_shared<EmptyPageLayout>(layoutCache_), nullptr, mainActor_, options);
    const auto outcome = importOnWorker(ingest, staged("fixtures/text-book-ja.pdf", "d.pdf"), {});
    ASSERT_EQ(outcome.issues.size(), 3u);
    EXPECT_FALSE(outcome.doclingDocumentAvailable);
    EXPECT_FALSE(outcome.pageLayout);
    const auto reports = requests("POST", "/books/" + outcome.bookId + "/processing/failures");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(reports[0].value("body", std::string("{}")))["issues"].size(), 3u);
    std::vector<std::string> targets;
    for (const auto& issue : outcome.issues) targets.push_back(issue.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"2 / 8 ページ", "5 / 8 ページ", "7 / 8 ページ"}));
    std::vector<std::int64_t> stored;
    for (const auto& page : api_->fetchPages(outcome.bookId)) stored.push_back(page.pageNumber);
    EXPECT_EQ(stored, (std::vector<std::int64_t>{1, 3, 4, 6, 8}));
    for (std::int64_t page : stored) {
        char name[16];
        std::snprintf(name, sizeof name, "%06lld", static_cast<long long>(page));
        EXPECT_TRUE(backend().object("books/" + outcome.bookId + "/pages/" + name + ".webp")) << page;
    }
    EXPECT_TRUE(requests("POST", "/documents/docling/base/uploads").empty());
    EXPECT_FALSE(documentScriptRunning());
}

} // namespace
} // namespace tomelet::testing
