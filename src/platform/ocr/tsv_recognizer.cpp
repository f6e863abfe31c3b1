#include "platform/ocr/tsv_recognizer.h"

#include "platform/ocr/engine_setup.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <locale.h>

#include <algorithm>
#include <cstdint>

namespace tomelet::ocr {

struct TSVRecognizer::Impl {
    tesseract::TessBaseAPI api;
};

TSVRecognizer::TSVRecognizer(const std::string& language) : impl_(std::make_unique<Impl>()) {
    std::lock_guard setup(engineSetupMutex());
    if (impl_->api.Init(nullptr, language.c_str(), tesseract::OEM_DEFAULT) != 0)
        throw TextRecognitionError(TextRecognitionError::Reason::unavailable, language);
    silenceEngineChatter(impl_->api);
}

TSVRecognizer::~TSVRecognizer() {
    std::lock_guard setup(engineSetupMutex());
    impl_->api.End();
}

namespace {

// The engine asks between words whether to go on.
bool stopRequested(void* token, int) { return static_cast<const std::stop_token*>(token)->stop_requested(); }

// The engine prints the table's confidences with printf, so under a user's
// comma-decimal locale they would read "56,18" where the table's readers (and
// the program this stands in for) write "56.18". This thread reads numbers the
// C way while the engine runs; the process's locale is left as it is.
class CNumbersOnThisThread {
public:
    CNumbersOnThisThread() : c_(newlocale(LC_NUMERIC_MASK, "C", duplocale(LC_GLOBAL_LOCALE))) {
        if (c_) previous_ = uselocale(c_);
    }
    ~CNumbersOnThisThread() {
        if (!c_) return;
        uselocale(previous_);
        freelocale(c_);
    }
    CNumbersOnThisThread(const CNumbersOnThisThread&) = delete;
    CNumbersOnThisThread& operator=(const CNumbersOnThisThread&) = delete;

private:
    locale_t c_;
    locale_t previous_ = nullptr;
};

} // namespace

std::optional<std::string> TSVRecognizer::recognize(const GrayImageView& image, int mode,
                                                    std::chrono::milliseconds timeLimit, std::stop_token stop,
                                                    int resolution) {
    if (!image.pixels || image.width < 1 || image.height < 1 || image.bytesPerRow < image.width) return std::nullopt;
    if (stop.stop_requested()) return std::nullopt;
    auto& api = impl_->api;
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(mode));
    api.SetImage(image.pixels, image.width, image.height, 1, image.bytesPerRow);
    api.SetSourceResolution(resolution);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = stopRequested;
    monitor.cancel_this = &stop;
    monitor.set_deadline_msecs(static_cast<std::int32_t>(std::clamp<std::int64_t>(timeLimit.count(), 1, INT32_MAX)));
    CNumbersOnThisThread cNumbers;
    const int status = api.Recognize(&monitor);
    std::optional<std::string> table;
    if (status == 0 && !monitor.deadline_exceeded() && !stop.stop_requested()) {
        std::unique_ptr<char[]> rows(api.GetTSVText(0));
        if (rows) table = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n" +
                          std::string(rows.get());
    }
    api.Clear();
    return table;
}

} // namespace tomelet::ocr
