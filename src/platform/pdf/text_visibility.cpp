/*
 * Measures what share of a page's text bytes is drawn in an invisible render mode. invisibleShare
 * parses the page's content with a TextCounter, which tracks the render mode and adds the length
 * of each shown string to one of two totals. A form drawn on the way is parsed by a nested counter
 * that shares those totals and the set of forms still being drawn, so once parsing ends the sums
 * cover the page and the forms followed.
 */
#include "platform/pdf/text_visibility.h"

#include "platform/pdf/qpdf_page_file.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>
#include <utility>
#include <vector>

namespace tomelet::pdf {

namespace {

// Forms drawn inside forms deeper than this are not followed.
constexpr int kMaximumFormDepth = 8;

bool invisibleMode(long long mode) { return mode == 3 || mode == 7; }

// Counts shown text bytes by visibility through one content stream, following
// the forms it draws with their own resources; the render mode is part of the
// graphics state, saved by q and restored by Q, and a form starts from the
// state it is drawn in.
class TextCounter : public QPDFObjectHandle::ParserCallbacks {
public:
    TextCounter(QPDFObjectHandle resources, long long mode, int depth, std::set<QPDFObjGen>& forms,
                std::size_t& visible, std::size_t& invisible)
        : resources_(std::move(resources)), depth_(depth), forms_(forms), visible_(visible), invisible_(invisible) {
        modes_.push_back(mode);
    }

    void handleObject(QPDFObjectHandle object, size_t, size_t) override {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            modes_.push_back(modes_.back());
        } else if (op == "Q") {
            // The bottom entry stays, so a Q without its q leaves modes_.back() valid.
            if (modes_.size() > 1) modes_.pop_back();
        } else if (op == "Tr") {
            if (!operands_.empty() && operands_.back().isNumber())
                modes_.back() = static_cast<long long>(operands_.back().getNumericValue());
        } else if (op == "Tj" || op == "'" || op == "\"") {
            // The text is the last operand: the " operator takes two spacing numbers before its
            // string.
            if (!operands_.empty() && operands_.back().isString()) count(operands_.back().getStringValue().size());
        } else if (op == "TJ") {
            // The array mixes strings with position adjustments; only the strings are text, so
            // [(ab) -120 (c)] counts 3 bytes.
            if (!operands_.empty() && operands_.back().isArray())
                for (auto item : operands_.back().aitems())
                    if (item.isString()) count(item.getStringValue().size());
        } else if (op == "Do") {
            if (!operands_.empty() && operands_.back().isName()) drawForm(operands_.back().getName());
        }
        // Operands come before their operator, so they are dropped after each operator, handled or
        // not.
        operands_.clear();
    }
    void handleEOF() override {}

private:
    void count(std::size_t bytes) { (invisibleMode(modes_.back()) ? invisible_ : visible_) += bytes; }

    void drawForm(const std::string& name) {
        if (depth_ >= kMaximumFormDepth || !resources_.isDictionary()) return;
        auto xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        auto form = xobjects.getKey(name);
        if (!form.isStream()) return;
        auto dict = form.getDict();
        if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) return;
        if (!forms_.insert(form.getObjGen()).second) return;  // a form drawing itself
        auto resources = dict.getKey("/Resources");
        // The inner counter has its own mode stack, seeded with the current mode: a Tr inside the
        // form doesn't reach the stream that draws it.
        TextCounter inner(resources.isDictionary() ? resources : resources_, modes_.back(), depth_ + 1, forms_,
                          visible_, invisible_);
        QPDFObjectHandle::parseContentStream(form, &inner);
        // Only forms still being drawn stay in the set, so a form drawn twice in a row is counted
        // twice. If the parse throws, the entry stays, but invisibleShare then gives up the whole
        // page.
        forms_.erase(form.getObjGen());
    }

    QPDFObjectHandle resources_;
    int depth_;
    std::set<QPDFObjGen>& forms_;
    std::size_t& visible_;
    std::size_t& invisible_;
    std::vector<long long> modes_;
    std::vector<QPDFObjectHandle> operands_;
};

} // namespace

TextVisibility::TextVisibility(std::unique_ptr<QpdfPageFile> file) : file_(std::move(file)) {}
TextVisibility::~TextVisibility() = default;

std::unique_ptr<TextVisibility> TextVisibility::open(const std::filesystem::path& file) {
    auto opened = openQpdfPageFile(file);
    if (!opened) return nullptr;
    return std::unique_ptr<TextVisibility>(new TextVisibility(std::move(opened)));
}

std::optional<double> TextVisibility::invisibleShare(int index) {
    auto* found = file_->page(index);
    if (!found) return std::nullopt;
    auto& page = *found;
    std::size_t visible = 0;
    std::size_t invisible = 0;
    try {
        std::set<QPDFObjGen> forms;
        TextCounter counter(page.getAttribute("/Resources", false), 0, 0, forms, visible, invisible);
        page.parseContents(&counter);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A page without text would otherwise divide 0 by 0. With 300 invisible and 100 visible bytes
    // the share is 0.75.
    if (visible + invisible == 0) return 0.0;
    return static_cast<double>(invisible) / static_cast<double>(visible + invisible);
}

} // namespace tomelet::pdf
