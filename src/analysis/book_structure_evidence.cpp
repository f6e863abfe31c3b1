#include "analysis/book_structure_evidence.h"

#include "model/json_writer.h"
#include "model/reader_page_labels.h"
#include "pagelayout/docling_page_layout_input_builder.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"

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
constexpr std::size_t kMaximumOutlineEntries = 2000;
// Lines of a dated list, a bibliography or an index on a page before it is
// told apart from a contents page.
constexpr std::size_t kMinimumListLines = 3;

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

bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The line (NFKC, spaces trimmed) without the bullet or dash a list puts
// before it.
std::u32string_view withoutBullet(std::u32string_view line) {
    static constexpr std::u32string_view kBullets = U"・•◦▪■□●○◆◇-–—*※\uFFFD ";
    std::size_t at = 0;
    while (at < line.size() && kBullets.find(line[at]) != std::u32string_view::npos) ++at;
    return line.substr(at);
}

// A line opening with a date, "2019-04-01 …", "2019/4/1", "2019.04.01" or
// "2019年4月1日": an entry of a change log or a chronology.
bool startsWithDate(std::u32string_view line) {
    line = withoutBullet(line);
    std::size_t at = 0;
    while (at < line.size() && isAsciiDigit(line[at])) ++at;
    if (at != 4 || at >= line.size()) return false;
    const char32_t separator = line[at];
    if (separator == U'年') return at + 1 < line.size() && isAsciiDigit(line[at + 1]);
    if (separator != U'-' && separator != U'/' && separator != U'.') return false;
    std::size_t month = at + 1, end = month;
    while (end < line.size() && isAsciiDigit(line[end])) ++end;
    return end > month && end - month <= 2;
}

// A line of an index or a bibliography: its last number follows a comma
// ("寄贈者, 4", "水辺書房, 2015") or is a year closed by a full stop
// ("…, 2015."), where a contents line has leader dots or a space.
bool endsLikeReference(std::u32string_view line) {
    std::size_t end = line.size();
    if (end > 0 && line[end - 1] == U'.') --end;
    const bool stopped = end < line.size();
    std::size_t begin = end;
    while (begin > 0 && isAsciiDigit(line[begin - 1])) --begin;
    if (begin == end) return false;
    // Page ranges ("45-58") and lists of pages ("4, 7") end the same way.
    std::size_t before = begin;
    while (before > 0 && (line[before - 1] == U' ' || line[before - 1] == U'-' || line[before - 1] == U'–')) {
        --before;
        while (before > 0 && isAsciiDigit(line[before - 1])) --before;
    }
    if (before > 0 && (line[before - 1] == U',' || line[before - 1] == U'、')) return true;
    return stopped && end - begin == 4;
}

// The kinds of page that list numbered lines but are no table of contents.
bool hasBackMatterHeading(const std::vector<std::u32string>& lines) {
    static const std::u32string_view kHeadings[] = {
        U"索引", U"さくいん", U"事項索引", U"人名索引", U"index", U"参考文献", U"引用文献", U"文献", U"文献一覧",
        U"references", U"bibliography", U"改訂履歴", U"変更履歴", U"更新履歴", U"改版履歴", U"履歴",
        U"revisionhistory", U"changelog", U"history", U"年表", U"年譜"};
    for (const auto& line : lines) {
        std::u32string key;
        for (char32_t c : line)
            if (!u_isUWhiteSpace(static_cast<UChar32>(c))) key.push_back(c);
        // Running heads and page numbers come before the page's own heading.
        if (key.empty() || std::all_of(key.begin(), key.end(), isAsciiDigit)) continue;
        return std::find(std::begin(kHeadings), std::end(kHeadings), key) != std::end(kHeadings);
    }
    return false;
}

// The page's non-empty lines, NFKC, lowercased, spaces trimmed.
std::vector<std::u32string> foldedLines(const AppleOCRPage& page) {
    std::vector<std::u32string> lines;
    for (const auto& line : page.lines) {
        auto folded = trimmedSpaces(text::toUTF32(text::lowercased(text::nfkc(line.text))));
        if (!folded.empty()) lines.push_back(std::move(folded));
    }
    return lines;
}

