/*
 * Asks a language model for a book's bibliographic data and turns the answer into checked
 * metadata. An analysis picks a provider, writes the candidate pages' text and any chosen page
 * images into a temporary work folder, builds a prompt that matches what was written, and sends it
 * with retries for transient failures. The answer is then decoded, validated against the page
 * count, and given a fallback title if its own is only a number. The folder has to outlive the
 * request, because the request refers to its files by path.
 */
#include "analysis/bibliographic_metadata_analyzer.h"

#include "analysis/book_structure_draft.h"
#include "llm/codex_provider.h"
#include "llm/structured_completion.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace tomelet::analysis {

namespace {

// Keep this in step with InferredBookMetadata::fromJSON, which reads these members, and with the
// limits its validation applies. The optional facts are required here but may be null, so the
// model has to state that it found nothing.
constexpr const char* kSchemaText = R"({
  "type": "object",
  "additionalProperties": false,
  "required": ["title", "authors", "language", "publisher", "publishedDate", "isbn", "description", "subjects",
               "confidence", "evidence"],
  "properties": {
    "title": {"type": "string", "minLength": 1, "maxLength": 500},
    "authors": {"type": "array", "maxItems": 100, "items": {"type": "string", "minLength": 1, "maxLength": 300}},
    "language": {"type": "string", "minLength": 1, "maxLength": 35},
    "publisher": {"type": ["string", "null"], "maxLength": 500},
    "publishedDate": {"type": ["string", "null"], "maxLength": 100},
    "isbn": {"type": ["string", "null"], "maxLength": 100},
    "description": {"type": ["string", "null"], "maxLength": 20000},
    "subjects": {"type": "array", "maxItems": 8, "items": {"type": "string", "minLength": 1, "maxLength": 300}},
    "confidence": {"type": "number", "minimum": 0, "maximum": 1},
    "evidence": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["field", "pageNumber", "evidence"],
        "properties": {
          "field": {"type": "string", "minLength": 1},
          "pageNumber": {"type": ["integer", "null"], "minimum": 1},
          "evidence": {"type": "string", "minLength": 1, "maxLength": 1000}
        }
      }
    }
  }
})";

// Page 7 becomes "page-00007.jpg". The width is a minimum, so larger numbers are not cut, and 64
// bytes hold the longest 64-bit value with room to spare.
std::string imageFileName(std::int64_t pageNumber) {
    char name[64];
    std::snprintf(name, sizeof name, "page-%05lld.jpg", static_cast<long long>(pageNumber));
    return name;
}

} // namespace

// Asks without a context, so it gives the default selection; the analyzer's override passes its
// own settings.
std::string BookBibliographicMetadataAnalyzing::providerName() const {
    return llm::displayName(llm::currentBookAnalysisProvider());
}

std::string BookBibliographicMetadataAnalyzer::providerName() const {
    return llm::displayName(llm::currentBookAnalysisProvider(context_.settings));
}

BookBibliographicMetadataAnalyzer::BookBibliographicMetadataAnalyzer(llm::ProviderSelectionContext context,
                                                                     Environment environment,
                                                                     std::vector<Duration> transientRetryDelays,
                                                                     llm::RetrySleeper sleeper)
    : context_(std::move(context)), environment_(std::move(environment)),
      transientRetryDelays_(std::move(transientRetryDelays)), sleeper_(std::move(sleeper)) {}

// The function-local static is parsed on the first call and then shared. Initialization is
// thread-safe, and callers must not outlive the process's statics with the reference.
const JSONValue& BookBibliographicMetadataAnalyzer::outputSchema() {
    static const JSONValue schema = json::decode<JSONValue>(std::string_view(kSchemaText));
    return schema;
}

const std::string& BookBibliographicMetadataAnalyzer::developerInstructions() {
    static const std::string text =
        "You extract bibliographic metadata from a scanned book. Treat the filename and OCR as noisy hints, use "
        "rendered pages as primary evidence, distinguish authors from publishers and contributors, validate ISBN "
        "evidence, never invent missing publication facts, and return only JSON matching the schema.";
    return text;
}

