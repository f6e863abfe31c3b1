#include "analysis/book_structure_evidence.h"

#include "model/json_writer.h"
#include "model/reader_page_labels.h"
#include "pagelayout/docling_page_layout_input_builder.h"
#include "platform/core/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace tomelet::analysis {

namespace {

constexpr std::size_t kMaximumHeadingCharacters = 160;
constexpr std::size_t kMaximumContentsCharacters = 6000;
constexpr std::size_t kMaximumContentsPages = 24;
constexpr std::int64_t kSmallBookSearchPages = 40;
constexpr std::int64_t kLargeBookPages = 160;
constexpr std::int64_t kPagesAfterLastMarker = 3;
constexpr std::size_t kMinimumNumberedLines = 6;

bool isRunningHeadOrFooter(const std::string& label) { return label == "page_header" || label == "page_footer"; }

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Trims white space at both ends but leaves line breaks where they stand.
std::u32string trimmedSpaces(std::u32string_view text) {
    auto isSpace = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) && !isLineBreak(c); };
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return std::u32string(text.substr(b, e - b));
}

// A contents line: it ends in ASCII digits once leader dots and spaces are
// trimmed from both ends.
bool endsInPageNumber(std::u32string_view line) {
    auto isLeader = [](char32_t c) { return c == U'.' || c == U'・' || c == U'…' || c == U'‥' || c == U' '; };
    std::size_t b = 0, e = line.size();
    while (b < e && isLeader(line[b])) ++b;
    while (e > b && isLeader(line[e - 1])) --e;
    return e > b && line[e - 1] >= U'0' && line[e - 1] <= U'9';
}

bool hasContentsMarker(const std::string& text) {
    const auto folded = text::lowercased(text::nfkc(text));
    return folded.find("目次") != std::string::npos || folded.find("もくじ") != std::string::npos ||
           folded.find("contents") != std::string::npos;
}

bool looksNumbered(const AppleOCRPage& page) {
    std::size_t lines = 0, numbered = 0;
    for (const auto& line : page.lines) {
        const auto normalized = trimmedSpaces(text::toUTF32(text::nfkc(line.text)));
        if (normalized.empty()) continue;
        ++lines;
        if (endsInPageNumber(normalized)) ++numbered;
    }
    // At least 0.35 of the lines, in whole numbers so 7 of 20 counts.
    return numbered >= kMinimumNumberedLines && numbered * 100 >= lines * 35;
}

std::vector<std::int64_t> contentsCandidatePages(const std::map<std::int64_t, const AppleOCRPage*>& ocrByPage,
                                                 std::int64_t pageCount) {
    const auto searchLimit = pageCount < kLargeBookPages ? kSmallBookSearchPages : pageCount / 4;
    std::vector<const AppleOCRPage*> searched;
    for (const auto& [number, page] : ocrByPage) {
        if (number <= searchLimit) searched.push_back(page);
    }
    std::vector<std::int64_t> markers;
    for (const auto* page : searched) {
        if (hasContentsMarker(page->text)) markers.push_back(page->pageNumber);
    }
    std::vector<std::int64_t> candidates;
    if (!markers.empty()) {
        const auto first = markers.front(), last = markers.back();
        const auto end = std::max(first, std::min({first + static_cast<std::int64_t>(kMaximumContentsPages) - 1,
                                                   last + kPagesAfterLastMarker, pageCount}));
        for (auto page = first; page <= end; ++page) candidates.push_back(page);
        return candidates;
    }
    for (const auto* page : searched) {
        if (candidates.size() >= kMaximumContentsPages) break;
        if (looksNumbered(*page)) candidates.push_back(page->pageNumber);
    }
    return candidates;
}

std::optional<std::string> contentsPageText(const AppleOCRPage* ocr, const DoclingPageLayoutRecord* record) {
    if (!ocr) return std::nullopt;
    std::string joined;
    auto append = [&](const std::string& piece) {
        if (!joined.empty()) joined += '\n';
        joined += piece;
    };
    if (record) {
        for (const auto& block : record->blocks) {
            if (isRunningHeadOrFooter(block.label)) continue;
            auto text = record->blockText(block, *ocr);
            if (!text.empty()) append(text);
        }
    } else {
        for (const auto& line : ocr->lines) {
            if (!text::isBlank(line.text)) append(line.text);
        }
    }
    auto cut = text::graphemePrefix(joined, kMaximumContentsCharacters);
    if (cut.empty()) return std::nullopt;
    return cut;
}

void readLayoutPage(const DoclingPageLayoutRecord& record, const AppleOCRPage& ocr, BookStructureEvidence& evidence) {
    bool first = true;
    for (std::size_t index = 0; index < record.blocks.size(); ++index) {
        const auto& block = record.blocks[index];
        if (isRunningHeadOrFooter(block.label)) {
            if (auto number = ReaderPageLabels::normalizedPageNumber(record.blockText(block, ocr))) {
                evidence.printedPageNumbers[record.page] = *number;
            }
            continue;
        }
        if (block.label == "title" || block.label == "section_header") {
            auto text = record.blockText(block, ocr);
            if (!text.empty()) {
                BookHeadingCandidate candidate;
                candidate.page = record.page;
                candidate.order = static_cast<std::int64_t>(index);
                candidate.label = block.label;
                if (block.label == "section_header") candidate.level = block.level;
                candidate.text = text::graphemePrefix(text, kMaximumHeadingCharacters);
                candidate.source = "page_layout";
                candidate.top = first;
                evidence.headings.push_back(std::move(candidate));
            }
        }
        first = false;
    }
}

