#include "reader/native_reader_store.h"

namespace tomelet {

void NativeReaderStore::regenerateFigureDescriptions() {}

void NativeReaderStore::generateFigureDescriptions(bool, FigureGenerationDone done) {
    if (done) done(std::nullopt, nullptr);
}

void NativeReaderStore::addManualFigure(std::int64_t, const NormalizedRect&, const std::string&) {}

void NativeReaderStore::reviseFigureDescription(const BookFigure&, const std::optional<NormalizedRect>&,
                                                const std::string&) {}

void NativeReaderStore::addUploadedFigureImage(std::int64_t, const std::string&, const std::string&, std::string,
                                               FigureOperationDone done) {
    if (done) done();
}

void NativeReaderStore::updateFigure(const BookFigure&, const std::string&, const std::string&, const std::string&,
                                     const std::string&, const std::string&, FigureOperationDone done) {
    if (done) done();
}

void NativeReaderStore::deleteFigure(const BookFigure&, FigureOperationDone done) {
    if (done) done();
}

void NativeReaderStore::syncFigureQueueStatus(FigureOperationDone done) {
    if (done) done();
}

void NativeReaderStore::reloadFigures(std::function<void(std::shared_ptr<const Error>)> done) {
    if (done) done(nullptr);
}

void NativeReaderStore::enqueueFigureDescription(const BookFigure&, const std::string&) {}

std::optional<FigureAnalysisCandidate> NativeReaderStore::makeFigureJob(const BookFigure&, const std::string&) const {
    return std::nullopt;
}

void NativeReaderStore::currentDocumentSha256(
    std::function<void(std::optional<std::string>, std::shared_ptr<const Error>)> done) {
    if (done) done(documentSha256_, nullptr);
}

void NativeReaderStore::reportFigureError(const Error&, FigureOperationDone done) {
    if (done) done();
}

} // namespace tomelet
