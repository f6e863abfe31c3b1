/*
 * Lets ingestion run over a stored book without changing it: fetches and downloads are forwarded
 * to base_, while the modifying calls other than createBook add their name to writes_, some with
 * the values they were given. The Docling bundle and the figure images are also written as files
 * under output_. One mutex guards writes_ and the file work of these uploads, so concurrent calls
 * take turns. Reads never reflect recorded writes: a fetch after an upload still returns what
 * base_ holds.
 */
#include "diagnostics/dry_run_ingestion_api.h"

#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/crypto/digest.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSafeIdCharacters = 60;

// The files hold the reader's book: the folders made for them are private.
constexpr auto kPrivateFolder = fs::perms(0700);

// Letters and numbers of any script stay (so Japanese names read as they
// are), "-" stays, anything else becomes "_"; a character counts by its
// first code point, as combining marks belong to the letter before them.
std::string safeIdentifier(const std::string& id) {
    // For example "fig/3-図" becomes "fig_3-図". Different ids can give the same text ("a/b" and "a
    // b" both give "a_b"), so the caller needs its number prefix to keep file names apart.
    std::string out;
    std::size_t count = 0;
    for (const auto& grapheme : text::graphemes(id)) {
        // The limit counts graphemes, not bytes, so no character is cut in half, but 60 Japanese
        // characters take far more than 60 bytes.
        if (count == kSafeIdCharacters) break;
        ++count;
        auto scalars = text::toUTF32(grapheme);
        const auto first = scalars.empty() ? U'\0' : scalars.front();
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(first));
        if (grapheme == "-" || (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            out += grapheme;
        } else {
            out += '_';
        }
    }
    return out;
}

std::string extensionOf(const fs::path& file) {
    auto extension = file.extension().string();
    // Drops the leading dot, as the caller adds its own; substr(1) on an empty string would throw,
    // hence the check.
    return extension.empty() ? std::string() : extension.substr(1);
}

// Replaces `to` with a copy of `from` in one step: a copy that fails midway
// (a full disk) leaves the earlier file whole, never a truncated one.
void replaceWithCopy(const fs::path& from, const fs::path& to) {
    // The source is read whole into memory before the target is touched, so a failed read leaves
    // the target as it was.
    files::writeFileAtomically(to, files::readFile(from), fs::perms(0600));
}

// The pipeline record's "enrichment" value; an empty object when the record
// is not a JSON object with that key (a damaged record is no failure here).
json::Json materialization(const std::string& pipeline) {
    try {
        auto record = json::parse(pipeline);
        if (record.is_object()) {
            // The value is returned whatever its type: {"enrichment":null} gives null, not an
            // empty object.
            if (auto it = record.find("enrichment"); it != record.end()) return *it;
        }
    } catch (const Error&) {
    }
    return json::Json::object();
}

} // namespace

DryRunIngestionAPI::DryRunIngestionAPI(std::shared_ptr<IngestionAPI> base, fs::path output)
    : base_(std::move(base)), output_(std::move(output)) {}

DryRunIngestionAPI::Writes DryRunIngestionAPI::writes() const {
    // The copy is made before the lock is released, so it never shows a half-recorded call; it may
    // wait for a running bundle or figure copy.
    std::lock_guard lock(mutex_);
    return writes_;
}

DryRunIngestionAPI::CopiedFigureImages DryRunIngestionAPI::copyFigureImages(
    const std::vector<FigureImageArtifact>& images, const fs::path& outputFolder) {
    // Takes no lock and records nothing, being static; uploadFigureImages calls it with the mutex
    // held. The folder is made even for an empty list.
    const auto folder = outputFolder / "figures";
    files::createDirectories(folder, kPrivateFolder);
    CopiedFigureImages copied;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& image = images[i];
        char number[32];
        // Index 0 gives "0001-"; four digits are a minimum, so the 10000th image gets "10000-"
        // uncut.
        std::snprintf(number, sizeof number, "%04zu-", i + 1);
        const auto name = number + safeIdentifier(image.id) + "." + extensionOf(image.fileURL);
        replaceWithCopy(image.fileURL, folder / name);
        // Hashes the copy rather than the source, so the digest describes the file the reference
        // names.
        const auto digest = crypto::sha256HexOfFile(folder / name);
        // With a repeated id the map keeps the last name, while references still gets one entry
        // per image.
        copied.fileNames[image.id] = name;
        copied.references.push_back({image.id, "dry-run/figures/" + name, digest, image.width, image.height});
    }
    return copied;
}

std::string DryRunIngestionAPI::createBook(const std::string&, const std::string&, std::stop_token) {
    // Throws before recording anything, so this attempt does not show up in skippedCalls.
    throw TomeletError::invalidResponse();
}

Book DryRunIngestionAPI::fetchBook(const std::string& bookId, std::stop_token stop) {
    return base_->fetchBook(bookId, stop);
}

Book DryRunIngestionAPI::updateBookMetadata(const std::string& bookId, const BookMetadataUpdate& update,
                                            std::stop_token stop) {
    {
        // The inner scope ends the lock before base_ is called, so a slow backend doesn't hold up
        // other recording calls.
        std::lock_guard lock(mutex_);
        writes_.skippedCalls.push_back("updateBookMetadata");
        writes_.metadataUpdate = update;
    }
    return base_->fetchBook(bookId, stop);
}

std::vector<ReaderPage> DryRunIngestionAPI::fetchPages(const std::string& bookId, std::stop_token stop) {
    return base_->fetchPages(bookId, stop);
}

