// Book structure, as a careful reader would give it from the input alone.
// A book whose PDF has its own outline (bookmarks) gets exactly that: each
// entry at its level, anchored at the heading on its page that reads the
// same (numbering aside), or placed by its title and page where none does.
// Without one: a heading on a page that reads as contents is an entry, no
// section, and so is every heading before the first such page (the title
// page and its kin); a heading that repeats one already taken (a running
// head set as a heading) or the book's title adds nothing, so each chapter
// starts at its own heading in the body. Levels follow the numbering ("第N章",
// "Chapter N" → 1, "N.M" → 2, "N.M.K" → 3), else the candidate's level, else 1.
#include "rules.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace devmodel {
namespace {

bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\u3000'; }
bool isDigit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９'); }
bool isNumeral(char32_t c) { return isDigit(c) || std::u32string_view(U"〇一二三四五六七八九十百").find(c) != std::u32string_view::npos; }

// The text without white space, half-width letters folded to lower case: two
// readings of one heading compare equal.
std::u32string compact(const std::string& text) {
    std::u32string out;
    for (char32_t c : decodedUTF8(text)) {
        if (isSpace(c)) continue;
        if (c >= U'Ａ' && c <= U'Ｚ') c = c - U'Ａ' + U'a';
        if (c >= U'ａ' && c <= U'ｚ') c = c - U'ａ' + U'a';
        if (c >= U'０' && c <= U'９') c = c - U'０' + U'0';
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        out.push_back(c);
    }
    return out;
}

} // namespace

std::optional<long long> numberedLevel(const std::string& heading) {
    const std::u32string text = compact(heading);
    std::size_t at = 0;
    if (text.starts_with(U"第")) {
        at = 1;
        while (at < text.size() && isNumeral(text[at])) ++at;
        if (at == 1 || at >= text.size()) return std::nullopt;
        if (text[at] == U'章' || text[at] == U'部') return 1;
        if (text[at] == U'節') return 2;
        return std::nullopt;
    }
    if (text.starts_with(U"chapter")) {
        at = 7;
        const auto digits = at;
        while (at < text.size() && isNumeral(text[at])) ++at;
        return at > digits ? std::optional<long long>(1) : std::nullopt;
    }
    // N.M and N.M.K: numbers joined by full stops, the last one followed by
    // something other than a digit or stop.
    long long parts = 0;
    while (true) {
        const auto digits = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        if (at == digits) return std::nullopt;
        ++parts;
        if (at < text.size() && (text[at] == U'.' || text[at] == U'．') && at + 1 < text.size() && isDigit(text[at + 1])) {
            ++at;
            continue;
        }
        break;
    }
    if (parts < 2) return std::nullopt;
    return std::min(parts, 6LL);
}

