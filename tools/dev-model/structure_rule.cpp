// Book structure, as a careful reader would give it from the input alone: a
// heading on a page that reads as contents is an entry, no section, and so is
// every heading before the first such page (the title page and its kin); a
// heading that repeats one already taken (a running head set as a heading)
// or the book's title adds nothing, so each chapter starts at its own heading
// in the body. Levels follow the numbering ("第N章", "Chapter N" → 1, "N.M" →
// 2, "N.M.K" → 3), else the candidate's level, else 1.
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

// The input's contents pages are candidates (the pages after a marker too):
// a page reads as contents when it carries a marker or three lines that end
// in a page number after leader dots.
bool readsAsContents(const std::string& text) {
    const auto folded = compact(text);
    for (std::u32string_view marker : {U"目次", U"もくじ", U"contents"})
        if (folded.find(marker) != std::u32string::npos) return true;
    int numbered = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const auto line = compact(text.substr(start, end - start));
        std::size_t k = line.size();
        while (k > 0 && isDigit(line[k - 1])) --k;
        if (k < line.size() && k > 0 && std::u32string_view(U".・…‥").find(line[k - 1]) != std::u32string_view::npos) {
            ++numbered;
        }
        start = end + 1;
    }
    return numbered >= 3;
}

Json answerStructure(const ChatRequest& request) {
    const auto input = jsonAfter(request.prompt, "入力JSON:\n");
    if (!input || !input->is_object()) throw std::runtime_error("no structure input in the prompt");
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
