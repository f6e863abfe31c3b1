// Page layout: every OCR line becomes a block of its own in input order, and
// every Docling table and picture a block that takes it over, so the answer
// always passes the application's checks. Lines that lie mostly inside a
// Docling title or section header are section headers, whatever role the
// line's position suggests, and the lines of one such header one block:
// boxes, not texts, are compared, because the OCR text and the PDF's text
// layer differ. So is a short line set a fifth
// larger than the page's body lines, as a reader sees a heading on a scan
// that Docling read as plain text; a line turned on the page, one mostly of
// digits and marks, a command line, a line a sentence ends within, a long
// line that runs on to the body's right edge, a row of a ruled table, a box
// that reaches into another line's and a line by a table or picture are none.
#include "rules.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

namespace devmodel {
namespace {

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};

std::optional<Box> boxOf(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    for (const char* key : {"x", "y", "width", "height"}) {
        if (!value.contains(key) || !value[key].is_number()) return std::nullopt;
    }
    return Box{value["x"].get<double>(), value["y"].get<double>(), value["width"].get<double>(),
               value["height"].get<double>()};
}

// The share of `line`'s area that lies inside `area`.
double shareInside(const Box& line, const Box& area) {
    const double lineArea = line.width * line.height;
    if (lineArea <= 0) return 0;
    const double w = std::min(line.x + line.width, area.x + area.width) - std::max(line.x, area.x);
    const double h = std::min(line.y + line.height, area.y + area.height) - std::max(line.y, area.y);
    if (w <= 0 || h <= 0) return 0;
    return w * h / lineArea;
}

// Every property the block schema lists, null unless set: strict schemas
// want them all.
Json blockWith(const Json& blockProperties, Json values) {
    Json block = Json::object();
    if (blockProperties.is_object()) {
        for (const auto& [key, value] : blockProperties.items()) block[key] = nullptr;
    }
    for (auto& [key, value] : values.items()) block[key] = value;
    return block;
}

bool isVertical(const Json& line) { return line.value("writing_mode", "") == "vertical"; }

std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    for (char32_t c : decodedUTF8(text))
        if (c != U' ' && c != U'\u3000') ++count;
    return count;
}

// The size of a line's type: its height, or a vertical line's width.
double typeSize(const Json& line, const Box& box) { return isVertical(line) ? box.width : box.height; }

// The median type size of the page's body lines (eight characters or more),
// horizontal and vertical apart; 0 where fewer than two such lines exist.
std::pair<double, double> bodyLineSizes(const Json& lines) {
    std::vector<double> horizontal, vertical;
    for (const auto& line : lines) {
        auto box = boxOf(line.value("rect", Json()));
        if (!box || line.value("role", "") != "body" || characterCount(line.value("text", "")) < 8) continue;
        (isVertical(line) ? vertical : horizontal).push_back(typeSize(line, *box));
    }
    auto median = [](std::vector<double> sizes) {
        if (sizes.size() < 2) return 0.0;
        std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
        return sizes[sizes.size() / 2];
    };
    return {median(horizontal), median(vertical)};
}

// The right edge of the page's horizontal body lines (eight characters or
// more): the one a tenth of them pass, so a line or two running into the
// margin doesn't set it; 0 where there are none.
double bodyRightEdge(const Json& lines) {
    std::vector<double> rights;
    for (const auto& line : lines) {
        auto box = boxOf(line.value("rect", Json()));
        if (!box || isVertical(line) || line.value("role", "") != "body" ||
            characterCount(line.value("text", "")) < 8)
            continue;
        rights.push_back(box->x + box->width);
    }
    if (rights.empty()) return 0;
    std::sort(rights.begin(), rights.end());
    return rights[(rights.size() * 9) / 10];
}

// A horizontal line of fifteen characters or more that runs on to the body's
// right edge (within one and a half of its height) is a line of a paragraph
// or a footnote, however tall its box: a heading is a line of its own and ends
// short. On the colour scans of the browser-printed Debian guide and of the
// office-suite handbook, full lines of body text and footnotes read with their
// boxes 1.2-2.0 times the body's (the page turned 0.8°, a speck or the next
// page showing through taken in) and end 0-15 px short of the edge at 300 dpi;
// their headings, of 9-25 characters, end 300 px short or more.
bool runsToRightEdge(const Json& line, const Box& box, double rightEdge) {
    return !isVertical(line) && rightEdge > 0 && characterCount(line.value("text", "")) >= 15 &&
           box.x + box.width >= rightEdge - 1.5 * box.height;
}

