// The pixels a page's images declare, read through qpdf from the page's
// content streams and the image dictionaries alone (no image is decoded).
// poppler scales an image from its declared size whatever its data holds, at
// a few nanoseconds per declared pixel and without a way to stop it: a few
// hundred bytes declaring 200000 × 200000 pixels keep a render busy for
// minutes. Pages above the limit are not drawn.
//
// What is counted is what a render draws: each `Do` of an image (and its
// soft mask), each inline image, the content of each form drawn, of a tiling
// pattern at each fill or stroke that paints with it, of a soft mask set by
// `gs`, of a Type 3 glyph for each character shown, and of the annotations'
// appearances. An image drawn forty times counts forty times. A form's cost
// is worked out once and reused, so a hostile file's nesting costs no more
// than its size; a form that draws itself counts nothing again (poppler skips
// such loops), and nesting deeper than any sound file goes is unbounded.
#include "platform/pdf/pdf_document_impl.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tomelet::pdf {

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// Deeper than this the drawing can't be bounded: the page is not drawn.
constexpr int kMaximumDepth = 48;
// A content stream decodes into memory to be read; one whose data is larger
// than this (a compressed run of operators, say) is not drawn either.
constexpr std::size_t kMaximumContentBytes = 128u << 20;
constexpr std::size_t kMaximumOperands = 64;
constexpr std::size_t kMaximumSavedStates = 4096;

struct ContentTooLarge : std::runtime_error {
    ContentTooLarge() : std::runtime_error("content stream too large") {}
};

// Collects a stream's decoded data up to kMaximumContentBytes.
class CappedBuffer final : public Pipeline {
public:
    CappedBuffer() : Pipeline("declared images", nullptr) {}
    // qpdf turns a pipeline's exception into a warning: the overflow is
    // kept and told after the stream is read.
    void write(unsigned char const* data, size_t length) override {
        if (tooLarge_ || data_.size() + length > kMaximumContentBytes) {
            tooLarge_ = true;
            throw ContentTooLarge();
        }
        data_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}
    bool tooLarge() const { return tooLarge_; }
    std::string take() { return std::move(data_); }

private:
    std::string data_;
    bool tooLarge_ = false;
};

double area(QPDFObjectHandle width, QPDFObjectHandle height) {
    if (!width.isNumber() || !height.isNumber()) return 0;
    const double w = width.getNumericValue();
    const double h = height.getNumericValue();
    return w > 0 && h > 0 ? w * h : 0;
}

QPDFObjectHandle named(QPDFObjectHandle resources, const char* category, QPDFObjectHandle name) {
    if (!resources.isDictionary() || !name.isName()) return QPDFObjectHandle::newNull();
    auto group = resources.getKey(category);
    if (!group.isDictionary()) return QPDFObjectHandle::newNull();
    return group.getKey(name.getName());
}

} // namespace

class DeclaredImageReader {
public:
    explicit DeclaredImageReader(const Document::Impl& impl) {
        readWithQpdf(pdf_, impl);
        pages_ = QPDFPageDocumentHelper(pdf_).getAllPages();
    }

    double pixels(int index) {
        if (index < 0 || index >= static_cast<int>(pages_.size())) return 0;
        if (auto known = byPage_.find(index); known != byPage_.end()) return known->second;
        double total = 0;
        auto& page = pages_[static_cast<std::size_t>(index)];
        const auto resources = page.getAttribute("/Resources", false);
        try {
            const auto owner = page.getObjectHandle().getObjGen();
            total += contentCost(page.getObjectHandle().getKey("/Contents"), resources, owner, 0);
            // What annotations show is drawn with the page as well.
            auto annotations = page.getObjectHandle().getKey("/Annots");
            if (annotations.isArray()) {
                for (int i = 0; i < annotations.getArrayNItems(); ++i) {
                    auto annotation = annotations.getArrayItem(i);
                    if (!annotation.isDictionary()) continue;
                    auto appearance = annotation.getKey("/AP");
                    if (appearance.isDictionary())
                        total += appearanceCost(appearance.getKey("/N"), resources, owner);
                }
            }
        } catch (const ContentTooLarge&) {
            total = kUnbounded;
        } catch (const std::exception&) {
            // A damaged content or resource tree: what was counted; poppler will judge the rest.
        }
        byPage_.emplace(index, total);
        return total;
    }