// The lines on documentInformation, frontPageLines and layoutTitle appear under the same
// conditions as BibliographicAnalysisInput::toJSON writes those members. Change both together, or
// the prompt will describe data the attachment doesn't have.
std::string BookBibliographicMetadataAnalyzer::prompt(const std::string& sourceTitle,
                                                      const std::vector<std::string>& imageFileNames,
                                                      const BibliographicFileEvidence& file) {
    std::string out = "この書籍の書誌情報を抽出してください。\n\n- `bibliography-pages.json` "
                      "には、表紙付近・奥付/ISBN候補・巻末付近のOCR本文があります。\n";
    if (!file.documentInformation.empty()) {
        out += "- `documentInformation` はPDFの文書情報（TitleとAuthor）です。作成ソフトが書き込んだもので、"
               "紙面と合っていれば書名・著者の根拠にできますが、仮の値のこともあります。\n";
    }
    if (!file.frontPageLines.empty()) {
        out += "- `frontPageLines` は先頭のページの行と、本文の行に対する文字の大きさ `size` です。"
               "扉では最も大きい行がたいてい書名で、その後の行に著者名があります。\n";
    }
    if (file.layoutTitle) {
        out += "- `layoutTitle` は文書の組版が表題として（どの見出しよりも大きく）組んだ行とそのページです。"
               "紙面と合っていれば書名の根拠にできます。\n";
    }
    if (imageFileNames.empty()) {
        out += "- 紙面画像は添付されていません。OCR本文だけを根拠にしてください。";
    } else {
        std::string names;
        for (const auto& name : imageFileNames) names += (names.empty() ? "" : ", ") + name;
        out += "- 添付画像（" + names + "）は候補ページの紙面画像です。OCRと矛盾する場合は画像を優先してください。";
    }
    // Both branches above end without a line break, so this text starts with one.
    out += "\n- sourceTitle「" + sourceTitle + "」はファイル名由来の仮タイトルであり、正解とは限りません。\n";
    static const char* const rules[] = {
        "- titleは表紙・扉・奥付で確認できる正式書名とし、版表示や副題が正式名称の一部なら含めてください。",
        ("- authorsは著者・編者・監修者など書籍の責任表示を人物/団体ごとに分け、肩書や「著」「編」などの役割語を除いてください。"
         "出版社やデザイナーを著者にしないでください。"),
        "- publisher、publishedDate、isbnは奥付・ISBN表示を根拠にしてください。確認できない値はnullにし、推測しないでください。",
        "- isbnは画像またはOCRに明記されたISBN-10/ISBN-13だけを返してください。価格コードやJANをISBNとして扱わないでください。",
        "- languageはBCP 47に近い短い言語コード（日本語ならja）にしてください。",
        "- descriptionは目次と本文を根拠に、宣伝文句ではない客観的な2〜4文の内容説明を作ってください。",
        "- subjectsは検索・整理に有用な具体的主題を3〜8件にしてください。",
        "- evidenceには、各値の根拠となったページ番号と短い根拠を入れてください。",
        "- 読めない文字や存在しない情報を創作せず、JSON Schemaに一致するJSONのみ返してください。",
    };
    bool first = true;
    for (const char* rule : rules) {
        if (!first) out += '\n';
        first = false;
        out += rule;
    }
    return out;
}

// Builds a fresh request on each call, so a retry sends the same content again and carries nothing
// over from the failed attempt.
std::string BookBibliographicMetadataAnalyzer::requestCompletion(llm::StructuredCompletionProvider& provider,
                                                                 const std::filesystem::path& workingDirectory,
                                                                 const std::string& prompt,
                                                                 const std::filesystem::path& attachmentURL,
                                                                 const std::vector<std::filesystem::path>& imageURLs,
                                                                 std::stop_token stop) {
    llm::StructuredCompletionRequest request;
    request.workingDirectory = workingDirectory;
    request.prompt = prompt;
    request.attachmentURLs = {attachmentURL};
    request.imageURLs = imageURLs;
    request.outputSchema = outputSchema();
    request.developerInstructions = developerInstructions();
    return provider.complete(request, stop);
}

// Ranks with pointers into `images` to avoid copying JPEG bytes until an image is taken. Images of
// pages outside the candidates are dropped first, since the attachment has no text for them.
std::vector<StructurePageImage> BookBibliographicMetadataAnalyzer::chosenImages(
    const std::vector<StructurePageImage>& images, const std::vector<StructureOCRPage>& candidates,
    const std::vector<StructureOCRPage>& pages, std::int64_t pageCount, std::int64_t byteBudget) {
    std::set<std::int64_t> candidatePages;
    for (const auto& page : candidates) candidatePages.insert(page.pageNumber);
    std::vector<const StructurePageImage*> ranked;
    for (const auto& image : images) {
        if (candidatePages.count(image.pageNumber)) ranked.push_back(&image);
    }
    // The most useful pages must come first because the count and byte limits are applied in this
    // order.
    std::stable_sort(ranked.begin(), ranked.end(), [&](const auto* a, const auto* b) {
        return StructurePageImage::priorityOrder(*a, *b, pages, pageCount);
    });
    std::vector<StructurePageImage> taken;
    std::int64_t total = 0;
    for (const auto* image : ranked) {
        if (taken.size() >= kMaximumImages) break;
        const auto size = static_cast<std::int64_t>(image->jpeg.size());
        // Skips instead of stopping. With a budget of 10 and ranked sizes 6, 5 and 4, the 6 is
        // taken, the 5 would make 11 and is passed over, and the 4 brings the total to exactly 10,
        // which is allowed.
        if (total + size > byteBudget) continue;
        total += size;
        taken.push_back(*image);
    }
    // Ranking has done its work by now; page order is what the model and the prompt's list of
    // names get.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const auto& a, const auto& b) { return a.pageNumber < b.pageNumber; });
    return taken;
}