// Whether a horizontal line's box reaches into another horizontal line's box
// above or below it by more than a fifth of the smaller one's height: two
// lines read as one (a listing's two lines on the colour scan of the printed
// guide, page 14: 58 px tall over a 36 px body, 8 px into the 28 px line
// above), not a heading, which stands apart.
bool overlapsAnotherLine(const Json& line, const Box& box, const Json& lines) {
    if (isVertical(line)) return false;
    for (const auto& other : lines) {
        if (&other == &line || isVertical(other)) continue;
        auto them = boxOf(other.value("rect", Json()));
        if (!them) continue;
        const double across = std::min(box.x + box.width, them->x + them->width) - std::max(box.x, them->x);
        const double down = std::min(box.y + box.height, them->y + them->height) - std::max(box.y, them->y);
        if (across > 0 && down > 0.2 * std::min(box.height, them->height)) return true;
    }
    return false;
}

// A short line, no sentence, set at least a fifth larger than the body.
bool setLargerThanBody(const Json& line, const Box& box, const std::pair<double, double>& bodySize,
                       double rightEdge) {
    const double body = isVertical(line) ? bodySize.second : bodySize.first;
    const std::string text = line.value("text", "");
    const auto count = characterCount(text);
    if (!(body > 0) || count < 2 || count > 40 || text.ends_with("。")) return false;
    if (runsToRightEdge(line, box, rightEdge)) return false;
    // A bar is a table's rule read as a character: the line is a row of a
    // ruled table the page's floats missed (the office-suite handbook's
    // 4x4 table on its colour 200 dpi scan), not a heading.
    if (text.find('|') != std::string::npos) return false;
    // A sentence that ends within the line ("…できる。ユーザは次の") is body
    // text, whatever its box: a scan's reading can make a line's box taller.
    if (const auto stop = text.find("。"); stop != std::string::npos && stop + 3 < text.size()) return false;
    // Marks and numbers alone (arrowheads of a drawing, a page number) are no
    // heading, nor a line mostly of them past its section number (a chart's
    // tick labels read with stray marks, a table's figures).
    const std::u32string characters = decodedUTF8(text);
    std::size_t at = 0;
    while (at < characters.size() && ((characters[at] >= U'0' && characters[at] <= U'9') || characters[at] == U'.')) ++at;
    std::size_t letters = 0, counted = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        if (c == U' ' || c == U'\u3000') continue;
        const bool letter = c >= 0x3040 || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
        if (letter) ++letters;
        if (i >= at) ++counted;
    }
    if (letters < 2 || letters * 5 < counted * 3) return false;
    // A command line of a listing or a terminal: a prompt, an address.
    if (std::u32string_view(U"$#%>").find(characters.front()) != std::u32string_view::npos ||
        text.find("://") != std::string::npos) {
        return false;
    }
    // A vertical column with its ruby beside it is wider than the others: a heading is short.
    if (isVertical(line) && count > 24) return false;
    // A horizontal line standing taller than it is wide is turned on the page
    // (a chart's axis label, a rotated column head): its height is its length.
    if (!isVertical(line) && box.height > box.width) return false;
    return typeSize(line, box) >= 1.2 * body;
}

// A line inside a table or picture, or beside one on its band (a drawing's
// label the picture's box left out): its type size tells no heading.
bool byAFloat(const Box& line, const std::vector<Box>& floats) {
    for (const auto& area : floats) {
        const double overlap = std::min(line.y + line.height, area.y + area.height) - std::max(line.y, area.y);
        const double reach = 3 * line.height;
        if (overlap > 0.3 * line.height && line.x < area.x + area.width + reach && line.x + line.width > area.x - reach)
            return true;
    }
    return false;
}