    // What drawing a content stream (or an array of them) with these
    // resources declares, forms and patterns it draws included. `owner` is
    // the page or stream the resources belong to: what a name means.
    double contentCost(QPDFObjectHandle contents, QPDFObjectHandle resources, QPDFObjGen owner, int depth);

    // A form, tiling pattern or glyph procedure: drawn as content of its own,
    // with its own resources or else those of what draws it. Each is read
    // once for each set of resources it is drawn with.
    double drawnStreamCost(QPDFObjectHandle stream, QPDFObjectHandle inherited, QPDFObjGen inheritedOwner,
                           int depth) {
        if (!stream.isStream()) return 0;
        if (depth >= kMaximumDepth) return kUnbounded;
        auto own = stream.getDict().getKey("/Resources");
        const bool owned = own.isDictionary();
        auto resources = owned ? own : inherited;
        const auto owner = owned ? stream.getObjGen() : inheritedOwner;
        const auto key = std::make_pair(stream.getObjGen(), owner);
        const bool direct = !stream.isIndirect();
        if (!direct) {
            if (auto known = streamCosts_.find(key); known != streamCosts_.end()) return known->second;
            // A loop: poppler does not draw a form inside itself.
            if (!drawing_.insert(stream.getObjGen()).second) return 0;
        }
        double cost = 0;
        try {
            cost = contentCost(stream, resources, owner, depth + 1);
        } catch (...) {
            if (!direct) drawing_.erase(stream.getObjGen());
            throw;
        }
        if (!direct) {
            drawing_.erase(stream.getObjGen());
            streamCosts_.emplace(key, cost);
        }
        return cost;
    }