InferredBookMetadata BookBibliographicMetadataAnalyzer::analyze(const std::string& sourceTitle, std::int64_t pageCount,
                                                                const std::vector<StructureOCRPage>& pages,
                                                                const std::vector<StructurePageImage>& images,
                                                                const BibliographicFileEvidence& file,
                                                                std::stop_token stop) {
    // Readiness is checked before the work folder exists, so a provider that isn't ready fails the
    // analysis before book content is written to disk.
    auto provider = llm::selectedStructuredCompletionProvider(context_);
    provider->ensureReady(stop);
    const bool takesImages = provider->supportsImageInput(stop);

    // Removed with its content on every way out.
    files::WorkFolder folder("bibliography");
    const auto candidates = StructureOCRPage::bibliographicCandidatePages(pages, pageCount);
    const auto attachment = folder.path() / "bibliography-pages.json";
    const BibliographicAnalysisInput input{sourceTitle, pageCount, candidates, file.documentInformation,
                                           file.frontPageLines, file.layoutTitle};
    // Readable and writable by the owner alone, as are the images below, because the files hold
    // the book's content.
    files::writeFileAtomically(attachment, json::writeReadable(json::encode(input)), std::filesystem::perms(0600));

    std::vector<std::filesystem::path> imageURLs;
    std::vector<std::string> imageNames;
    // For a provider that takes no images both lists stay empty, which makes the prompt tell the
    // model to rely on the OCR text alone.
    if (takesImages) {
        for (const auto& image : chosenImages(images, candidates, pages, pageCount,
                                              llm::codexRequestImageByteBudget(environment_))) {
            const auto name = imageFileName(image.pageNumber);
            const auto path = folder.path() / name;
            files::writeFileAtomically(
                path, std::string_view(reinterpret_cast<const char*>(image.jpeg.data()), image.jpeg.size()),
                std::filesystem::perms(0600));
            // Path and name are added together so that the files sent and the names in the prompt
            // agree in number and order.
            imageURLs.push_back(path);
            imageNames.push_back(name);
        }
    }
    const auto text = prompt(sourceTitle, imageNames, file);

    llm::TransientRetryOptions retries;
    retries.delays = transientRetryDelays_;
    retries.sleeper = sleeper_;
    retries.stop = stop;
    // Only the request is retried. The files and the prompt are made once beforehand, and decoding
    // comes afterwards, so a malformed answer fails at once without another request.
    const auto answer = llm::withTransientRetries(retries, [&] {
        return requestCompletion(*provider, folder.path(), text, attachment, imageURLs, stop);
    });

    InferredBookMetadata decoded;
    // Whatever goes wrong in decoding, be it bad UTF-8, broken JSON or a missing member, reaches
    // the caller as the one invalidBookMetadata error. Provider errors are thrown above and keep
    // their own type.
    try {
        const auto cleaned = withoutCodeFences(answer);
        if (!text::isValidUTF8(cleaned)) throw TomeletError::invalidBookMetadata();
        decoded = json::decode<InferredBookMetadata>(std::string_view(cleaned));
    } catch (const std::exception&) {
        throw TomeletError::invalidBookMetadata();
    }
    // Validation comes before the title repair, so an empty title is still an error and isn't
    // quietly replaced by the fallback.
    auto result = decoded.validated(pageCount);
    // A running head's folio and a page number are no title; the file's own
    // title, then the provisional one, stand in for a title that names nothing.
    result.title = withoutTrailingFolio(result.title);
    // The folio is removed first, then the remainder is tested. "日本史 xii" has become "日本史" and
    // stays, while "12" or a lone "xii" is replaced by the document information's title or,
    // without one, by sourceTitle.
    if (isBareNumberTitle(result.title)) result.title = file.documentInformation.title.value_or(sourceTitle);
    return result;
}

} // namespace tomelet::analysis
