// Bibliographic metadata, read from the page texts of the attached file as a
// reader would: a colophon (labelled lines 書名, 著者, 発行所 or 発行者, 発行日
// or "YYYY年M月D日 初版第1刷発行", an ISBN whose check digit holds) gives what
// it names; a title page among the first pages fills what the colophon left
// open: where the line sizes are given, the page's largest line is the title
// and the first line after it that reads as a name is the author; else a few
// short lines read as the title, the author, the publisher. The PDF's
// document information (Title, Author) fills what the pages left open; the
// language is Japanese where kana and kanji carry the pages, English where
// Latin letters do. Whatever nothing names stays empty; the title falls back
// to the provisional source title. A page number is never a title. Every
// value found cites its page.
#include "rules.h"

#include "platform/core/bounded_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace devmodel {
namespace {

// The text of the inlined file `name` in the prompt.
std::optional<Json> inlinedFile(const std::string& prompt, const std::string& name) {
    const std::string open = "--- ファイル: " + name + " ---\n";
    const std::string close = "\n--- ファイル終わり: " + name + " ---";
    const auto start = prompt.find(open);
    if (start == std::string::npos) return std::nullopt;
    const auto end = prompt.find(close, start + open.size());
    if (end == std::string::npos) return std::nullopt;
    auto parsed = tomelet::parseBoundedJSON(prompt.substr(start + open.size(), end - start - open.size()));
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\u3000'; }

// Full-width digits, letters and signs as ASCII, spaces trimmed. Brackets
// stay as set: a title such as 草枕（抄） is given back as the book writes it.
std::u32string normalised(std::u32string_view line) {
    std::u32string out;
    for (char32_t c : line) {
        const bool bracket = c == U'（' || c == U'）' || c == U'［' || c == U'］' || c == U'｛' || c == U'｝';
        if (c >= U'！' && c <= U'～' && !bracket) c = c - U'！' + U'!';
        if (c == U'\u3000' || c == U'\t' || c == U'\r') c = U' ';
        out.push_back(c);
    }
    const auto first = out.find_first_not_of(U' ');
    if (first == std::u32string::npos) return {};
    return out.substr(first, out.find_last_not_of(U' ') - first + 1);
}

struct Page {
    long long number = 0;
    std::vector<std::u32string> lines;  // non-blank, normalised
};

std::vector<Page> pagesOf(const Json& input) {
    std::vector<Page> pages;
    for (const auto& entry : input.value("pages", Json::array())) {
        if (!entry.is_object() || !entry.contains("pageNumber") || !entry["pageNumber"].is_number_integer() ||
            !entry.contains("text") || !entry["text"].is_string()) {
            continue;
        }
        Page page{entry["pageNumber"].get<long long>(), {}};
        const auto text = decodedUTF8(entry["text"].get<std::string>());
        std::size_t start = 0;
        while (start <= text.size()) {
            auto end = text.find(U'\n', start);
            if (end == std::u32string::npos) end = text.size();
            auto line = normalised(std::u32string_view(text).substr(start, end - start));
            if (!line.empty()) page.lines.push_back(std::move(line));
            start = end + 1;
        }
        pages.push_back(std::move(page));
    }
    std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.number < b.number; });
    return pages;
}