    double xobjectCost(QPDFObjectHandle object, QPDFObjectHandle resources, QPDFObjGen owner, int depth) {
        if (!object.isStream()) return 0;
        auto dictionary = object.getDict();
        auto subtype = dictionary.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            double cost = area(dictionary.getKey("/Width"), dictionary.getKey("/Height"));
            // A soft or stencil mask is an image of its own, scaled as well.
            for (const char* mask : {"/SMask", "/Mask"}) {
                auto image = dictionary.getKey(mask);
                if (image.isStream()) {
                    auto maskDictionary = image.getDict();
                    cost += area(maskDictionary.getKey("/Width"), maskDictionary.getKey("/Height"));
                }
            }
            return cost;
        }
        if (subtype.isNameAndEquals("/Form")) return drawnStreamCost(object, resources, owner, depth);
        return 0;
    }

    // A tiling pattern's cell is drawn for each fill with it; a shading
    // pattern draws no image.
    double patternCost(QPDFObjectHandle pattern, QPDFObjectHandle resources, QPDFObjGen owner, int depth) {
        if (!pattern.isStream()) return 0;
        return drawnStreamCost(pattern, resources, owner, depth);
    }

    // An extended graphics state's soft mask draws its group form.
    double graphicsStateCost(QPDFObjectHandle state, QPDFObjectHandle resources, QPDFObjGen owner, int depth) {
        if (!state.isDictionary()) return 0;
        auto mask = state.getKey("/SMask");
        if (!mask.isDictionary()) return 0;
        return drawnStreamCost(mask.getKey("/G"), resources, owner, depth);
    }

    // The most one glyph of a Type 3 font draws (each shown character is
    // drawn by its procedure); nothing for other fonts.
    double glyphCost(QPDFObjectHandle font, QPDFObjectHandle resources, QPDFObjGen owner, int depth) {
        if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) return 0;
        auto procedures = font.getKey("/CharProcs");
        if (!procedures.isDictionary()) return 0;
        auto own = font.getKey("/Resources");
        const bool owned = own.isDictionary() && font.isIndirect();
        auto fontResources = owned ? own : resources;
        const auto fontOwner = owned ? font.getObjGen() : owner;
        double most = 0;
        for (const auto& name : procedures.getKeys())
            most = std::max(most, drawnStreamCost(procedures.getKey(name), fontResources, fontOwner, depth));
        return most;
    }

    // An appearance: a form, or a dictionary of states each a form.
    double appearanceCost(QPDFObjectHandle appearance, QPDFObjectHandle resources, QPDFObjGen owner) {
        if (appearance.isStream()) return drawnStreamCost(appearance, resources, owner, 0);
        double total = 0;
        if (appearance.isDictionary()) {
            for (const auto& state : appearance.getKeys())
                total += drawnStreamCost(appearance.getKey(state), resources, owner, 0);
        }
        return total;
    }

    // The decoded data of a content stream, or of an array of them joined
    // as one, within kMaximumContentBytes.
    QPDFObjectHandle readableContent(QPDFObjectHandle contents) {
        CappedBuffer buffer;
        auto pipe = [&](QPDFObjectHandle stream) {
            if (!stream.isStream()) return;
            stream.pipeStreamData(&buffer, 0, qpdf_dl_specialized, true);
            if (buffer.tooLarge()) throw ContentTooLarge();
            buffer.write(reinterpret_cast<const unsigned char*>("\n"), 1);
        };
        if (contents.isArray()) {
            for (int i = 0; i < contents.getArrayNItems(); ++i) pipe(contents.getArrayItem(i));
        } else {
            pipe(contents);
        }
        return QPDFObjectHandle::newStream(&pdf_, buffer.take());
    }

private:
    QPDF pdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    std::map<int, double> byPage_;
    std::map<std::pair<QPDFObjGen, QPDFObjGen>, double> streamCosts_;
    std::set<QPDFObjGen> drawing_;
};

namespace {

// Reads one content stream's operators and adds up what they draw.
class ContentWalker final : public QPDFObjectHandle::ParserCallbacks {
public:
    ContentWalker(DeclaredImageReader& reader, QPDFObjectHandle resources, QPDFObjGen owner, int depth)
        : reader_(reader), resources_(std::move(resources)), owner_(owner), depth_(depth) {}

    double total() const { return total_; }

    void handleObject(QPDFObjectHandle object) override {
        if (object.isInlineImage()) return; // its size was read at `ID`
        if (!object.isOperator()) {
            // Inline image keys and values come as operands too: keep them all.
            if (inlineImage_ || operands_.size() < kMaximumOperands) operands_.push_back(object);
            return;
        }
        operate(object.getOperatorValue());
        operands_.clear();
    }