Json answerPage(const ChatRequest& request) {
    const auto input = jsonAfter(request.prompt, "入力JSON:\n");
    if (!input || !input->is_object() || !input->contains("page")) throw std::runtime_error("no page input in the prompt");
    Json blockProperties;
    try {
        blockProperties = request.format.at("properties").at("blocks").at("items").at("properties");
    } catch (const Json::exception&) {
        blockProperties = Json::object();
    }

    std::vector<Box> headingBoxes;
    std::vector<std::string> headingLabels; // "title" or "section_header", of each box
    std::vector<Box> floatBoxes;           // the tables and pictures
    std::vector<std::string> takenOver;
    std::set<std::string> seen;
    for (const auto& element : input->value("docling_elements", Json::array())) {
        const std::string ref = element.value("ref", "");
        const std::string label = element.value("label", "");
        if ((label == "title" || label == "section_header") && element.contains("rect")) {
            if (auto box = boxOf(element["rect"])) {
                headingBoxes.push_back(*box);
                headingLabels.push_back(label);
            }
        }
        if ((ref.rfind("#/tables/", 0) == 0 || ref.rfind("#/pictures/", 0) == 0) && seen.insert(ref).second) {
            takenOver.push_back(ref);
            if (auto box = boxOf(element.value("rect", Json()))) floatBoxes.push_back(*box);
        }
    }

    const auto lines = input->value("lines", Json::array());
    const auto bodySize = bodyLineSizes(lines);
    const double rightEdge = bodyRightEdge(lines);
    Json blocks = Json::array();
    auto nextId = [&] { return "b" + std::to_string(blocks.size() + 1); };
    std::map<std::size_t, std::size_t> headingBlocks; // heading box → its block
    for (const auto& line : lines) {
        const std::string role = line.value("role", "");
        std::string label = "text";
        Json level = nullptr;
        // A heading box or type set larger than the body outweighs the role
        // hint: a chapter title set near the top of its page sits where
        // running heads do.
        std::optional<std::size_t> area;
        if (auto box = boxOf(line.value("rect", Json()))) {
            bool heading = role != "footer" && setLargerThanBody(line, *box, bodySize, rightEdge) &&
                           !byAFloat(*box, floatBoxes) && !overlapsAnotherLine(line, *box, lines);
            // Readers of one PDF place a vertical glyph up to half its width apart
            // (poppler's boxes of Identity-V text stand half a glyph to the right
            // of the ink): for a vertical line the heading's box is widened by that.
            for (std::size_t k = 0; k < headingBoxes.size() && !area; ++k) {
                Box widened = headingBoxes[k];
                if (isVertical(line)) {
                    widened.x -= 0.5 * box->width;
                    widened.width += box->width;
                }
                if (shareInside(*box, widened) >= 0.5) area = k;
            }
            if (area && headingLabels[*area] == "title") {
                label = "title"; // the document's title is no section
            } else if (heading || area) {
                label = "section_header";
                level = 1;
            }
        }
        // The lines of one Docling heading are one heading: a chapter number set
        // apart from its title, a title over two lines (a running head may come
        // between them in the input's order).
        if (area) {
            if (auto taken = headingBlocks.find(*area); taken != headingBlocks.end()) {
                blocks[taken->second]["lines"].push_back(line.value("id", ""));
                continue;
            }
            headingBlocks.emplace(*area, blocks.size());
        }
        if (label == "text" && role == "header") {
            label = "page_header";
        } else if (label == "text" && role == "footer") {
            label = "page_footer";
        }
        Json values{{"id", nextId()}, {"label", label}, {"lines", Json::array({line.value("id", "")})}};
        if (!level.is_null()) values["level"] = level;
        blocks.push_back(blockWith(blockProperties, std::move(values)));
    }
    for (const auto& ref : takenOver) {
        const std::string label = ref.rfind("#/tables/", 0) == 0 ? "table" : "picture";
        blocks.push_back(blockWith(blockProperties, {{"id", nextId()}, {"label", label}, {"docling_ref", ref}}));
    }
    return Json{{"page", (*input)["page"]}, {"blocks", blocks}, {"discard_docling_refs", Json::array()}};
}

// The block of a body line left out, so the answer misses a line the page
// must place; without one, a block points at a line the page never had.
Json spoilPage(Json answer, const ChatRequest& request) {
    const auto input = jsonAfter(request.prompt, "入力JSON:\n");
    std::set<std::string> bodyLines;
    if (input && input->is_object()) {
        for (const auto& line : input->value("lines", Json::array())) {
            if (line.is_object() && line.value("role", "") == "body") bodyLines.insert(line.value("id", ""));
        }
    }
    auto& blocks = answer["blocks"];
    for (auto block = blocks.begin(); block != blocks.end(); ++block) {
        const auto lines = block->value("lines", Json());
        if (lines.is_array() && lines.size() == 1 && lines[0].is_string() && bodyLines.contains(lines[0].get<std::string>())) {
            blocks.erase(block);
            return answer;
        }
    }
    for (auto& block : blocks) {
        if (block.value("lines", Json()).is_array()) {
            block["lines"] = Json::array({"L-unknown"});
            return answer;
        }
    }
    return answer;
}

} // namespace

Rule pageLayoutRule() {
    return {"page-layout",
            [](const Json& format) {
                return propertyNames(format) == std::vector<std::string>{"blocks", "discard_docling_refs", "page"};
            },
            answerPage, spoilPage};
}

} // namespace devmodel