// The value after `label` at the start of `line` (spaces and a colon
// between), or nothing when the line doesn't start with the label.
std::optional<std::u32string> labelled(const std::u32string& line, std::u32string_view label) {
    if (!line.starts_with(label)) return std::nullopt;
    std::size_t at = label.size();
    while (at < line.size() && (isSpace(line[at]) || line[at] == U':' || line[at] == U'：')) ++at;
    auto value = normalised(std::u32string_view(line).substr(at));
    if (value.empty()) return std::nullopt;
    return value;
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A page number or a mark: a line without a letter of any script, or a
// lower-case roman folio.
bool namesNothing(const std::u32string& line) {
    bool letters = false, roman = true;
    for (char32_t c : line) {
        const bool latin = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        if (latin || c >= 0x3040) {
            letters = true;
            if (!(c == U'i' || c == U'v' || c == U'x')) roman = false;
        }
    }
    return !letters || roman;
}

// An ISBN-10 or ISBN-13 after "ISBN" in the line whose check digit holds,
// as printed (hyphens kept).
std::optional<std::u32string> isbnIn(const std::u32string& line) {
    auto at = line.find(U"ISBN");
    if (at == std::u32string::npos) return std::nullopt;
    at += 4;
    while (at < line.size() && (isSpace(line[at]) || line[at] == U':')) ++at;
    std::u32string printed;
    std::vector<int> digits;
    for (; at < line.size(); ++at) {
        const char32_t c = line[at];
        if (isDigit(c)) {
            digits.push_back(static_cast<int>(c - U'0'));
        } else if ((c == U'X' || c == U'x') && digits.size() == 9) {
            digits.push_back(10);
        } else if (c != U'-' && c != U' ') {
            break;
        }
        printed.push_back(c == U'x' ? U'X' : c);
    }
    while (!printed.empty() && (printed.back() == U'-' || printed.back() == U' ')) printed.pop_back();
    if (digits.size() == 13) {
        int sum = 0;
        for (std::size_t i = 0; i < 12; ++i) sum += digits[i] * (i % 2 == 0 ? 1 : 3);
        if (digits[12] < 10 && (10 - sum % 10) % 10 == digits[12]) return printed;
    } else if (digits.size() == 10) {
        int sum = 0;
        for (std::size_t i = 0; i < 10; ++i) sum += digits[i] * static_cast<int>(10 - i);
        if (sum % 11 == 0) return printed;
    }
    return std::nullopt;
}

// "YYYY年M月D日" in the line as "YYYY-MM-DD".
std::optional<std::string> dateIn(const std::u32string& line) {
    static constexpr char32_t kUnits[] = {U'年', U'月', U'日'};
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (!isDigit(line[at]) || (at > 0 && isDigit(line[at - 1]))) continue;
        std::size_t k = at;
        int parts[3] = {0, 0, 0};
        bool ok = true;
        for (int p = 0; p < 3 && ok; ++p) {
            while (k < line.size() && isSpace(line[k])) ++k;
            const std::size_t begin = k;
            while (k < line.size() && isDigit(line[k]) && k - begin < 4) parts[p] = parts[p] * 10 + static_cast<int>(line[k++] - U'0');
            while (k < line.size() && isSpace(line[k])) ++k;
            ok = k > begin && k < line.size() && line[k] == kUnits[p];
            ++k;
        }
        if (!ok || parts[0] < 1000 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts[0], parts[1], parts[2]);
        return std::string(text);
    }
    return std::nullopt;
}

std::vector<std::string> names(const std::u32string& value) {
    std::vector<std::string> out;
    std::u32string current;
    auto flush = [&] {
        auto name = normalised(current);
        // "森川ひかり 著" names the author with a mark of the role.
        for (std::u32string_view role : {U"著", U"編", U"訳"}) {
            if (name.size() > role.size() && name.ends_with(role)) name = normalised(name.substr(0, name.size() - role.size()));
        }
        if (!name.empty()) out.push_back(encodedUTF8(name));
        current.clear();
    };
    for (char32_t c : value) {
        if (c == U'、' || c == U',' || c == U'，' || c == U'/' || c == U'・') {
            flush();
        } else {
            current.push_back(c);
        }
    }
    flush();
    return out;
}

struct Found {
    std::optional<std::string> title, publisher, issuer, date, isbn;
    std::vector<std::string> authors;
    Json evidence = Json::array();

    void cite(const char* field, long long page, const std::string& what) {
        evidence.push_back({{"field", field}, {"pageNumber", page}, {"evidence", what}});
    }
    // Evidence of the file rather than of a page.
    void citeFile(const char* field, const std::string& what) {
        evidence.push_back({{"field", field}, {"pageNumber", nullptr}, {"evidence", what}});
    }
};

constexpr std::u32string_view kColophonLabels[] = {U"書名", U"著者", U"発行所", U"発行者", U"発行日", U"印刷所", U"ISBN"};