namespace {

std::vector<std::u32string> compactLines(const std::string& text) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto line = compact(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// "2019-04-01 …", "2019/4/1 …", "2019年4月 …" after a bullet: an entry of a
// change log or a chronology.
bool startsWithDate(std::u32string_view line) {
    while (!line.empty() && std::u32string_view(U"・•-–—*\uFFFD").find(line.front()) != std::u32string_view::npos)
        line.remove_prefix(1);
    std::size_t at = 0;
    while (at < line.size() && isDigit(line[at])) ++at;
    if (at != 4 || at + 1 >= line.size()) return false;
    return std::u32string_view(U"-/.年").find(line[at]) != std::u32string_view::npos && isDigit(line[at + 1]);
}

// The first line that is no bare page number names an index, a
// bibliography or a change log.
bool headedAsBackMatter(const std::vector<std::u32string>& lines) {
    for (const auto& line : lines) {
        if (std::all_of(line.begin(), line.end(), isDigit)) continue;
        for (std::u32string_view heading : {U"索引", U"さくいん", U"index", U"参考文献", U"引用文献", U"文献",
                                            U"references", U"bibliography", U"改訂履歴", U"変更履歴", U"更新履歴",
                                            U"revisionhistory", U"changelog", U"年表"})
            if (line == heading) return true;
        return false;
    }
    return false;
}

// The input's contents pages are candidates (the pages after a marker too):
// a page reads as contents when it carries a marker or three lines that end
// in a page number after leader dots, and is no index, bibliography or
// change log. A decimal point ("版 1.0") is no leader, a dated line no entry.
bool readsAsContents(const std::string& text) {
    const auto lines = compactLines(text);
    if (headedAsBackMatter(lines)) return false;
    const auto folded = compact(text);
    for (std::u32string_view marker : {U"目次", U"もくじ", U"contents"})
        if (folded.find(marker) != std::u32string::npos) return true;
    int numbered = 0;
    for (const auto& line : lines) {
        if (startsWithDate(line)) continue;
        std::size_t k = line.size();
        while (k > 0 && isDigit(line[k - 1])) --k;
        if (k < line.size() && k > 0 && std::u32string_view(U".・…‥").find(line[k - 1]) != std::u32string_view::npos &&
            !(line[k - 1] == U'.' && k > 1 && isDigit(line[k - 2]))) {
            ++numbered;
        }
    }
    return numbered >= 3;
}

// The heading text without its numbering ("2.1", "第3章", "Chapter 4"), so
// a heading and its bookmark compare by their words.
std::u32string withoutNumbering(std::u32string text) {
    std::size_t at = 0;
    if (text.starts_with(U"第")) {
        std::size_t k = 1;
        while (k < text.size() && isNumeral(text[k])) ++k;
        if (k > 1 && k < text.size() && std::u32string_view(U"章節部編").find(text[k]) != std::u32string_view::npos)
            at = k + 1;
    } else if (text.starts_with(U"chapter")) {
        at = 7;
        while (at < text.size() && isDigit(text[at])) ++at;
    } else {
        while (at < text.size() && (isDigit(text[at]) || text[at] == U'.' || text[at] == U'．')) ++at;
    }
    while (at < text.size() && std::u32string_view(U":：.．-").find(text[at]) != std::u32string_view::npos) ++at;
    return at < text.size() ? text.substr(at) : text;
}

// "3", "2.1", "第1章": a number set apart from its heading's title.
bool isNumberOnly(const std::u32string& key) {
    if (key.empty()) return false;
    if (std::all_of(key.begin(), key.end(), [](char32_t c) { return isDigit(c) || c == U'.' || c == U'．'; })) return true;
    return key.size() >= 3 && key.front() == U'第' &&
           std::u32string_view(U"章節部編").find(key.back()) != std::u32string_view::npos &&
           std::all_of(key.begin() + 1, key.end() - 1, isNumeral);
}

struct Candidate {
    Json id;
    long long page = 0;
    long long order = 0;
    std::u32string key;      // compact text
    std::u32string words;    // compact text without numbering
};

// How well a heading reads as a bookmark's title: 2 the same words, 1 one
// cut short or run on by a little (a heading's last word on the next line,
// a bookmark shortened), 0 not at all. A body line that merely holds the
// title's words is no match.
int agreement(const Candidate& heading, const std::u32string& title) {
    if (heading.words == title || heading.key == title) return 2;
    const auto& words = heading.words;
    if (title.size() >= 3 && words.size() > title.size() && words.size() <= title.size() + title.size() / 2 + 2 &&
        words.find(title) != std::u32string::npos) {
        return 1;
    }
    if (words.size() >= 3 && words.size() < title.size() && words.size() * 3 >= title.size() * 2 &&
        title.find(words) != std::u32string::npos) {
        return 1;
    }
    return 0;
}

// The outline as sections: its entries in order, each anchored at the first
// unclaimed heading of its page (or the page before or after: a bookmark may
// land at the foot of the page before its heading) that reads the same, or
// nearly; a bare number just before that heading on its page joins it.
Json followOutline(const Json& input) {
    std::vector<Candidate> headings;
    for (const auto& heading : input.value("headings", Json::array())) {
        if (!heading.is_object() || !heading.contains("id") || !heading["id"].is_string()) continue;
        Candidate c;
        c.id = heading["id"];
        c.page = heading.value("page", 0LL);
        c.order = heading.value("order", 0LL);
        c.key = compact(heading.value("text", ""));
        c.words = withoutNumbering(c.key);
        headings.push_back(std::move(c));
    }
    std::vector<bool> claimed(headings.size(), false);
    Json sections = Json::array();
    for (const auto& entry : input["outline"]) {
        if (!entry.is_object() || !entry.contains("title") || !entry["title"].is_string()) continue;
        const std::string title = entry["title"].get<std::string>();
        const long long page = entry.value("page", 0LL);
        const long long level = std::clamp(entry.value("level", 1LL), 1LL, 6LL);
        const auto words = withoutNumbering(compact(title));
        // The same words first, on the page or beside it; then a near reading.
        std::optional<std::size_t> found;
        for (int wanted : {2, 1}) {
            for (long long near : {page, page - 1, page + 1}) {
                for (std::size_t k = 0; k < headings.size() && !found; ++k) {
                    if (!claimed[k] && headings[k].page == near && agreement(headings[k], words) == wanted) found = k;
                }
                if (found) break;
            }
            if (found) break;
        }
        if (!found) {
            sections.push_back({{"heading_ids", Json::array()}, {"title", title}, {"page", page}, {"level", level}});
            continue;
        }
        Json ids = Json::array();
        const auto k = *found;
        if (k > 0 && !claimed[k - 1] && headings[k - 1].page == headings[k].page && isNumberOnly(headings[k - 1].key)) {
            claimed[k - 1] = true;
            ids.push_back(headings[k - 1].id);
        }
        claimed[k] = true;
        ids.push_back(headings[k].id);
        sections.push_back({{"heading_ids", ids}, {"title", nullptr}, {"page", nullptr}, {"level", level}});
    }
    return Json{{"sections", sections}, {"notes", Json::array({"開発用モデル: PDFのしおりの項目ごとに1節"})}};
}

Json answerStructure(const ChatRequest& request) {
    const auto input = jsonAfter(request.prompt, "入力JSON:\n");
    if (!input || !input->is_object()) throw std::runtime_error("no structure input in the prompt");
    if (input->contains("outline") && (*input)["outline"].is_array() && !(*input)["outline"].empty()) {
        return followOutline(*input);
    }
    std::set<long long> contentsPages;
    for (const auto& page : input->value("table_of_contents", Json::array())) {
        if (page.is_object() && page.contains("page") && page["page"].is_number_integer() && page.contains("text") &&
            page["text"].is_string() && readsAsContents(page["text"].get<std::string>())) {
            contentsPages.insert(page["page"].get<long long>());
        }
    }
    const long long firstContents = contentsPages.empty() ? 0 : *contentsPages.begin();
    Json sections = Json::array();
    // The book's own title (on the title page, the colophon, a running head)
    // is no section.
    std::set<std::u32string> taken{compact(input->value("title", ""))};
    for (const auto& heading : input->value("headings", Json::array())) {
        if (!heading.is_object() || !heading.contains("id") || !heading["id"].is_string()) continue;
        const long long page = heading.contains("page") && heading["page"].is_number_integer() ? heading["page"].get<long long>() : 0;
        const std::string text = heading.contains("text") && heading["text"].is_string() ? heading["text"].get<std::string>() : "";
        const std::string label = heading.value("label", "");
        if (contentsPages.contains(page) || (firstContents > 0 && page < firstContents)) continue;
        if (firstContents == 0 && page == 1 && label == "title") continue;
        const auto key = compact(text);
        if (key.empty() || !taken.insert(key).second) continue;
        long long level = 1;
        if (auto numbered = numberedLevel(text)) {
            level = *numbered;
        } else if (heading.contains("level") && heading["level"].is_number_integer()) {
            level = std::clamp(heading["level"].get<long long>(), 1LL, 6LL);
        }
        sections.push_back({{"heading_ids", Json::array({heading["id"]})},
                            {"title", nullptr},
                            {"page", nullptr},
                            {"level", level}});
    }
    return Json{{"sections", sections}, {"notes", Json::array({"開発用モデル: 本文の見出しごとに1節"})}};
}

} // namespace

Rule structureRule() {
    return {"structure",
            [](const Json& format) { return propertyNames(format) == std::vector<std::string>{"notes", "sections"}; },
            answerStructure,
            // A section that names a heading the input never had.
            [](Json answer, const ChatRequest&) {
                answer["sections"].push_back({{"heading_ids", Json::array({"h-unknown"})},
                                              {"title", nullptr},
                                              {"page", nullptr},
                                              {"level", 1}});
                return answer;
            }};
}

} // namespace devmodel
