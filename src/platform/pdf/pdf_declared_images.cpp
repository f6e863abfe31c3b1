// The pixels a page's images declare, read through qpdf from the image
// dictionaries alone (nothing is decoded). poppler scales an image from its
// declared size whatever its data holds, at a few nanoseconds per declared
// pixel and without a way to stop it: a few hundred bytes declaring
// 200000 × 200000 pixels keep a render busy for minutes. Pages above the
// limit are not drawn.
#include "platform/pdf/pdf_document_impl.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <set>

namespace tomelet::pdf {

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
        try {
            std::set<QPDFObjGen> seen;
            auto& page = pages_[static_cast<std::size_t>(index)];
            addResources(page.getAttribute("/Resources", false), seen, total, 0);
            // What annotations show is drawn with the page as well.
            auto annotations = page.getObjectHandle().getKey("/Annots");
            if (annotations.isArray()) {
                for (int i = 0; i < annotations.getArrayNItems() && i < kMaximumObjects; ++i) {
                    auto appearance = annotations.getArrayItem(i).getKey("/AP");
                    if (appearance.isDictionary()) addXObject(appearance.getKey("/N"), seen, total, 0);
                }
            }
        } catch (const std::exception&) {
            // A damaged resource tree: what was counted; poppler will judge the rest.
        }
        byPage_.emplace(index, total);
        return total;
    }

private:
    static constexpr int kMaximumDepth = 16;
    static constexpr int kMaximumObjects = 100000;

    void addResources(QPDFObjectHandle resources, std::set<QPDFObjGen>& seen, double& total, int depth) {
        if (!resources.isDictionary() || depth > kMaximumDepth) return;
        auto objects = resources.getKey("/XObject");
        if (!objects.isDictionary()) return;
        for (const auto& key : objects.getKeys()) {
            if (seen.size() > static_cast<std::size_t>(kMaximumObjects)) return;
            addXObject(objects.getKey(key), seen, total, depth);
        }
    }

    void addXObject(QPDFObjectHandle object, std::set<QPDFObjGen>& seen, double& total, int depth) {
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) return;
        if (!object.isStream()) {
            // An appearance dictionary of states: each state is a form.
            if (object.isDictionary() && depth < kMaximumDepth) {
                for (const auto& key : object.getKeys()) addXObject(object.getKey(key), seen, total, depth + 1);
            }
            return;
        }
        auto dictionary = object.getDict();
        auto subtype = dictionary.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            auto width = dictionary.getKey("/Width");
            auto height = dictionary.getKey("/Height");
            if (width.isNumber() && height.isNumber() && width.getNumericValue() > 0 && height.getNumericValue() > 0) {
                total += width.getNumericValue() * height.getNumericValue();
            }
            // A soft mask is an image of its own, scaled as well.
            addXObject(dictionary.getKey("/SMask"), seen, total, depth + 1);
        } else if (subtype.isNameAndEquals("/Form")) {
            addResources(dictionary.getKey("/Resources"), seen, total, depth + 1);
        }
    }

    QPDF pdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    std::map<int, double> byPage_;
};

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