int colophonScore(const Page& page) {
    int score = 0;
    for (const auto& line : page.lines) {
        for (auto label : kColophonLabels)
            if (line.starts_with(label)) ++score;
        if (line.find(U"奥付") != std::u32string::npos || line.find(U"刷発行") != std::u32string::npos) ++score;
    }
    return score;
}

void readColophon(const Page& page, Found& found) {
    std::optional<std::u32string> unlabelledFirst;
    bool labelSeen = false;
    for (const auto& line : page.lines) {
        bool isLabelled = false;
        if (auto value = labelled(line, U"書名")) {
            found.title = encodedUTF8(*value);
            found.cite("title", page.number, "奥付の書名「" + *found.title + "」");
            isLabelled = true;
        } else if (auto value = labelled(line, U"著者")) {
            found.authors = names(*value);
            found.cite("authors", page.number, "奥付の著者「" + encodedUTF8(*value) + "」");
            isLabelled = true;
        } else if (auto value = labelled(line, U"発行所")) {
            found.publisher = encodedUTF8(*value);
            found.cite("publisher", page.number, "奥付の発行所「" + *found.publisher + "」");
            isLabelled = true;
        } else if (auto value = labelled(line, U"発行者")) {
            found.issuer = encodedUTF8(*value);
            isLabelled = true;
        } else if (auto value = labelled(line, U"発行日")) {
            if (auto date = dateIn(*value); date && !found.date) {
                found.date = *date;
                found.cite("publishedDate", page.number, "奥付の発行日「" + encodedUTF8(*value) + "」");
            }
            isLabelled = true;
        }
        if (auto isbn = isbnIn(line); isbn && !found.isbn) {
            found.isbn = encodedUTF8(*isbn);
            found.cite("isbn", page.number, "奥付の「" + encodedUTF8(line) + "」");
            isLabelled = true;
        }
        if (line.find(U"発行") != std::u32string::npos && !isLabelled) {
            // The first edition's date is the book's date; later printings
            // come below it.
            if (auto date = dateIn(line); date && !found.date) {
                found.date = *date;
                found.cite("publishedDate", page.number, "奥付の「" + encodedUTF8(line) + "」");
                isLabelled = true;
            }
        }
        if (isLabelled) labelSeen = true;
        if (!isLabelled && !labelSeen && !unlabelledFirst && line.size() <= 60 && !namesNothing(line)) {
            unlabelledFirst = line;
        }
    }
    if (!found.publisher && found.issuer) {
        found.publisher = found.issuer;
        found.cite("publisher", page.number, "奥付の発行者「" + *found.issuer + "」");
    }
    if (!found.title && unlabelledFirst) {
        found.title = encodedUTF8(*unlabelledFirst);
        found.cite("title", page.number, "奥付の先頭の行「" + *found.title + "」");
    }
}

bool endsWithPublisherWord(const std::u32string& line) {
    for (std::u32string_view word : {U"書房", U"書店", U"出版", U"出版社", U"社", U"文庫", U"館", U"Press", U"Books"})
        if (line.size() > word.size() && line.ends_with(word)) return true;
    return false;
}

bool hasRoleMark(const std::u32string& line) {
    return line.ends_with(U"著") || line.ends_with(U"編") || line.ends_with(U"訳");
}

// A chapter's heading by its number: 第 and a numeral before 章, 部, 編 …
// ("第三章", "第 1 部"), a number opening the line, or "Chapter".
bool opensWithChapterNumber(const std::u32string& t) {
    if (t.empty()) return false;
    if (isDigit(t.front()) || t.starts_with(U"Chapter") || t.starts_with(U"CHAPTER")) return true;
    if (t.front() != U'第') return false;
    std::size_t k = 1, numerals = 0;
    for (; k < t.size(); ++k) {
        const char32_t c = t[k];
        if (c == U' ') continue;
        if (!isDigit(c) && std::u32string_view(U"〇零一二三四五六七八九十百千").find(c) == std::u32string_view::npos) break;
        ++numerals;
    }
    return numerals > 0 && k < t.size() && std::u32string_view(U"章部編節話回巻幕").find(t[k]) != std::u32string_view::npos;
}

