#include "analysis/export_html_sanitizer.h"
#include "fuzz_target.h"

#include <gumbo.h>

#include <cctype>
#include <string>

// Whatever a model writes, the filtered fragment, read again as a browser
// reads the body of a page, holds no script or style, no event handler or
// style attribute and no address with a scheme other than "tomelet:".
namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The scheme a browser would see: leading and trailing controls and spaces
// are stripped and tabs and line breaks removed anywhere before it is read.
std::string schemeOf(std::string_view value) {
    std::string cleaned;
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    std::size_t start = 0;
    while (start < cleaned.size() && static_cast<unsigned char>(cleaned[start]) <= 0x20) ++start;
    std::size_t i = start;
    if (i >= cleaned.size() || !std::isalpha(static_cast<unsigned char>(cleaned[i]))) return {};
    while (i < cleaned.size() &&
           (std::isalnum(static_cast<unsigned char>(cleaned[i])) || cleaned[i] == '+' || cleaned[i] == '-' ||
            cleaned[i] == '.')) {
        ++i;
    }
    if (i >= cleaned.size() || cleaned[i] != ':') return {};
    return lowered(std::string_view(cleaned).substr(start, i - start));
}

bool isAddressAttribute(const std::string& name) {
    return name == "href" || name == "src" || name == "srcset" || name == "action" || name == "formaction" ||
           name == "poster" || name == "background" || name == "cite" || name == "longdesc" || name == "data" ||
           name == "xlink:href" || name == "ping";
}

void check(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& element = node->v.element;
    switch (element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_MATH:
            __builtin_trap();
        default:
            break;
    }
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const std::string name = lowered(attribute->name);
        if (name.starts_with("on") || name == "style") __builtin_trap();
        if (isAddressAttribute(name)) {
            const std::string scheme = schemeOf(attribute->value);
            if (!scheme.empty() && scheme != "tomelet") __builtin_trap();
        }
    }
    for (unsigned i = 0; i < element.children.length; ++i) {
        check(static_cast<const GumboNode*>(element.children.data[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string filtered = tomelet::analysis::sanitizedExportHTML(tomelet::fuzz::bytes(data, size));
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    GumboOutput* output = gumbo_parse_with_options(&options, filtered.data(), filtered.size());
    check(output->root);
    gumbo_destroy_output(&options, output);
    return 0;
}
