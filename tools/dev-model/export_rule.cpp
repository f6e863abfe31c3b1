// Polished book exports: the run's source projection arrives inlined in the
// prompt (Ollama requests carry the attached file there). Each page's own
// lines come back under its marker: as Markdown with the page marker line,
// or as HTML with one <section data-tomelet-page="N"> per page holding the
// lines escaped. Comment lines and the projection's document title (the
// line after its "<!-- tomelet book=" header) are left out, so the answer
// carries each page's marker exactly once; every other line of a page is
// kept (a table's rows together), whatever it begins with (the projection
// escapes the book's text, so a shell prompt "# dmesg" arrives as "\# dmesg").
#include "rules.h"

#include <map>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace devmodel {
namespace {

// The inlined file whose name starts with "source-" and ends with ".md".
std::string inlinedSource(const std::string& prompt) {
    const std::string lead = "--- ファイル: ";
    const auto start = prompt.find(lead + "source-");
    if (start == std::string::npos) throw std::runtime_error("no source projection in the prompt");
    const auto nameEnd = prompt.find(" ---\n", start);
    if (nameEnd == std::string::npos) throw std::runtime_error("unterminated source projection");
    const std::string name = prompt.substr(start + lead.size(), nameEnd - start - lead.size());
    const std::string close = "\n--- ファイル終わり: " + name + " ---";
    const auto end = prompt.find(close, nameEnd);
    if (end == std::string::npos) throw std::runtime_error("unterminated source projection");
    return prompt.substr(nameEnd + 5, end - nameEnd - 5);
}

// Each page's lines, by page number, in the order the source gives them.
std::map<long long, std::vector<std::string>> pageLines(const std::string& source) {
    static const std::regex marker(R"(^<!-- tomelet-page=([0-9]+) -->$)");
    std::map<long long, std::vector<std::string>> pages;
    long long current = -1;
    bool titleNext = false;
    std::size_t from = 0;
    while (from <= source.size()) {
        auto end = source.find('\n', from);
        if (end == std::string::npos) end = source.size();
        const std::string line = source.substr(from, end - from);
        from = end + 1;
        std::smatch match;
        if (std::regex_match(line, match, marker)) {
            current = std::stoll(match[1]);
            pages[current];
            continue;
        }
        const bool title = titleNext && line.rfind("# ", 0) == 0;
        titleNext = line.rfind("<!-- tomelet book=", 0) == 0;
        if (current < 0 || line.empty() || title || line.rfind("<!--", 0) == 0) continue;
        pages[current].push_back(line);
    }
    return pages;
}

// The text a line of the projection's Markdown stands for: its backslash
// escapes and the character references it writes for & < > undone.
std::string shown(const std::string& markdown) {
    static constexpr std::string_view punctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    static constexpr std::pair<std::string_view, char> references[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        const char c = markdown[i];
        if (c == '\\' && i + 1 < markdown.size() && punctuation.find(markdown[i + 1]) != std::string_view::npos) {
            out.push_back(markdown[++i]);
            continue;
        }
        bool replaced = false;
        for (const auto& [reference, character] : references) {
            if (std::string_view(markdown).substr(i, reference.size()) == reference) {
                out.push_back(character);
                i += reference.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(c);
    }
    return out;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

Json answerExport(const ChatRequest& request) {
    static const std::regex range(R"(” pages ([0-9]+)-([0-9]+)\.\n)");
    std::smatch match;
    if (!std::regex_search(request.prompt, match, range)) throw std::runtime_error("no page range in the prompt");
    const long long first = std::stoll(match[1]);
    const long long last = std::stoll(match[2]);
    const bool markdown = request.prompt.find("\nProduce polished Markdown") != std::string::npos;
    auto pages = pageLines(inlinedSource(request.prompt));
    std::string content;
    for (long long page = first; page <= last; ++page) {
        const auto& lines = pages[page];
        if (markdown) {
            content += "<!-- tomelet-page=" + std::to_string(page) + " -->\n\n";
            // A table's rows stay one block, or the answer would be no table.
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const bool row = lines[k].rfind("|", 0) == 0;
                const bool rowNext = k + 1 < lines.size() && lines[k + 1].rfind("|", 0) == 0;
                content += lines[k] + (row && rowNext ? "\n" : "\n\n");
            }
        } else {
            content += "<section data-tomelet-page=\"" + std::to_string(page) + "\">\n";
            for (const auto& line : lines) {
                if (line.rfind("### ", 0) == 0)
                    content += "<h3>" + escaped(shown(line.substr(4))) + "</h3>\n";
                else if (line.rfind("## ", 0) == 0)
                    content += "<h2>" + escaped(shown(line.substr(3))) + "</h2>\n";
                else
                    content += "<p>" + escaped(shown(line)) + "</p>\n";
            }
            content += "</section>\n";
        }
    }
    return Json{{"content", content}};
}

} // namespace

Rule exportRule() {
    return {"export",
            [](const Json& format) { return propertyNames(format) == std::vector<std::string>{"content"}; },
            answerExport, nullptr};
}

} // namespace devmodel
