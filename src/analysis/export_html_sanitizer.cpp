/*
 * Rebuilds an HTML fragment from its parsed tree, so that only listed elements and attributes are
 * written out again. sanitizedExportHTML parses with Gumbo and hands the root's children to
 * writeChildren, which asks treatment about each element, openingTag for its filtered tag, and
 * appendEscaped for text. Nothing of the input's markup is copied verbatim: tags are put together
 * from lowercase names, and text and attribute values are escaped anew. The tree points into the
 * caller's fragment, so both must live until the walk is over.
 */
#include "analysis/export_html_sanitizer.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::analysis {

namespace {

// keep writes the tag and goes on into the content, unwrap goes into the content without a tag,
// and drop skips the element with everything below it.
enum class Treatment { keep, unwrap, drop };

constexpr std::array kKeptElements{
    "section", "h1",   "h2",     "h3",  "h4",     "h5",   "h6",      "p",    "ul",   "ol",         "li",
    "dl",      "dt",   "dd",     "table", "caption", "thead", "tbody", "tfoot", "tr", "th",         "td",
    "colgroup", "col", "figure", "figcaption", "em", "strong", "b",    "i",    "u",    "s",          "small",
    "sub",     "sup",  "mark",   "code", "pre",   "kbd",  "samp",    "var",  "blockquote", "q",    "cite",
    "abbr",    "br",   "hr",     "span", "div",   "ruby", "rt",      "rp",   "a",    "img",        "wbr",
    "article", "header", "footer", "aside", "address", "time", "del", "ins", "dfn"};

// Elements whose content must not reach the page either.
constexpr std::array kDroppedElements{
    "script",   "style",    "iframe", "frame",  "frameset", "object", "embed",  "applet", "link",    "meta",
    "base",     "form",     "input",  "button", "select",   "option", "optgroup", "textarea", "datalist",
    "output",   "fieldset", "legend", "label",  "noscript", "template", "svg",  "math",   "audio",  "video",
    "source",   "track",    "canvas", "map",    "area",     "picture", "portal", "dialog", "title",  "head",
    "noembed",  "noframes", "xmp",    "plaintext", "param", "slot"};

// href and src are absent on purpose: openingTag admits them only on a and img, after a check of
// the address. Anything else not listed, such as style, class or onclick, is left out.
constexpr std::array kKeptAttributes{"data-tomelet-page", "id", "lang", "dir", "title", "colspan", "rowspan",
                                     "scope", "headers", "start", "reversed", "alt", "datetime", "cite"};

// These get no closing tag and their children aren't visited. Each name must also be in
// kKeptElements to be written at all.
constexpr std::array kVoidElements{"br", "hr", "img", "col", "wbr"};

// Compares the characters exactly, so callers pass names already in lowercase.
template <std::size_t N>
bool contains(const std::array<const char*, N>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for the negative values a plain char can have in
    // UTF-8 text.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Gumbo has no name for a tag it doesn't know, so the name is cut from the source text: <My-Tag
// class="x"> gives "my-tag". The cut changes its argument, hence the copy of the piece.
std::string elementName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return lowercase(std::string_view(original.data, original.length));
}

Treatment treatment(const GumboElement& element, const std::string& name) {
    // Comes before the name lists, because SVG and MathML can hold elements with the names of HTML
    // ones.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return Treatment::drop;
    if (contains(kDroppedElements, name)) return Treatment::drop;
    if (contains(kKeptElements, name)) return Treatment::keep;
    // An unlisted element loses its tag but not its text: <font>word</font> becomes word.
    return Treatment::unwrap;
}

// An address a page may point at without leaving the book: a fragment of
// the page itself or the application's own deep link. Control characters
// and blanks browsers would skip make no other scheme pass.
bool isAllowedAddress(std::string_view value) {
    // Only the test uses the compacted copy; the attribute is written with its original value. "
    // #p3" passes, while "java", a tab and "script:x" join to "javascript:x" and fail. An empty
    // address fails too.
    std::string compact;
    for (char c : value) {
        if (static_cast<unsigned char>(c) > 0x20) compact.push_back(c);
    }
    if (!compact.empty() && compact.front() == '#') return true;
    return lowercase(compact).rfind("tomelet:", 0) == 0;
}

// Gumbo has already decoded character references, so they must be encoded again: &lt;b&gt; in the
// source arrives as <b> and would turn into a tag if copied as it is. Double quotes need it only
// in attributes, which are written between them.
void appendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) {
                out += "&quot;";
                break;
            }
            out.push_back(c);
            break;
        default: out.push_back(c);
        }
    }
}