// A line that reads as an entry of a table of contents: it ends in a page
// number and is no dated entry, index entry or reference.
bool isContentsLine(std::u32string_view line) {
    return endsInPageNumber(line) && !startsWithDate(line) && !endsLikeReference(line);
}

// A page of a change log, a chronology, a bibliography or an index: headed
// so, or with more dated, index or reference lines than contents lines.
bool isListingPage(const AppleOCRPage& page) {
    const auto lines = foldedLines(page);
    if (hasBackMatterHeading(lines)) return true;
    std::size_t listed = 0, contents = 0;
    for (const auto& line : lines) {
        if (startsWithDate(line) || (endsInPageNumber(line) && endsLikeReference(line))) {
            ++listed;
        } else if (isContentsLine(line)) {
            ++contents;
        }
    }
    return listed >= kMinimumListLines && listed > contents;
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
        if (isContentsLine(normalized)) ++numbered;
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
    // A change log, a bibliography or an index lists numbered lines too, and
    // may name "目次" among its entries: none of them is a contents page.
    std::vector<std::int64_t> markers;
    for (const auto* page : searched) {
        if (hasContentsMarker(page->text) && !isListingPage(*page)) markers.push_back(page->pageNumber);
    }
    std::vector<std::int64_t> candidates;
    if (!markers.empty()) {
        const auto first = markers.front(), last = markers.back();
        const auto end = std::max(first, std::min({first + static_cast<std::int64_t>(kMaximumContentsPages) - 1,
                                                   last + kPagesAfterLastMarker, pageCount}));
        for (auto page = first; page <= end; ++page) {
            auto ocr = ocrByPage.find(page);
            if (ocr != ocrByPage.end() && isListingPage(*ocr->second)) continue;
            candidates.push_back(page);
        }
        return candidates;
    }
    for (const auto* page : searched) {
        if (candidates.size() >= kMaximumContentsPages) break;
        if (looksNumbered(*page) && !isListingPage(*page)) candidates.push_back(page->pageNumber);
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

bool isHeadingLabel(const std::string& label) { return label == "title" || label == "section_header"; }

// What a heading block's text says: words, a bare number, or nothing but
// signs ("↓", "※").
enum class HeadingContent { words, number, signs };

HeadingContent headingContent(const std::string& text) {
    bool digits = false;
    for (char32_t c : text::toUTF32(text::nfkc(text))) {
        if (u_isalpha(static_cast<UChar32>(c))) return HeadingContent::words;
        if (u_isdigit(static_cast<UChar32>(c))) digits = true;
    }
    return digits ? HeadingContent::number : HeadingContent::signs;
}

// A heading block that names nothing is a page number, an arrow or a mark
// the layout took for a heading; a bare number stays only where the block
// after it is a heading too (a chapter number set above its title).
bool namesNothing(const std::string& text, bool headingFollows) {
    switch (headingContent(text)) {
    case HeadingContent::words:
        return false;
    case HeadingContent::number:
        return !headingFollows;
    case HeadingContent::signs:
        return true;
    }
    return true;
}

// A stored heading stands for a layout block when this share of the block's
// lines' box lies inside the heading's box: the measure by which a page's
// layout finds the lines of a document's heading.
constexpr double kInsideStoredHeading = 0.5;

// The OCR line a layout block's entry names ("L3", or a piece of it "L3.1"),
// or -1.
std::int64_t ocrLineIndex(std::string_view entry, std::size_t count) {
    entry = entry.substr(0, entry.find('.'));
    if (entry.size() < 2 || entry.front() != 'L') return -1;
    std::int64_t index = 0;
    for (char c : entry.substr(1)) {
        if (c < '0' || c > '9' || index > 1'000'000) return -1;
        index = index * 10 + (c - '0');
    }
    return index < static_cast<std::int64_t>(count) ? index : -1;
}

// The document's own text of the heading a layout block of a recognised page
// reads: the stored title or section header whose box holds
// kInsideStoredHeading of the box of the block's lines. On a scan the
// document script reads an unsurely recognised heading again alone and
// stores the surer reading ("2 オプション", where the page's recognised line
// says "のオプシンョン" on a grey 300 dpi scan of a browser-printed manual);
// the outline names the heading as the book shows it.
std::optional<std::string> storedHeadingText(const DoclingPageLayoutBlock& block, const AppleOCRPage& ocr,
                                             const std::vector<DoclingPageLayoutElement>* elements) {
    if (!elements || !block.lines || block.lines->empty()) return std::nullopt;
    double left = 1, bottom = 1, right = 0, top = 0;
    for (const auto& entry : *block.lines) {
        const auto index = ocrLineIndex(entry, ocr.lines.size());
        if (index < 0) return std::nullopt;
        const OCRLine& line = ocr.lines[static_cast<std::size_t>(index)];
        left = std::min(left, line.x);
        bottom = std::min(bottom, line.y);
        right = std::max(right, line.x + line.width);
        top = std::max(top, line.y + line.height);
    }
    const double area = (right - left) * (top - bottom);
    if (!(area > 0)) return std::nullopt;
    for (const auto& element : *elements) {
        if (!isHeadingLabel(element.label) || element.contentLayer != "body" || !element.rect || !element.text) continue;
        const auto& box = *element.rect;
        const double across = std::min(right, box.x + box.width) - std::max(left, box.x);
        const double down = std::min(top, box.y + box.height) - std::max(bottom, box.y);
        if (across > 0 && down > 0 && across * down >= kInsideStoredHeading * area) {
            auto text = text::collapsedWhitespace(*element.text);
            if (!text.empty()) return text;
        }
    }
    return std::nullopt;
}

void readLayoutPage(const DoclingPageLayoutRecord& record, const AppleOCRPage& ocr,
                    const std::vector<DoclingPageLayoutElement>* elements, BookStructureEvidence& evidence) {
    bool first = true;
    for (std::size_t index = 0; index < record.blocks.size(); ++index) {
        const auto& block = record.blocks[index];
        if (isRunningHeadOrFooter(block.label)) {
            if (auto number = ReaderPageLabels::normalizedPageNumber(record.blockText(block, ocr))) {
                evidence.printedPageNumbers[record.page] = *number;
            }
            continue;
        }
        if (isHeadingLabel(block.label)) {
            auto text = storedHeadingText(block, ocr, elements).value_or(record.blockText(block, ocr));
            const bool headingFollows = index + 1 < record.blocks.size() && isHeadingLabel(record.blocks[index + 1].label);
            // Furniture in a heading's clothes: it leaves the top of the page
            // as a running head would.
            if (!text.empty() && namesNothing(text, headingFollows)) continue;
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
    // The same elements the input builder calls the page's Docling headings.
    std::vector<const DoclingPageLayoutElement*> headings;
    for (const auto& element : elements) {
        if (isHeadingLabel(element.label) && element.contentLayer == "body" && element.text &&
            !text::isBlank(*element.text)) {
            headings.push_back(&element);
        }
    }
    std::int64_t index = 0;
    for (std::size_t k = 0; k < headings.size(); ++k) {
        const auto& element = *headings[k];
        const auto i = index++;
        auto text = text::collapsedWhitespace(element.text.value_or(""));
        if (text.empty() || namesNothing(text, k + 1 < headings.size())) continue;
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

json::Json BookOutlineEntry::toJSON() const {
    return json::ObjectWriter().set("title", title).set("level", level).set("page", page).result();
}

namespace {

// A bookmark a scanner or a converter made for each page ("12", "Page 12",
// "p. 12", "12ページ") leads to a page but names no part of the book.
bool namesAPageOnly(const std::string& title) {
    std::u32string letters;
    for (char32_t c : text::toUTF32(text::lowercased(text::nfkc(title)))) {
        if (u_isalpha(static_cast<UChar32>(c))) letters.push_back(c);
    }
    return letters.empty() || letters == U"page" || letters == U"p" || letters == U"pp" || letters == U"ページ" ||
           letters == U"頁";
}

// Drops C0 and C1 controls a title may carry from a font without a Unicode map.
std::string withoutControls(std::string_view title) {
    std::u32string kept;
    for (char32_t c : text::toUTF32(title)) {
        if (u_iscntrl(static_cast<UChar32>(c))) c = U' ';
        kept.push_back(c);
    }
    return text::fromUTF32(kept);
}

void flattenOutline(const std::vector<pdf::OutlineItem>& items, std::int64_t level, std::int64_t pageCount,
                    std::vector<BookOutlineEntry>& out) {
    for (const auto& item : items) {
        const std::int64_t page = static_cast<std::int64_t>(item.pageIndex) + 1;
        auto title = text::graphemePrefix(text::collapsedWhitespace(withoutControls(item.title)),
                                          kMaximumHeadingCharacters);
        if (page >= 1 && page <= pageCount && !title.empty() && !namesAPageOnly(title)) {
            out.push_back({std::move(title), level, page});
        }
        flattenOutline(item.children, level + 1, pageCount, out);
    }
}

std::int64_t deepestLevel(const std::vector<BookOutlineEntry>& outline) {
    std::int64_t deepest = 0;
    for (const auto& entry : outline) deepest = std::max(deepest, entry.level);
    return deepest;
}

// Drops the outline's deepest level; false when only one level is left.
bool dropDeepestLevel(std::vector<BookOutlineEntry>& outline) {
    const auto deepest = deepestLevel(outline);
    if (deepest <= 1 || std::all_of(outline.begin(), outline.end(), [&](const auto& e) { return e.level == deepest; })) {
        return false;
    }
    std::erase_if(outline, [&](const BookOutlineEntry& entry) { return entry.level == deepest; });
    return true;
}

} // namespace

std::vector<BookOutlineEntry> BookOutlineEntry::fromPDFOutline(const std::vector<pdf::OutlineItem>& items,
                                                                std::int64_t pageCount) {
    std::vector<BookOutlineEntry> outline;
    flattenOutline(items, 1, pageCount, outline);
    while (outline.size() > kMaximumOutlineEntries && dropDeepestLevel(outline)) {
    }
    if (outline.size() > kMaximumOutlineEntries) outline.resize(kMaximumOutlineEntries);
    if (outline.size() < 2) outline.clear();
    return outline;
}

BookStructureEvidence BookStructureEvidence::collect(const std::string& title, std::int64_t pageCount,
                                                     const std::vector<AppleOCRPage>& ocrPages,
                                                     const std::vector<DoclingPageLayoutRecord>& layouts,
                                                     std::int64_t maximumInputCharacters,
                                                     const pagelayout::DoclingPageLayoutInputBuilder* inputBuilder,
                                                     std::vector<BookOutlineEntry> outline) {
    static const std::map<std::int64_t, std::vector<DoclingPageLayoutElement>> none;
    return collectFromInputBuilder(title, pageCount, ocrPages, layouts, maximumInputCharacters,
                                   inputBuilder ? inputBuilder->elementsByPage() : none, std::move(outline));
}

BookStructureEvidence BookStructureEvidence::collectFromInputBuilder(
    const std::string& title, std::int64_t pageCount, const std::vector<AppleOCRPage>& ocrPages,
    const std::vector<DoclingPageLayoutRecord>& layouts, std::int64_t maximumInputCharacters,
    const std::map<std::int64_t, std::vector<DoclingPageLayoutElement>>& elementsByPage,
    std::vector<BookOutlineEntry> outline) {
    BookStructureEvidence evidence;
    evidence.title = title;
    evidence.pageCount = pageCount;
    evidence.outline = std::move(outline);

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
            const auto elements = elementsByPage.find(number);
            readLayoutPage(*record->second, *ocr->second,
                           elements == elementsByPage.end() ? nullptr : &elements->second, evidence);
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

    // The outline says what the contents pages say, and better: their text
    // goes first, then the outline's finest level.
    const auto tooLong = [&] {
        return static_cast<std::int64_t>(text::graphemeCount(BookStructurePrompt::inputJSON(evidence))) >
               maximumInputCharacters;
    };
    while (!evidence.tableOfContents.empty() && tooLong()) evidence.tableOfContents.pop_back();
    while (tooLong() && dropDeepestLevel(evidence.outline)) {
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
            evidence.tableOfContents, evidence.outline};
}

json::Json Input::toJSON() const {
    auto object = json::ObjectWriter()
                      .set("title", title)
                      .set("page_count", pageCount)
                      .set("headings", headings)
                      .set("table_of_contents", tableOfContents)
                      .result();
    object["printed_page_offset"] = printedPageOffset ? json::Json(*printedPageOffset) : json::Json(nullptr);
    if (!outline.empty()) object["outline"] = json::Codec<std::vector<BookOutlineEntry>>::write(outline);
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