void readDoclingPage(std::int64_t page, const std::vector<DoclingPageLayoutElement>& elements,
                     BookStructureEvidence& evidence) {
    std::int64_t index = 0;
    for (const auto& element : elements) {
        // The same elements the input builder calls the page's Docling headings.
        if ((element.label != "title" && element.label != "section_header") || element.contentLayer != "body" ||
            !element.text || text::isBlank(*element.text)) {
            continue;
        }
        const auto i = index++;
        auto text = text::collapsedWhitespace(element.text.value_or(""));
        if (text.empty()) continue;
        BookHeadingCandidate candidate;
        candidate.page = page;
        candidate.order = i;
        candidate.label = element.label;
        candidate.text = text::graphemePrefix(text, kMaximumHeadingCharacters);
        candidate.source = "docling";
        candidate.top = i == 0;
        evidence.headings.push_back(std::move(candidate));
    }
}

} // namespace

json::Json BookHeadingCandidate::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("page", page)
        .set("order", order)
        .set("label", label)
        .set("level", level)
        .set("text", text)
        .set("source", source)
        .set("top", top)
        .result();
}

json::Json BookTableOfContentsPage::toJSON() const {
    return json::ObjectWriter().set("page", page).set("text", text).result();
}

BookStructureEvidence BookStructureEvidence::collect(const std::string& title, std::int64_t pageCount,
                                                     const std::vector<AppleOCRPage>& ocrPages,
                                                     const std::vector<DoclingPageLayoutRecord>& layouts,
                                                     std::int64_t maximumInputCharacters,
                                                     const pagelayout::DoclingPageLayoutInputBuilder* inputBuilder) {
    static const std::map<std::int64_t, std::vector<DoclingPageLayoutElement>> none;
    return collectFromInputBuilder(title, pageCount, ocrPages, layouts, maximumInputCharacters,
                                   inputBuilder ? inputBuilder->elementsByPage() : none);
}

BookStructureEvidence BookStructureEvidence::collectFromInputBuilder(
    const std::string& title, std::int64_t pageCount, const std::vector<AppleOCRPage>& ocrPages,
    const std::vector<DoclingPageLayoutRecord>& layouts, std::int64_t maximumInputCharacters,
    const std::map<std::int64_t, std::vector<DoclingPageLayoutElement>>& elementsByPage) {
    BookStructureEvidence evidence;
    evidence.title = title;
    evidence.pageCount = pageCount;

    // Of two entries with one page number the first wins.
    std::map<std::int64_t, const AppleOCRPage*> ocrByPage;
    for (const auto& page : ocrPages) ocrByPage.emplace(page.pageNumber, &page);
    std::map<std::int64_t, const DoclingPageLayoutRecord*> layoutByPage;
    for (const auto& record : layouts) layoutByPage.emplace(record.page, &record);

    // Only pages that have something to read can contribute, so the walk
    // over 1…page count visits just those, in order.
    const auto lastPage = std::max<std::int64_t>(1, pageCount);
    std::set<std::int64_t> pages;
    for (const auto& [number, page] : ocrByPage) pages.insert(number);
    for (const auto& [number, record] : layoutByPage) pages.insert(number);
    for (const auto& [number, elements] : elementsByPage) pages.insert(number);
    for (auto number : pages) {
        if (number < 1 || number > lastPage) continue;
        auto ocr = ocrByPage.find(number);
        auto record = layoutByPage.find(number);
        if (ocr != ocrByPage.end() && record != layoutByPage.end()) {
            readLayoutPage(*record->second, *ocr->second, evidence);
        } else if (auto elements = elementsByPage.find(number); elements != elementsByPage.end()) {
            readDoclingPage(number, elements->second, evidence);
        }
    }
    for (std::size_t k = 0; k < evidence.headings.size(); ++k) evidence.headings[k].id = "h" + std::to_string(k + 1);

    evidence.printedPageOffset = ReaderPageLabels::dominantPageOffset(evidence.printedPageNumbers);

    for (auto number : contentsCandidatePages(ocrByPage, pageCount)) {
        auto ocr = ocrByPage.find(number);
        auto record = layoutByPage.find(number);
        auto text = contentsPageText(ocr == ocrByPage.end() ? nullptr : ocr->second,
                                     record == layoutByPage.end() ? nullptr : record->second);
        if (text) evidence.tableOfContents.push_back({number, std::move(*text)});
    }

    while (!evidence.tableOfContents.empty() &&
           static_cast<std::int64_t>(text::graphemeCount(BookStructurePrompt::inputJSON(evidence))) >
               maximumInputCharacters) {
        evidence.tableOfContents.pop_back();
    }
    return evidence;
}

std::optional<std::string> BookStructureEvidence::printedPageLabel(std::int64_t page) const {
    if (auto found = printedPageNumbers.find(page); found != printedPageNumbers.end()) return found->second;
    if (printedPageOffset && page - *printedPageOffset > 0) return std::to_string(page - *printedPageOffset);
    return std::nullopt;
}

namespace BookStructurePrompt {

Input Input::of(const BookStructureEvidence& evidence) {
    return {evidence.title, evidence.pageCount, evidence.printedPageOffset, evidence.headings,
            evidence.tableOfContents};
}

json::Json Input::toJSON() const {
    auto object = json::ObjectWriter()
                      .set("title", title)
                      .set("page_count", pageCount)
                      .set("headings", headings)
                      .set("table_of_contents", tableOfContents)
                      .result();
    object["printed_page_offset"] = printedPageOffset ? json::Json(*printedPageOffset) : json::Json(nullptr);
    return object;
}

std::string inputJSON(const BookStructureEvidence& evidence) {
    try {
        return json::write(Input::of(evidence).toJSON(), json::WriteOptions{.pretty = false, .escapeSlashes = false});
    } catch (const std::exception&) {
        return "{}";
    }
}

} // namespace BookStructurePrompt

} // namespace tomelet::analysis