    void handleEOF() override {}

private:
    void operate(const std::string& op) {
        if (op == "BI") {
            inlineImage_ = true;
        } else if (op == "ID") {
            inlineImage_ = false;
            QPDFObjectHandle width, height;
            for (std::size_t i = 0; i + 1 < operands_.size(); i += 2) {
                if (!operands_[i].isName()) continue;
                const auto key = operands_[i].getName();
                if (key == "/W" || key == "/Width") width = operands_[i + 1];
                if (key == "/H" || key == "/Height") height = operands_[i + 1];
            }
            add(area(width, height));
        } else if (op == "Do") {
            if (!operands_.empty())
                add(reader_.xobjectCost(named(resources_, "/XObject", operands_.back()), resources_, owner_, depth_));
        } else if (op == "scn" || op == "SCN") {
            double cost = 0;
            if (!operands_.empty() && operands_.back().isName())
                cost = reader_.patternCost(named(resources_, "/Pattern", operands_.back()), resources_, owner_, depth_);
            (op == "scn" ? state_.fill : state_.stroke) = cost;
        } else if (op == "cs" || op == "sc" || op == "g" || op == "rg" || op == "k") {
            state_.fill = 0;
        } else if (op == "CS" || op == "SC" || op == "G" || op == "RG" || op == "K") {
            state_.stroke = 0;
        } else if (op == "f" || op == "F" || op == "f*") {
            add(state_.fill);
        } else if (op == "S" || op == "s") {
            add(state_.stroke);
        } else if (op == "B" || op == "B*" || op == "b" || op == "b*") {
            add(state_.fill);
            add(state_.stroke);
        } else if (op == "gs") {
            if (!operands_.empty())
                add(reader_.graphicsStateCost(named(resources_, "/ExtGState", operands_.back()), resources_, owner_, depth_));
        } else if (op == "Tf") {
            state_.glyph = operands_.size() >= 2
                               ? reader_.glyphCost(named(resources_, "/Font", operands_[operands_.size() - 2]),
                                                   resources_, owner_, depth_)
                               : 0;
        } else if (op == "Tj" || op == "'" || op == "\"" || op == "TJ") {
            showText();
        } else if (op == "q") {
            if (saved_.size() < kMaximumSavedStates) saved_.push_back(state_);
        } else if (op == "Q") {
            if (!saved_.empty()) {
                state_ = saved_.back();
                saved_.pop_back();
            }
        }
    }

    // Text is filled with the fill colour (a pattern too), and each
    // character of a Type 3 font is drawn by its procedure.
    void showText() {
        std::size_t characters = 0;
        for (auto operand : operands_) {
            if (operand.isString()) characters += operand.getStringValue().size();
            if (operand.isArray()) {
                for (int i = 0; i < operand.getArrayNItems(); ++i) {
                    auto item = operand.getArrayItem(i);
                    if (item.isString()) characters += item.getStringValue().size();
                }
            }
        }
        add(state_.fill);
        add(state_.glyph * static_cast<double>(characters));
    }

    void add(double pixels) { total_ += pixels; }

    struct State {
        double fill = 0;   // a tiling pattern's cost per fill
        double stroke = 0; // per stroke
        double glyph = 0;  // per character shown
    };

    DeclaredImageReader& reader_;
    QPDFObjectHandle resources_;
    QPDFObjGen owner_;
    int depth_;
    double total_ = 0;
    bool inlineImage_ = false;
    std::vector<QPDFObjectHandle> operands_;
    State state_;
    std::vector<State> saved_;
};

} // namespace

double DeclaredImageReader::contentCost(QPDFObjectHandle contents, QPDFObjectHandle resources, QPDFObjGen owner,
                                        int depth) {
    if (!contents.isStream() && !contents.isArray()) return 0;
    ContentWalker walker(*this, resources, owner, depth);
    auto content = readableContent(contents);
    try {
        content.parseAsContents(&walker);
    } catch (const ContentTooLarge&) {
        content.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        throw;
    } catch (const std::exception&) {
        // A damaged stream: what was read of it counts.
    }
    // The copy was only for reading: the document does not keep it.
    content.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return walker.total();
}

std::optional<double> Document::Impl::declaredImagePixels(int index) {
    std::lock_guard lock(imagesMutex);
    if (!imagesTried) {
        imagesTried = true;
        try {
            images = std::make_shared<DeclaredImageReader>(*this);
        } catch (const std::exception&) {
            // qpdf can't read what poppler opened: no limit can be told.
        }
    }
    if (!images) return std::nullopt;
    return images->pixels(index);
}

bool Document::Impl::declaresTooManyImagePixels(int index) {
    const auto pixels = declaredImagePixels(index);
    return pixels && *pixels > static_cast<double>(kMaximumDeclaredImagePixels);
}

std::optional<double> Document::declaredImagePixels(int index) const { return impl_->declaredImagePixels(index); }

} // namespace tomelet::pdf