const char* attributeValue(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? attribute->value : nullptr;
}

// What to write when a kept element's content is done.
struct Open {
    // Points into Gumbo's tree and doesn't own it, so an entry is valid only until the output is
    // destroyed.
    const GumboVector* children = nullptr;
    unsigned next = 0;
    std::string closing;
};

// The opening tag of a kept element (attributes filtered), or nothing when
// the element goes.
std::optional<std::string> openingTag(const GumboElement& element, const std::string& name) {
    std::string attributes;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const std::string attributeName = lowercase(attribute.name);
        const bool address = (name == "a" && attributeName == "href") || (name == "img" && attributeName == "src");
        // An a whose href is refused stays as an element without the link.
        if (address ? !isAllowedAddress(attribute.value) : !contains(kKeptAttributes, attributeName)) continue;
        attributes += " " + attributeName + "=\"";
        appendEscaped(attributes, attribute.value, true);
        attributes += "\"";
    }
    // An image without an allowed src has nothing to show, so the whole element goes, its alt text
    // included.
    if (name == "img") {
        const char* src = attributeValue(element, "src");
        if (!src || !isAllowedAddress(src)) return std::nullopt;
    }
    return "<" + name + attributes + ">";
}

// Walks the tree with a stack of its own: a fragment nested thousands deep
// must not exhaust the thread's stack.
void writeChildren(std::string& out, const GumboVector& top) {
    std::vector<Open> stack{{&top, 0, {}}};
    while (!stack.empty()) {
        Open& open = stack.back();
        // All children are done, so the closing tag is due. It is empty for the top level and for
        // unwrapped elements.
        if (open.next == open.children->length) {
            out += open.closing;
            stack.pop_back();
            continue;
        }
        // The index moves on before a child is pushed, so the walk later resumes at the next
        // sibling. A push may also move the stack's storage, so open must not be used after one;
        // node refers to the tree and stays valid.
        const auto& node = *static_cast<const GumboNode*>(open.children->data[open.next++]);
        switch (node.type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const auto& element = node.v.element;
            const std::string name = elementName(element);
            const Treatment what = treatment(element, name);
            if (what == Treatment::drop) break;
            if (what == Treatment::unwrap) {
                stack.push_back({&element.children, 0, {}});
                break;
            }
            const auto tag = openingTag(element, name);
            if (!tag) break;
            out += *tag;
            if (!contains(kVoidElements, name)) stack.push_back({&element.children, 0, "</" + name + ">"});
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE: appendEscaped(out, node.v.text.text, false); break;
        case GUMBO_NODE_COMMENT:
        case GUMBO_NODE_DOCUMENT: break;
        }
    }
}

} // namespace

std::string sanitizedExportHTML(std::string_view fragment) {
    GumboOptions options = kGumboDefaultOptions;
    // Parses as if inside <body>, so the fragment needs no html or body tags of its own and a
    // table row outside a table loses its tags.
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, fragment.data(), fragment.size());
    std::string out;
    if (!output) return out;
    // A fragment parse puts the nodes under the root <html> element.
    const GumboNode& root = *output->root;
    if (root.type == GUMBO_NODE_ELEMENT) writeChildren(out, root.v.element.children);
    // Must follow the walk, which reads names, values and text from the tree, and needs the same
    // options as the parse for its deallocator.
    gumbo_destroy_output(&options, output);
    return out;
}

} // namespace tomelet::analysis