// A line that reads as a sentence of the body: a full stop inside it or
// ending it. A book's title is no sentence; a column of a vertical page that
// ruby widens is.
bool readsAsSentence(const std::u32string& t) { return t.find(U'。') != std::u32string::npos; }

// A note in brackets after a work's name ("(抄)", "（上）") marks a title,
// never a person: a line holding one names no author.
bool holdsBracketedNote(const std::u32string& line) {
    return line.find(U'(') != std::u32string::npos || line.find(U'（') != std::u32string::npos;
}

// The fewest edits that make `part` a run of `whole`'s characters.
std::size_t errorsWithin(const std::u32string& whole, const std::u32string& part) {
    std::vector<std::size_t> row(part.size() + 1);
    for (std::size_t j = 0; j <= part.size(); ++j) row[j] = j;
    std::size_t best = row[part.size()];
    for (char32_t c : whole) {
        std::size_t diagonal = row[0];
        row[0] = 0;  // a run may start anywhere
        for (std::size_t j = 1; j <= part.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (c == part[j - 1] ? 0 : 1)});
            diagonal = above;
        }
        best = std::min(best, row[part.size()]);
    }
    return best;
}

// Whether `line` reads the title again, whole: a scan's reading of a title
// in large type can give its tail first as a line of its own ("初恋(抄)E"
// before "猫・草枕・初恋(抄)"). The shorter line is a run of the longer one
// within a fifth of its characters.
bool readsTitleAgain(const std::u32string& shorter, const std::u32string& line) {
    return shorter.size() >= 2 && line.size() > shorter.size() && 5 * errorsWithin(line, shorter) <= shorter.size();
}

// A title page: one of the first pages with one to five short lines and no
// contents marker. Its first line is the title (or the line right after it
// when that reads it again, whole); the author is a line with a role mark
// (著, 編, 訳); the publisher is a line ending in a publisher's word (書房,
// 出版, Press…), else the last of three or more that is not the author's;
// without a role mark the author is the line just above the publisher (of
// two lines, the second), when it holds no bracketed note.
void readTitlePage(const std::vector<Page>& pages, long long colophon, Found& found) {
    for (const auto& page : pages) {
        if (page.number > 5) break;
        // Page numbers and marks are no lines of a title page.
        std::vector<std::u32string> lines;
        for (const auto& line : page.lines)
            if (!namesNothing(line)) lines.push_back(line);
        if (page.number == colophon || lines.empty() || lines.size() > 5) continue;
        const bool short_ = std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.size() <= 40; });
        const bool contents = std::any_of(lines.begin(), lines.end(), [](const auto& l) {
            return l.find(U"目次") != std::u32string::npos || l.find(U"Contents") != std::u32string::npos;
        });
        // A chapter's opening page, or a page of body text, is no title page:
        // nor is the last page of a vertical book, its few columns as short as
        // a title page's lines but sentences.
        const bool sentences = std::any_of(lines.begin(), lines.end(), readsAsSentence);
        if (!short_ || contents || sentences || opensWithChapterNumber(lines.front())) continue;
        if (lines.size() >= 2 && readsTitleAgain(lines[0], lines[1])) lines.erase(lines.begin());
        if (!found.title) {
            found.title = encodedUTF8(lines.front());
            found.cite("title", page.number, "扉の1行目「" + *found.title + "」");
        }
        std::size_t author = 0;  // 0: none
        for (std::size_t k = 1; k < lines.size() && author == 0; ++k)
            if (hasRoleMark(lines[k]) && !endsWithPublisherWord(lines[k])) author = k;
        std::size_t publisher = 0;
        for (std::size_t k = 1; k < lines.size() && publisher == 0; ++k)
            if (endsWithPublisherWord(lines[k])) publisher = k;
        if (publisher == 0 && lines.size() >= 3 && author != lines.size() - 1) publisher = lines.size() - 1;
        if (author == 0 && publisher > 1) author = publisher - 1;
        if (author == 0 && publisher == 0 && lines.size() == 2) author = 1;
        if (author > 0 && author != publisher && holdsBracketedNote(lines[author]) && !hasRoleMark(lines[author])) author = 0;
        if (publisher > 0 && !found.publisher) {
            found.publisher = encodedUTF8(lines[publisher]);
            found.cite("publisher", page.number, "扉の「" + *found.publisher + "」");
        }
        if (author > 0 && found.authors.empty()) {
            found.authors = names(lines[author]);
            found.cite("authors", page.number, "扉の「" + encodedUTF8(lines[author]) + "」");
        }
        return;
    }
}

