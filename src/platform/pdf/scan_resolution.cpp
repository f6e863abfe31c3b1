#include "platform/pdf/scan_resolution.h"

#include "platform/pdf/qpdf_page_file.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace tomelet::pdf {

namespace {

// Forms drawn inside forms deeper than this are not followed.
constexpr int kMaximumFormDepth = 8;
// A page that draws forms more often than this is no scanner's page (one
// image, a form or two around it): it is not walked further and tells no
// resolution. Forms that draw forms can make a small file draw a million.
constexpr int kMaximumFormsDrawn = 256;

struct TooManyForms {};
// Graphics states saved deeper than this are not kept (a sound page nests a
// few).
constexpr std::size_t kMaximumSavedStates = 4096;

// A transformation [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
using Matrix = std::array<double, 6>;

constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

// `m` applied first, then `c`: the product m × c of the PDF's row vectors.
Matrix product(const Matrix& m, const Matrix& c) {
    return {m[0] * c[0] + m[1] * c[2], m[0] * c[1] + m[1] * c[3], m[2] * c[0] + m[3] * c[2],
            m[2] * c[1] + m[3] * c[3], m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
}

std::optional<Matrix> matrixOf(std::vector<QPDFObjectHandle> values) {
    if (values.size() != 6) return std::nullopt;
    Matrix m{};
    for (std::size_t i = 0; i < 6; ++i) {
        if (!values[i].isNumber()) return std::nullopt;
        m[i] = values[i].getNumericValue();
        if (!std::isfinite(m[i])) return std::nullopt;
    }
    return m;
}

struct Box {
    double left = 0, bottom = 0, right = 0, top = 0;
    double area() const { return std::max(0.0, right - left) * std::max(0.0, top - bottom); }
};

// Follows the transformation through one content stream and the forms it
// draws, and keeps the resolution of the finest image drawn over
// kScanCoverage of `page`.
class ImagePlacements : public QPDFObjectHandle::ParserCallbacks {
public:
    ImagePlacements(QPDFObjectHandle resources, const Matrix& start, const Box& page, int depth,
                    std::set<QPDFObjGen>& forms, int& formsDrawn, std::optional<double>& finest)
        : resources_(std::move(resources)), page_(page), depth_(depth), forms_(forms), formsDrawn_(formsDrawn),
          finest_(finest) {
        matrices_.push_back(start);
    }

    void handleObject(QPDFObjectHandle object, size_t, size_t) override {
        if (!object.isOperator()) {
            if (operands_.size() < 16) operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            if (matrices_.size() < kMaximumSavedStates) matrices_.push_back(matrices_.back());
        } else if (op == "Q") {
            if (matrices_.size() > 1) matrices_.pop_back();
        } else if (op == "cm") {
            if (const auto m = matrixOf(operands_)) matrices_.back() = product(*m, matrices_.back());
        } else if (op == "Do") {
            if (!operands_.empty() && operands_.back().isName()) draw(operands_.back().getName());
        }
        operands_.clear();
    }
    void handleEOF() override {}

private:
    void draw(const std::string& name) {
        if (!resources_.isDictionary()) return;
        auto xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        auto object = xobjects.getKey(name);
        if (!object.isStream()) return;
        auto dict = object.getDict();
        if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            placeImage(dict);
        } else if (dict.getKey("/Subtype").isNameAndEquals("/Form")) {
            if (depth_ >= kMaximumFormDepth || !forms_.insert(object.getObjGen()).second) return;
            if (++formsDrawn_ > kMaximumFormsDrawn) throw TooManyForms{};
            Matrix matrix = matrices_.back();
            if (auto own = dict.getKey("/Matrix"); own.isArray()) {
                if (const auto m = matrixOf(own.getArrayAsVector())) matrix = product(*m, matrix);
            }
            auto resources = dict.getKey("/Resources");
            ImagePlacements inner(resources.isDictionary() ? resources : resources_, matrix, page_, depth_ + 1, forms_,
                                  formsDrawn_, finest_);
            try {
                QPDFObjectHandle::parseContentStream(object, &inner);
            } catch (...) {
                forms_.erase(object.getObjGen());
                throw;
            }
            forms_.erase(object.getObjGen());
        }
    }

    // The image fills the unit square of the current transformation.
    void placeImage(QPDFObjectHandle dict) {
        auto width = dict.getKey("/Width"), height = dict.getKey("/Height");
        if (!width.isNumber() || !height.isNumber()) return;
        const double pixelsWide = width.getNumericValue(), pixelsHigh = height.getNumericValue();
        if (!(pixelsWide >= 1) || !(pixelsHigh >= 1)) return;
        const Matrix& m = matrices_.back();
        Box placed{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
            const double px = m[0] * x + m[2] * y + m[4], py = m[1] * x + m[3] * y + m[5];
            placed.left = std::min(placed.left, px);
            placed.right = std::max(placed.right, px);
            placed.bottom = std::min(placed.bottom, py);
            placed.top = std::max(placed.top, py);
        }
        const Box overlap{std::max(placed.left, page_.left), std::max(placed.bottom, page_.bottom),
                          std::min(placed.right, page_.right), std::min(placed.top, page_.top)};
        if (!(page_.area() > 0) || overlap.area() < kScanCoverage * page_.area()) return;
        // The lengths, in points, the image's sides are drawn at.
        const double across = std::hypot(m[0], m[1]), down = std::hypot(m[2], m[3]);
        if (!(across > 0) || !(down > 0)) return;
        const double resolution = std::min(pixelsWide / across, pixelsHigh / down) * 72.0;
        if (!std::isfinite(resolution)) return;
        if (!finest_ || resolution > *finest_) finest_ = resolution;
    }

    QPDFObjectHandle resources_;
    Box page_;
    int depth_;
    std::set<QPDFObjGen>& forms_;
    int& formsDrawn_;
    std::optional<double>& finest_;
    std::vector<Matrix> matrices_;
    std::vector<QPDFObjectHandle> operands_;
};

} // namespace

ScanResolution::ScanResolution(std::unique_ptr<QpdfPageFile> file) : file_(std::move(file)) {}
ScanResolution::~ScanResolution() = default;

std::unique_ptr<ScanResolution> ScanResolution::open(const std::filesystem::path& file) {
    auto opened = openQpdfPageFile(file);
    if (!opened) return nullptr;
    return std::unique_ptr<ScanResolution>(new ScanResolution(std::move(opened)));
}

std::optional<double> ScanResolution::pixelsPerInch(int index) {
    auto* found = file_->page(index);
    if (!found) return std::nullopt;
    auto& page = *found;
    std::optional<double> finest;
    try {
        auto crop = page.getCropBox(false, false);
        const auto corners = crop.isRectangle() ? crop.getArrayAsRectangle() : QPDFObjectHandle::Rectangle{};
        const Box box{std::min(corners.llx, corners.urx), std::min(corners.lly, corners.ury),
                      std::max(corners.llx, corners.urx), std::max(corners.lly, corners.ury)};
        std::set<QPDFObjGen> forms;
        int formsDrawn = 0;
        ImagePlacements placements(page.getAttribute("/Resources", false), kIdentity, box, 0, forms, formsDrawn,
                                   finest);
        page.parseContents(&placements);
    } catch (const TooManyForms&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return finest;
}

} // namespace tomelet::pdf