void DryRunIngestionAPI::uploadSource(const std::string&, const fs::path&, const std::string&, std::stop_token) {
    std::lock_guard lock(mutex_);
    writes_.skippedCalls.push_back("uploadSource");
}

std::vector<BookFigureRecord> DryRunIngestionAPI::fetchFigures(const std::string& bookId, std::stop_token stop) {
    return base_->fetchFigures(bookId, stop);
}

void DryRunIngestionAPI::uploadDoclingBase(const std::string&, const LocalDoclingConversion&, std::stop_token) {
    std::lock_guard lock(mutex_);
    writes_.skippedCalls.push_back("uploadDoclingBase");
}

void DryRunIngestionAPI::uploadDoclingBundle(const std::string&, const LocalDoclingBundle& bundle, std::stop_token) {
    std::lock_guard lock(mutex_);
    // Recorded before the file work, so a bundle that fails midway is still listed as called, and
    // files already written stay.
    writes_.skippedCalls.push_back("uploadDoclingBundle");
    files::createDirectories(output_, kPrivateFolder);
    replaceWithCopy(bundle.baseDocumentURL, output_ / "base.json");
    replaceWithCopy(bundle.enrichmentURL, output_ / "enrichment.json");
    replaceWithCopy(bundle.documentURL, output_ / "document.json");
    files::writeFileAtomically(output_ / "pipeline.json", bundle.pipeline, fs::perms(0600));
    files::writeFileAtomically(output_ / "materialization.json",
                               json::write(materialization(bundle.pipeline), {.pretty = true, .escapeSlashes = true}),
                               fs::perms(0600));
    // Set last: an exception from any step above leaves it untouched.
    writes_.bundleWritten = true;
}

fs::path DryRunIngestionAPI::loadSourcePDF(const std::string& bookId, std::stop_token stop) {
    return base_->loadSourcePDF(bookId, stop);
}

void DryRunIngestionAPI::uploadPages(const std::string&, const std::vector<PageImageArtifact>& images,
                                     const std::vector<ReaderPage>&, const PageAnalysis&, std::stop_token,
                                     const PageCharacterBoxes*) {
    std::lock_guard lock(mutex_);
    writes_.skippedCalls.push_back("uploadPages");
    // Replaced, not summed: uploads of 3 and then 2 images leave 2.
    writes_.pageImages = static_cast<std::int64_t>(images.size());
}

void DryRunIngestionAPI::updateReadingLayout(const std::string&, std::optional<BookBindingDirection> bindingDirection,
                                             std::optional<BookPrimaryWritingMode> primaryWritingMode,
                                             std::stop_token) {
    std::lock_guard lock(mutex_);
    writes_.skippedCalls.push_back("updateReadingLayout");
    // A side left out would leave the stored value as it is, so it has no entry.
    std::map<std::string, std::string> layout;
    if (bindingDirection) layout["bindingDirection"] = std::string(json::rawValue(*bindingDirection));
    if (primaryWritingMode) layout["primaryWritingMode"] = std::string(json::rawValue(*primaryWritingMode));
    // Replaces the earlier map whole: a call with only a direction, then one with only a writing
    // mode, leaves just the writing mode.
    writes_.readingLayout = std::move(layout);
}

std::vector<FigureImageReference> DryRunIngestionAPI::uploadFigureImages(const std::string&,
                                                                         const std::vector<FigureImageArtifact>& images,
                                                                         std::stop_token) {
    std::lock_guard lock(mutex_);
    writes_.skippedCalls.push_back("uploadFigureImages");
    auto copied = copyFigureImages(images, output_);
    // Merged only after all copies succeeded; entries of earlier calls stay unless the same id
    // comes again.
    for (auto& [id, name] : copied.fileNames) writes_.figureImages[id] = std::move(name);
    // The explicit move is needed because a member of a local variable would otherwise be copied
    // on return.
    return std::move(copied.references);
}

void DryRunIngestionAPI::complete(const std::string&, std::int64_t pageCount, std::stop_token) {
    std::lock_guard lock(mutex_);
    writes_.skippedCalls.push_back("complete");
    writes_.completedPageCount = pageCount;
}

void DryRunIngestionAPI::reportProcessingFailures(const std::string&, const std::vector<ProcessingIssue>& issues,
                                                  std::stop_token) {
    std::lock_guard lock(mutex_);
    writes_.skippedCalls.push_back("reportProcessingFailures");
    // The latest list replaces the one before, so an empty list clears it.
    writes_.reportedIssues = issues;
}

void DryRunIngestionAPI::beginProcessingRetry(const std::string&, std::stop_token) {
    std::lock_guard lock(mutex_);
    writes_.skippedCalls.push_back("beginProcessingRetry");
}

void DryRunIngestionAPI::resolveProcessingStage(const std::string&, const std::string&, std::stop_token) {
    std::lock_guard lock(mutex_);
    // The stage name is not kept, and issues already in reportedIssues stay.
    writes_.skippedCalls.push_back("resolveProcessingStage");
}

void DryRunIngestionAPI::deleteBook(const std::string&, std::stop_token) {
    std::lock_guard lock(mutex_);
    // Files already in the output folder and the earlier records remain.
    writes_.skippedCalls.push_back("deleteBook");
}

fs::path DryRunIngestionAPI::downloadDoclingArtifact(const std::string& bookId, DoclingArtifactKind artifact,
                                                     std::stop_token stop) {
    // Returns the stored book's artifact, not the files uploadDoclingBundle wrote to the output
    // folder.
    return base_->downloadDoclingArtifact(bookId, artifact, stop);
}

} // namespace tomelet