struct SizedLine {
    long long page = 0;
    std::u32string text;
    double size = 1;
};

std::vector<SizedLine> frontPageLinesOf(const Json& input) {
    std::vector<SizedLine> lines;
    for (const auto& entry : input.value("frontPageLines", Json::array())) {
        if (!entry.is_object() || !entry.contains("pageNumber") || !entry["pageNumber"].is_number_integer() ||
            !entry.contains("text") || !entry["text"].is_string() || !entry.contains("size") ||
            !entry["size"].is_number()) {
            continue;
        }
        auto text = normalised(decodedUTF8(entry["text"].get<std::string>()));
        if (text.empty()) continue;
        lines.push_back({entry["pageNumber"].get<long long>(), std::move(text), entry["size"].get<double>()});
    }
    return lines;
}

bool hasDate(const std::u32string& line) {
    if (line.find(U'年') != std::u32string::npos && std::any_of(line.begin(), line.end(), isDigit)) return true;
    std::size_t run = 0;
    for (char32_t c : line) {
        run = isDigit(c) ? run + 1 : 0;
        if (run == 4) return true;
    }
    return false;
}

// A line of a title page that can name its author: no date, edition,
// version or publisher, no subtitle (its dash, a colon inside it, or a run
// of words longer than a name's), no page number.
bool readsAsName(const std::u32string& line) {
    if (line.size() > 40 || namesNothing(line) || hasDate(line) || endsWithPublisherWord(line)) return false;
    // No name opens with a number: a numbered heading ("1 これは何?") or a
    // contents line ("94 分 LATEX 2ε 入門") below the title is none.
    if (opensWithChapterNumber(line)) return false;
    // A sentence is none, nor a column of body text (a name, or each name of a list, runs to
    // a dozen characters or so).
    if (line.find(U'。') != std::u32string::npos || line.find(U'．') != std::u32string::npos) return false;
    std::size_t piece = 0;
    for (char32_t c : line) {
        piece = std::u32string_view(U"、,，・/ ").find(c) == std::u32string_view::npos ? piece + 1 : 0;
        if (piece > 20) return false;
    }
    if (std::u32string_view(U"―—–-~〜「『(（").find(line.front()) != std::u32string_view::npos) return false;
    if (holdsBracketedNote(line)) return false;
    for (std::size_t k = 0; k + 1 < line.size(); ++k)
        if (line[k] == U':' || line[k] == U'：') return false;
    std::size_t words = 1;
    for (std::size_t k = 1; k < line.size(); ++k)
        if (line[k] == U' ' && line[k - 1] != U' ' && line[k - 1] < 0x80) ++words;
    if (words > 4) return false;
    // A name's Latin words are capitalised (but for particles such as "van",
    // "de"): "Implement roles and separation" is a subtitle.
    std::u32string word;
    auto lowerCaseWord = [&word] {
        static const std::u32string_view particles[] = {U"van", U"von", U"de", U"der", U"den", U"da", U"di",
                                                        U"del", U"du", U"la", U"le", U"dos", U"das", U"y", U"bin"};
        if (word.empty() || !(word.front() >= U'a' && word.front() <= U'z')) return false;
        return std::find(std::begin(particles), std::end(particles), word) == std::end(particles);
    };
    for (char32_t c : line + U' ') {
        if (c == U' ') {
            if (lowerCaseWord()) return false;
            word.clear();
        } else if (c < 0x80) {
            word.push_back(c);
        } else {
            word.clear();
            word.push_back(U'X'); // a word of Japanese script is no Latin word
        }
    }
    std::u32string lower;
    for (char32_t c : line) lower.push_back(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
    for (std::u32string_view word : {U"版", U"edition", U"release", U"リリース", U"version", U"ver.", U"第"})
        if (lower.find(word) != std::u32string::npos) return false;
    return true;
}

// The authors of a title page: the first line from `after` on that reads as
// a name (not ruby, set at half the body's size), and the lines right below
// it set in its size that do too (one name a line); an address in brackets
// after a name is no part of it.
void readAuthorsAfter(const std::vector<const SizedLine*>& page, std::size_t after, long long pageNumber, Found& found) {
    if (!found.authors.empty()) return;
    auto withoutAddress = [](std::u32string line) {
        const auto open = line.rfind(U'(');
        if (open != std::u32string::npos && open > 0 && line.back() == U')' && line.find(U'@', open) != std::u32string::npos)
            line = normalised(line.substr(0, open));
        return line;
    };
    for (std::size_t k = after; k < page.size(); ++k) {
        const auto first = withoutAddress(page[k]->text);
        // The names stand between the title and the text: a sentence or a
        // numbered heading opens the text, and no line after it (a table's
        // head, a caption, a body line cut at its end) is a name.
        if (readsAsSentence(first) || opensWithChapterNumber(first)) return;
        // Ruby beside a word of the text is set at half its size: no name.
        if (page[k]->size < 0.7 || !readsAsName(first)) continue;
        found.authors = names(first);
        std::string cited = encodedUTF8(page[k]->text);
        for (std::size_t n = k + 1; n < page.size() && std::abs(page[n]->size - page[k]->size) < 0.05; ++n) {
            const auto next = withoutAddress(page[n]->text);
            // A numbered line below the names opens the text ("1. Introduction").
            if (!readsAsName(next) || std::any_of(next.begin(), next.end(), isDigit)) break;
            for (auto& name : names(next)) found.authors.push_back(std::move(name));
            cited += "」「" + encodedUTF8(page[n]->text);
        }
        found.cite("authors", pageNumber, "扉の書名の後の行「" + cited + "」");
        return;
    }
}

// A title page by its line sizes: the first of the first five pages that
// looks like one (at most ten lines, none of body length) and whose largest
// line stands out (at least 1.4 times the body and 1.15 times every other
// line); that line, with a line of the same size right below it, is the
// title, and the first line after it that reads as a name the author. A
// chapter's opening page, its heading large above the body, is none; the
// first page with its title above the text is one when the title is twice
// the body's size and among its first three lines.
// Returns the page read, 0 for none.
long long readTitlePageBySize(const std::vector<SizedLine>& lines, long long colophon, Found& found) {
    long long best = 0;
    double bestSize = 0;
    for (long long page = 1; page <= 5 && best == 0; ++page) {
        if (page == colophon) continue;
        std::size_t count = 0;
        bool bodyLength = false;
        for (const auto& line : lines) {
            if (line.page != page || namesNothing(line.text)) continue;
            ++count;
            if (line.text.size() > 40) bodyLength = true;
        }
        // The first page may set its title above the text: then the title
        // must stand out more and open the page.
        const bool aboveText = count > 10 || bodyLength;
        if (count == 0 || (aboveText && page != 1)) continue;
        // A few short lines that are sentences are the columns of a vertical
        // page of text, no title page (its ruby reads as the largest line).
        const bool sentences = std::any_of(lines.begin(), lines.end(), [&](const SizedLine& line) {
            return line.page == page && readsAsSentence(line.text);
        });
        if (!aboveText && sentences) continue;
        double largest = 0, second = 0;
        for (const auto& line : lines) {
            if (line.page != page || namesNothing(line.text)) continue;
            if (line.size > largest) {
                second = largest;
                largest = line.size;
            } else if (line.size > second) {
                second = line.size;
            }
        }
        if (largest < (aboveText ? 2.0 : 1.4)) continue;
        if (aboveText) {
            std::size_t position = 0;
            for (const auto& line : lines) {
                if (line.page != page || namesNothing(line.text)) continue;
                if (line.size >= largest - 0.15) break;
                ++position;
            }
            if (position >= 3) continue;
        }
        // A chapter heading opening a page is no title, nor is a sentence.
        bool numbered = false;
        for (const auto& line : lines) {
            if (line.page != page || namesNothing(line.text) || line.size < largest - 0.15) continue;
            numbered = opensWithChapterNumber(line.text) || readsAsSentence(line.text);
            break;
        }
        if (numbered) continue;
        // Lines of the title's own size count as one title.
        double other = 0;
        for (const auto& line : lines) {
            if (line.page == page && !namesNothing(line.text) && line.size < largest - 0.15) other = std::max(other, line.size);
        }
        if (other > 0 && largest < other * 1.15) continue;
        bestSize = largest;
        best = page;
    }
    if (best == 0) return 0;
    std::u32string title;
    std::size_t after = 0;
    bool inTitle = false;
    std::vector<const SizedLine*> page;
    for (const auto& line : lines)
        if (line.page == best && !namesNothing(line.text)) page.push_back(&line);
    for (std::size_t k = 0; k < page.size(); ++k) {
        const bool large = page[k]->size >= bestSize - 0.15;
        // A date set as large as the title below it (「公開日: 2024 年 01 月
        // 31 日」) is the title page's date, no line of the title.
        if (large && inTitle && hasDate(page[k]->text)) break;
        if (large && (title.empty() || inTitle)) {
            if (!title.empty() && title.back() < 0x80 && page[k]->text.front() < 0x80) title.push_back(U' ');
            title += page[k]->text;
            inTitle = true;
            after = k + 1;
        } else if (inTitle) {
            break;
        }
    }
    if (!found.title) {
        found.title = encodedUTF8(title);
        found.cite("title", best, "扉の最も大きい行「" + *found.title + "」");
    }
    for (std::size_t k = after; k < page.size(); ++k) {
        if (!found.publisher && endsWithPublisherWord(page[k]->text)) {
            found.publisher = encodedUTF8(page[k]->text);
            found.cite("publisher", best, "扉の「" + *found.publisher + "」");
        }
    }
    readAuthorsAfter(page, after, best, found);
    return best;
}

// The title the conversion's layout set (larger than every heading of the
// book) where the page's sizes alone told no title page, and the names
// after it on its page. Returns its page, 0 for none.
long long readLayoutTitle(const Json& input, const std::vector<SizedLine>& lines, long long colophon, Found& found) {
    const auto entry = input.value("layoutTitle", Json());
    if (!entry.is_object() || !entry.contains("pageNumber") || !entry["pageNumber"].is_number_integer() ||
        !entry.contains("text") || !entry["text"].is_string()) {
        return 0;
    }
    const long long pageNumber = entry["pageNumber"].get<long long>();
    const auto title = normalised(decodedUTF8(entry["text"].get<std::string>()));
    if (pageNumber == colophon || title.empty() || namesNothing(title) || opensWithChapterNumber(title)) return 0;
    if (!found.title) {
        found.title = encodedUTF8(title);
        found.cite("title", pageNumber, "表題として組まれた行「" + *found.title + "」");
    }
    // The title's lines on its page (a title over two lines is one), then the names after them.
    std::vector<const SizedLine*> page;
    for (const auto& line : lines)
        if (line.page == pageNumber && !namesNothing(line.text)) page.push_back(&line);
    std::size_t after = 0;
    for (std::size_t k = 0; k < page.size(); ++k) {
        if (title.find(page[k]->text) != std::u32string::npos) {
            after = k + 1;
            if (title.ends_with(page[k]->text)) break;
        }
    }
    if (after > 0) readAuthorsAfter(page, after, pageNumber, found);
    return pageNumber;
}

// "ja" where kana and kanji carry the text (a quarter of the Latin letters
// suffices: one of them says more), "en" where Latin letters do.
std::string languageOf(const std::vector<Page>& pages) {
    std::size_t japanese = 0, latin = 0;
    for (const auto& page : pages) {
        for (const auto& line : page.lines) {
            for (char32_t c : line) {
                if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)) {
                    ++japanese;
                } else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
                    ++latin;
                }
            }
        }
    }
    if (latin > 0 && japanese * 4 < latin) return "en";
    return "ja";
}

