/*
 * Puts books with their pages, documents, exports and figures on a server through the API client,
 * for tests that need stored content. processedDocument() converts a PDF and keeps the result
 * twice: in memory for this process, and on disk under the build directory for later ones, in a
 * folder named by a digest of the inputs. store() creates the book first, since the uploads need
 * its id, then sends the source, the page images and the document, and completes the book last.
 * Files made for an upload pass through a scratch folder that is removed with the StoredBooks
 * object.
 */
#include "stored_books.h"

#include "local/docling_runtime.h"
#include "local/local_docling_processor.h"
#include "local/local_processing_profile.h"
#include "model/book_structure_document.h"
#include "model/json_codec.h"
#include "model/page_layout_records.h"
#include "model/reader_page.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"
#include "platform/pdf/pdf_document.h"
#include "test_support.h"

#include <nlohmann/json.hpp>
#include <webp/encode.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tomelet::testing {

namespace fs = std::filesystem;

namespace {

// The document script and its package: a change to either makes new
// conversions.
std::string scriptDigest(const fs::path& script) {
    std::vector<fs::path> sources{script};
    const auto package = script.parent_path() / "tomelet_local";
    // With an error code a missing package folder counts as "no directory" instead of throwing,
    // and the digest covers the script alone.
    std::error_code ec;
    if (fs::is_directory(package, ec)) {
        for (const auto& entry : fs::recursive_directory_iterator(package)) {
            if (entry.is_regular_file() && entry.path().extension() == ".py") sources.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order: unsorted, the same files could give a different
    // digest on the next run.
    std::sort(sources.begin(), sources.end());
    std::string all;
    // The name goes in beside the content digest, so renaming a file counts as a change too. Only
    // the file name is used, so the folder the sources lie in doesn't matter.
    for (const auto& source : sources) all += source.filename().string() + "\n" + crypto::sha256HexOfFile(source) + "\n";
    return crypto::sha256Hex(all);
}

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// Longer side of the stored page images, in pixels: enough to look like a
// page, small enough to keep uploads quick.
constexpr double kPageImageSide = 320;

std::string encodeWebP(const pdf::Bitmap& bitmap) {
    std::uint8_t* output = nullptr;
    // The row stride is passed on its own because rows may be padded beyond four bytes per pixel.
    // The encoder returns 0 on failure; otherwise it allocates `output`, which is copied and then
    // released with WebPFree().
    const auto size = WebPEncodeRGBA(bitmap.pixels.data(), bitmap.width, bitmap.height,
                                     static_cast<int>(bitmap.bytesPerRow), 60, &output);
    if (size == 0 || !output) throw std::runtime_error("WebP encoding failed");
    std::string bytes(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return bytes;
}

} // namespace

// The paths, like those of bundle(), point into the shared store: whoever receives them must not
// move or delete the files, since later calls hand out the same ones.
LocalDoclingConversion ProcessedDocument::conversion() const {
    LocalDoclingConversion c;
    c.baseDocumentURL = baseDocument;
    c.metadataURL = conversionMetadata;
    return c;
}

LocalDoclingBundle ProcessedDocument::bundle() const {
    LocalDoclingBundle b;
    b.baseDocumentURL = baseDocument;
    b.enrichmentURL = enrichment;
    b.documentURL = document;
    b.pipeline = pipeline;
    b.analyticsRootURL = analyticsRoot;
    b.analyticsPagesURL = analyticsPages;
    b.schemaName = schemaName;
    b.schemaVersion = schemaVersion;
    return b;
}

std::map<std::int64_t, std::vector<OCRLine>> textLayerLines(const fs::path& pdf) {
    std::map<std::int64_t, std::vector<OCRLine>> pages;
    auto document = pdf::Document::open(pdf);
    for (int index = 0; index < document->pageCount(); ++index) {
        // The entry, keyed by the page number from 1, is made before the page is checked, so a
        // page without a usable crop box is still listed, with no lines.
        auto& lines = pages[index + 1];
        auto info = document->pageInfo(index);
        if (!info || info->cropBox.width <= 0 || info->cropBox.height <= 0) continue;
        const auto& crop = info->cropBox;
        // Words joined by a space belong to one line; a Japanese line is one word.
        std::optional<OCRLine> line;
        double left = 0, top = 0, right = 0, bottom = 0;
        auto finish = [&] {
            if (!line) return;
            // Word boxes count from the top of the page, lines from the bottom, so y is flipped.
            // On a page 800 high, a word at y 100 with height 20 has top 100 and bottom 120: y is
            // 1 - 120/800 = 0.85 and height 0.875 - 0.85 = 0.025. Each edge is clamped before the
            // subtraction, so a box that sticks out is cut at the page's edge, not shifted.
            line->x = clamp01(left / crop.width);
            line->width = clamp01(right / crop.width) - line->x;
            line->y = clamp01(1 - bottom / crop.height);
            line->height = clamp01(1 - top / crop.height) - line->y;
            line->confidence = 1;
            lines.push_back(std::move(*line));
            line.reset();
        };
        for (const auto& word : document->pageText(index)) {
            if (!line) {
                line = OCRLine{};
                // The first word decides the writing mode of the whole line.
                line->writingMode = word.vertical ? OCRWritingMode::vertical : OCRWritingMode::horizontal;
                left = word.box.x;
                top = word.box.y;
                right = word.box.x + word.box.width;
                bottom = word.box.y + word.box.height;
            } else {
                line->text += " ";
                left = std::min(left, word.box.x);
                top = std::min(top, word.box.y);
                right = std::max(right, word.box.x + word.box.width);
                bottom = std::max(bottom, word.box.y + word.box.height);
            }
            line->text += word.text;
            if (!word.spaceAfter) finish();
        }
        // The page's last word may still announce a space after it, which leaves its line open;
        // this closes it, and does nothing when no line is open.
        finish();
    }
    return pages;
}

// The lock is held through the conversion, so threads asking for the same document make it once,
// and requests for other documents wait as well. The returned reference stays valid: map entries
// don't move and none is removed. The memory key is path and title, so a PDF changed on disk while
// the process runs keeps its first result.
const ProcessedDocument& processedDocument(const fs::path& pdf, const std::string& title) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, ProcessedDocument> made;
    std::lock_guard lock(mutex);
    auto key = std::pair{fs::absolute(pdf).lexically_normal().string(), title};
    if (auto found = made.find(key); found != made.end()) return found->second;

    auto locations = DoclingRuntimeLocations::current();
    DoclingRuntime runtime(locations);
    // The PDF counts by content, not by path, so equal files under different paths share a folder.
    // A change to the content, the title or the scripts leads to a new folder, and the old one
    // stays.
    const auto digest = crypto::sha256Hex(crypto::sha256HexOfFile(pdf) + "\n" + title + "\n" +
                                          scriptDigest(runtime.scriptURL()));
    const fs::path store = fs::path(TOMELET_BUILD_DIR) / "tests" / "stored-books";
    const fs::path folder = store / digest;

    // Used for fresh and reused folders alike, so both give the same result. The file names must
    // match those copied into the work folder below.
    auto describe = [&](const fs::path& base) {
        ProcessedDocument p;
        p.baseDocument = base / "base.json";
        p.conversionMetadata = base / "metadata.json";
        p.enrichment = base / "enrichment.json";
        p.document = base / "document.json";
        p.analyticsRoot = base / "analytics-root.ndjson";
        p.analyticsPages = base / "analytics-pages.ndjson";
        auto bundle = nlohmann::json::parse(files::readFile(base / "bundle.json"));
        p.pipeline = bundle.at("pipeline").get<std::string>();
        p.schemaName = bundle.at("schemaName").get<std::string>();
        p.schemaVersion = bundle.at("schemaVersion").get<std::string>();
        return p;
    };

    // bundle.json is written last, so finding it means the other six files are there too.
    if (!fs::exists(folder / "bundle.json")) {
        // Made in a work folder of this process and renamed into place, so a
        // program running at the same time sees either nothing or all of it.
        const fs::path work = store / (digest + ".work-" + makeUUID());
        files::createDirectories(work / "tmp");
        // The conversion gets its support, cache and temporary folders inside the work folder, so
        // a single remove_all clears them after a failure. The script digest above was taken with
        // the unchanged locations.
        locations.supportBase = work / "support";
        locations.cacheBase = work / "cache";
        locations.temporaryBase = work / "tmp";
        LocalProcessingProfile profile(2, 8ULL << 30, {});
        profile.doclingThreads = 2;
        LocalDoclingProcessor processor(profile, DoclingRuntime(locations), [] { return "v1"; });
        try {
            auto conversion = processor.convert(pdf, title, {});
            const auto conversionObject = files::readFile(conversion.metadataURL);
            auto lines = textLayerLines(pdf);
            std::vector<AppleOCRPage> ocrPages;
            auto document = pdf::Document::open(pdf);
            // The text layer takes the place of recognised text. Page numbers count from 1 and
            // pageInfo() from 0, hence the subtraction; lines are joined by line breaks, with none
            // before the first.
            for (auto& [number, pageLines] : lines) {
                AppleOCRPage page;
                page.pageNumber = number;
                if (auto info = document->pageInfo(static_cast<int>(number - 1))) {
                    page.width = static_cast<std::int64_t>(info->cropBox.width);
                    page.height = static_cast<std::int64_t>(info->cropBox.height);
                }
                for (const auto& line : pageLines) page.text += (page.text.empty() ? "" : "\n") + line.text;
                page.lines = pageLines;
                ocrPages.push_back(std::move(page));
            }
            BookStructureDocument structure;
            structure.schemaVersion = BookStructureDocument::kSchemaVersion;
            structure.title = title;
            structure.language = "ja";
            structure.pageCount = document->pageCount();
            auto enrichment =
                processor.makeEnrichmentDocument(conversionObject, structure, {}, ocrPages, DoclingPageLayoutRun::empty());
            auto bundle = processor.materialize(conversion.baseDocumentURL, enrichment, conversionObject,
                                                {conversion.temporaryDirectory});
            // Copied before the bundle's temporary directories are removed, as the originals may
            // lie in them.
            fs::copy_file(conversion.baseDocumentURL, work / "base.json");
            fs::copy_file(conversion.metadataURL, work / "metadata.json");
            fs::copy_file(bundle.enrichmentURL, work / "enrichment.json");
            fs::copy_file(bundle.documentURL, work / "document.json");
            fs::copy_file(bundle.analyticsRootURL, work / "analytics-root.ndjson");
            fs::copy_file(bundle.analyticsPagesURL, work / "analytics-pages.ndjson");
            bundle.removeTemporaryDirectories();
            // The working folders go before the rename, so the stored folder holds just the copies
            // and bundle.json.
            fs::remove_all(work / "tmp");
            fs::remove_all(work / "support");
            fs::remove_all(work / "cache");
            files::writeFileAtomically(work / "bundle.json",
                                       nlohmann::json{{"pipeline", bundle.pipeline},
                                                      {"schemaName", bundle.schemaName},
                                                      {"schemaVersion", bundle.schemaVersion}}
                                           .dump());
        } catch (...) {
            // The error code keeps a failed cleanup from replacing the exception that is rethrown.
            std::error_code ec;
            fs::remove_all(work, ec);
            throw;
        }
        std::error_code ec;
        fs::rename(work, folder, ec);
        if (ec) fs::remove_all(work, ec);  // another program put its copy in place first
    }
    // Entered only once the folder can be read: a failed conversion leaves no entry, and the next
    // call tries again.
    return made.emplace(key, describe(folder)).first->second;
}

fs::path StoredBookSpec::defaultSource() { return testDataPath("fixtures/text-book-ja.pdf"); }

StoredBooks::StoredBooks(std::string baseURL)
    : api_(std::move(baseURL), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}),
      scratch_(fs::temp_directory_path() / ("tomelet-stored-books-" + makeUUID())) {
    files::createDirectories(scratch_, fs::perms(0700));
}

// A destructor must not throw, so a failed removal is ignored.
StoredBooks::~StoredBooks() {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
}

// The UUID in front keeps files of the same name apart, and the extension stays at the end.
// Callers remove the file after the upload; when an upload throws, it stays until the destructor
// clears the folder.
fs::path StoredBooks::writeTemporary(const std::string& name, const std::string& bytes) {
    auto path = scratch_ / (makeUUID() + "-" + name);
    files::writeFileAtomically(path, bytes, fs::perms(0600));
    return path;
}

StoredBook StoredBooks::store(const StoredBookSpec& spec) {
    StoredBook book;
    book.title = spec.title;
    const bool hasSource = !spec.sourcePDF.empty();
    // The name given wins, then the PDF's own file name, then the title with ".pdf" for a book
    // without a source.
    const std::string sourceName = !spec.sourceName.empty() ? spec.sourceName
                                   : hasSource              ? spec.sourcePDF.filename().string()
                                                            : spec.title + ".pdf";
    book.id = api_.createBook(spec.title, sourceName);

    if (hasSource) {
        api_.uploadSource(book.id, spec.sourcePDF, sourceName);
        auto document = pdf::Document::open(spec.sourcePDF);
        book.pageCount = document->pageCount();
        if (spec.uploadPages) {
            auto lines = textLayerLines(spec.sourcePDF);
            // Lines from the spec replace all of a page's text layer lines; an empty list makes a
            // page without text.
            for (const auto& [number, given] : spec.pageLines) lines[number] = given;
            std::vector<PageImageArtifact> images;
            std::vector<ReaderPage> pages;
            for (int index = 0; index < document->pageCount(); ++index) {
                auto info = document->pageInfo(index);
                if (!info) continue;
                const double longer = std::max(info->cropBox.width, info->cropBox.height);
                // The scale brings the longer side to 320 pixels: a page of 595 by 842 gets
                // 320/842 = 0.38 and comes out about 226 by 320.
                auto bitmap = document->renderPage(index, kPageImageSide / longer, pdf::BitmapFormat::rgba8, 1'000'000);
                if (!bitmap) throw std::runtime_error("page " + std::to_string(index + 1) + " could not be rendered");
                char name[32];
                // Index 6 becomes "000007.webp". The same name goes into the page's object path
                // below.
                std::snprintf(name, sizeof name, "%06d.webp", index + 1);
                images.push_back({index + 1, bitmap->width, bitmap->height, writeTemporary(name, encodeWebP(*bitmap))});
                ReaderPage page;
                page.id = index + 1;
                page.bookId = book.id;
                page.pageNumber = index + 1;
                // The size is that of the image in pixels, not of the PDF page. The lines fit
                // either, as their boxes are page fractions.
                page.width = bitmap->width;
                page.height = bitmap->height;
                page.imageObject = "books/" + book.id + "/pages/" + name;
                page.ocr.lines = lines[index + 1];
                page.ocr.engine = "tesseract";
                for (const auto& line : page.ocr.lines) page.text += (page.text.empty() ? "" : "\n") + line.text;
                pages.push_back(std::move(page));
            }
            PageAnalysis analysis;
            // Only labels: nothing is recognised or embedded here, and the lines come from the
            // text layer or the spec.
            analysis.ocrEngine = "tesseract";
            analysis.embeddingModel = "hash-ngram";
            analysis.embeddingDimension = 4;
            api_.uploadPages(book.id, images, pages, analysis);
            for (const auto& image : images) fs::remove(image.fileURL);
        }
    }

    // A given document file wins over a conversion, and a conversion needs a source. With neither,
    // the book has no document and `documentData` stays as it was made.
    if (spec.documentFile) {
        book.document = publishDocument(book.id, files::readFile(*spec.documentFile));
    } else if (spec.process && hasSource) {
        const auto& processed = processedDocument(spec.sourcePDF, spec.title);
        api_.uploadDoclingBase(book.id, processed.conversion());
        api_.uploadDoclingBundle(book.id, processed.bundle(), std::nullopt);
        // Fetched after both uploads, so the manifest is the server's own account of what it
        // stored.
        book.document = api_.fetchDoclingManifest(book.id, APIClient::kRequestTimeout);
    }
    if (book.document) {
        // Holds the bytes the server hands back, not those of the local file, so tests can compare
        // against what a reader receives.
        auto file = api_.downloadDoclingArtifact(book.id, DoclingArtifactKind::document);
        book.documentData = files::readFile(file);
        fs::remove(file);
    }
    if (spec.complete) api_.complete(book.id, book.pageCount);
    return book;
}

// Publishes without any conversion: the given text serves as both base and final document, and the
// other files hold the least that parses.
BookDocumentManifest StoredBooks::publishDocument(const std::string& bookId, const std::string& document) {
    LocalDoclingBundle b;
    b.baseDocumentURL = writeTemporary("base.json", document);
    b.enrichmentURL = writeTemporary("enrichment.json", "{}");
    b.documentURL = writeTemporary("document.json", document);
    b.analyticsRootURL = writeTemporary("analytics-root.ndjson", "{}\n");
    b.analyticsPagesURL = writeTemporary("analytics-pages.ndjson", "{}\n");
    b.pipeline = "{}";
    b.schemaName = "DoclingDocument";
    b.schemaVersion = "1.7.0";
    try {
        auto parsed = nlohmann::json::parse(document);
        // The document's own version replaces the default if it is a string. A numeric version, a
        // missing one or JSON that isn't an object keeps "1.7.0".
        if (parsed.is_object() && parsed.contains("version") && parsed["version"].is_string())
            b.schemaVersion = parsed["version"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
        // Not JSON: stored as given, for tests of what readers do with it.
    }
    api_.uploadDoclingBundle(bookId, b, std::nullopt);
    for (const auto& file : {b.baseDocumentURL, b.enrichmentURL, b.documentURL, b.analyticsRootURL, b.analyticsPagesURL})
        fs::remove(file);
    return api_.fetchDoclingManifest(bookId, APIClient::kRequestTimeout);
}

BookExportManifest StoredBooks::publishExport(const std::string& bookId, BookExportFormat format,
                                              const std::string& bytes, const std::string& sourceDocumentSha256) {
    // The source digest goes out as given, so a test can publish an export that belongs to another
    // document.
    BookExportArtifact artifact{format, writeTemporary("export." + fileExtension(format), bytes), sourceDocumentSha256,
                                R"({"generator":"stored-books"})"};
    auto manifest = api_.uploadExport(bookId, artifact);
    fs::remove(artifact.fileURL);
    return manifest;
}

BookFigureRecord StoredBooks::storeFigure(const std::string& bookId, BookFigureUpsert figure,
                                          const std::optional<std::string>& image) {
    if (image) {
        FigureImageArtifact artifact{figure.id, writeTemporary("figure.webp", *image), 0, 0};
        // The image goes up before the record, because the record needs the reference the server
        // returns for it. References are matched by figure id; if none matches, the record is
        // built without one.
        auto references = api_.uploadFigureImages(bookId, {artifact});
        fs::remove(artifact.fileURL);
        std::optional<FigureImageReference> reference;
        for (const auto& r : references)
            if (r.id == figure.id) reference = r;
        figure = BookFigureUpsert::fromRecord(figure, reference);
    }
    std::optional<std::string> expected;
    try {
        // Read just before the update, so the digest sent along is that of the document published
        // at that moment.
        expected = api_.fetchDoclingManifest(bookId, APIClient::kRequestTimeout).documentSha256;
    } catch (const std::exception&) {
        // No document yet: the record is checked against nothing.
    }
    return api_.updateFigure(bookId, figure, image.has_value(), expected);
}

// Each call makes a new cache object on `root`, so a test can call this twice to open the same
// folder afresh.
CachedDoclingDocument StoredBooks::cacheDocument(const fs::path& root, const std::string& bookId) {
    DoclingDocumentCache cache(root);
    return cache.doclingDocument(bookId, api_);
}

} // namespace tomelet::testing