Json answerBibliography(const ChatRequest& request) {
    const auto input = inlinedFile(request.prompt, "bibliography-pages.json");
    if (!input || !input->is_object() || !(*input)["sourceTitle"].is_string()) {
        throw std::runtime_error("no bibliography-pages.json in the prompt");
    }
    const auto pages = pagesOf(*input);
    Found found;
    const Page* colophon = nullptr;
    int best = 1;  // one label alone is no colophon
    for (const auto& page : pages) {
        const int score = colophonScore(page);
        if (score > best || (score == best && colophon && score > 1)) {
            best = score;
            colophon = &page;
        }
    }
    if (colophon) readColophon(*colophon, found);
    const long long colophonPage = colophon ? colophon->number : 0;
    const auto front = frontPageLinesOf(*input);
    if (readTitlePageBySize(front, colophonPage, found) == 0 && readLayoutTitle(*input, front, colophonPage, found) == 0) {
        readTitlePage(pages, colophonPage, found);
    }
    // The document information, where the pages left the title or the
    // authors open.
    const auto information = input->value("documentInformation", Json::object());
    if (information.is_object()) {
        if (!found.title && information.contains("title") && information["title"].is_string()) {
            found.title = information["title"].get<std::string>();
            found.citeFile("title", "PDFの文書情報のTitle「" + *found.title + "」");
        }
        if (found.authors.empty() && information.contains("author") && information["author"].is_string()) {
            const auto author = information["author"].get<std::string>();
            found.authors = names(normalised(decodedUTF8(author)));
            if (!found.authors.empty()) found.citeFile("authors", "PDFの文書情報のAuthor「" + author + "」");
        }
    }
    if (!found.isbn) {
        for (const auto& page : pages) {
            for (const auto& line : page.lines) {
                if (auto isbn = isbnIn(line); isbn && !found.isbn) {
                    found.isbn = encodedUTF8(*isbn);
                    found.cite("isbn", page.number, "「" + encodedUTF8(line) + "」");
                }
            }
        }
    }
    const std::string language = languageOf(pages);
    const bool read = colophon != nullptr || found.title.has_value();
    auto orNull = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    return Json{{"title", found.title ? Json(*found.title) : (*input)["sourceTitle"]},
                {"authors", found.authors},
                {"language", language},
                {"publisher", orNull(found.publisher)},
                {"publishedDate", orNull(found.date)},
                {"isbn", orNull(found.isbn)},
                {"description", nullptr},
                {"subjects", Json::array()},
                {"confidence", colophon ? 0.8 : read ? 0.6 : 0.5},
                {"evidence", found.evidence}};
}

} // namespace

Rule bibliographyRule() {
    return {"bibliography",
            [](const Json& format) {
                return propertyNames(format) == std::vector<std::string>{"authors", "confidence", "description",
                                                                         "evidence", "isbn", "language",
                                                                         "publishedDate", "publisher", "subjects",
                                                                         "title"};
            },
            answerBibliography,
            // Evidence cited from a page past the book's end.
            [](Json answer, const ChatRequest& request) {
                long long pageCount = 1;
                if (const auto input = inlinedFile(request.prompt, "bibliography-pages.json");
                    input && input->is_object() && (*input)["pageCount"].is_number_integer()) {
                    pageCount = (*input)["pageCount"].get<long long>();
                }
                answer["evidence"].push_back(
                    {{"field", "title"}, {"pageNumber", pageCount + 1}, {"evidence", "存在しないページ"}});
                return answer;
            }};
}

} // namespace devmodel
