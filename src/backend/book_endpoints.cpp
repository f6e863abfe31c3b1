// The backend client's book reads, book edits, series and processing status.
#include "backend/api_client.h"

#include "backend/endpoint_support.h"
#include "platform/core/files.h"

namespace tomelet {

namespace fs = std::filesystem;
using endpoint::body;
using endpoint::bookPath;

// Passes the body text through unchanged, so a caller can send the identical string when it opens
// an upload session and again when it commits it.
std::string APIClient::postJSON(const std::string& path, const std::string& bodyText, double timeoutSeconds,
                                std::stop_token stop) const {
    return send(path, "POST", "application/json", bodyText, timeoutSeconds, stop);
}

Book APIClient::fetchBook(const std::string& bookId, std::stop_token stop) {
    // The view points into the temporary reply, which lives until the end of this full expression,
    // so decoding has to finish within it.
    return json::decode<Book>(std::string_view(send(bookPath(bookId), "GET", std::nullopt, std::nullopt, kRequestTimeout, stop)));
}

// Sends neither body nor content type: the key in the path says it all.
LibrarySample APIClient::installSample(const std::string& sampleKey, std::stop_token stop) {
    auto reply = send("/samples/" + encodePathSegment(sampleKey) + "/install", "POST", std::nullopt, std::nullopt,
                      kRequestTimeout, stop);
    return json::decode<LibrarySample>(std::string_view(reply));
}

// The page list arrives as a file under its own size cap and the longer-named download timeout,
// not as an in-memory reply like the other reads here.
std::vector<ReaderPage> APIClient::fetchPages(const std::string& bookId, std::stop_token stop) {
    fs::path file = download(bookPath(bookId) + "/pages", kDownloadTimeout, kMaximumPageListBytes, stop);
    try {
        auto pages = json::decode<std::vector<ReaderPage>>(std::string_view(files::readFile(file)));
        files::removeQuietly(file);
        return pages;
    } catch (...) {
        // The temporary file goes on this path too, so a page list that cannot be read or decoded
        // leaves nothing behind; the caller still gets the original error.
        files::removeQuietly(file);
        throw;
    }
}

// Goes through the general metadata edit, handing on both optionals as they come, and labels the
// edit with its source.
void APIClient::updateReadingLayout(const std::string& bookId, std::optional<BookBindingDirection> bindingDirection,
                                    std::optional<BookPrimaryWritingMode> primaryWritingMode, std::stop_token stop) {
    BookMetadataUpdate update;
    update.bindingDirection = bindingDirection;
    update.primaryWritingMode = primaryWritingMode;
    update.editSource = "ocr-inference";
    updateBookMetadata(bookId, update, stop);  // the book it returns is not needed
}

// The reply is the book after the edit, so callers can replace their copy with it.
Book APIClient::updateBookMetadata(const std::string& bookId, const BookMetadataUpdate& update, std::stop_token stop) {
    auto reply = send(bookPath(bookId), "PATCH", "application/json", body(update.toJSON()), kRequestTimeout, stop);
    return json::decode<Book>(std::string_view(reply));
}

SeriesRecord APIClient::createSeries(const std::string& title, const std::vector<std::string>& bookIds,
                                     std::stop_token stop) {
    // The ids go out in the caller's order, and duplicates or an empty list are not filtered here.
    auto reply = postJSON("/series", body({{"bookIds", bookIds}, {"title", title}}), kRequestTimeout, stop);
    return json::decode<SeriesRecord>(std::string_view(reply));
}

SeriesRecord APIClient::renameSeries(const std::string& seriesId, const std::string& title, std::stop_token stop) {
    auto reply = send("/series/" + encodePathSegment(seriesId), "PATCH", "application/json", body({{"title", title}}),
                      kRequestTimeout, stop);
    return json::decode<SeriesRecord>(std::string_view(reply));
}

// Without a series id the body is {"seriesId":null}, not an empty object: in a partial update a
// missing key would say nothing about the series.
Book APIClient::setSeries(const std::string& bookId, std::optional<std::string> seriesId, std::stop_token stop) {
    json::Json value = seriesId ? json::Json(*seriesId) : json::Json(nullptr);
    auto reply = send(bookPath(bookId), "PATCH", "application/json", body({{"seriesId", value}}), kRequestTimeout, stop);
    return json::decode<Book>(std::string_view(reply));
}

// As with the series id, no volume is sent as an explicit null; volume 3 gives {"seriesVolume":3}.
// The number's range is not checked here.
Book APIClient::setSeriesVolume(const std::string& bookId, std::optional<std::int64_t> volume, std::stop_token stop) {
    json::Json value = volume ? json::Json(*volume) : json::Json(nullptr);
    auto reply = send(bookPath(bookId), "PATCH", "application/json", body({{"seriesVolume", value}}), kRequestTimeout, stop);
    return json::decode<Book>(std::string_view(reply));
}

// The page count is the caller's and goes out unchecked; the reply is not read.
void APIClient::complete(const std::string& bookId, std::int64_t pageCount, std::stop_token stop) {
    postJSON(bookPath(bookId) + "/complete", body({{"pageCount", pageCount}}), kRequestTimeout, stop);
}

// Sends the whole list in one request, and sends it even when it is empty, so the caller decides
// whether there is anything to report.
void APIClient::reportProcessingFailures(const std::string& bookId, const std::vector<ProcessingIssue>& issues,
                                         std::stop_token stop) {
    // The status goes with the issues: the book then reads "needs-review" in
    // the library as it does in the queue and on the command line.
    postJSON(bookPath(bookId) + "/processing/failures",
             body({{"issues", json::encode(issues)}, {"status", std::string(kBookStatusNeedsReview)}}), kRequestTimeout,
             stop);
}

void APIClient::beginProcessingRetry(const std::string& bookId, std::stop_token stop) {
    // The request is declared as JSON, so it carries an empty object rather than empty text.
    postJSON(bookPath(bookId) + "/processing/retry", "{}", kRequestTimeout, stop);
}

void APIClient::resolveProcessingStage(const std::string& bookId, const std::string& stage, std::stop_token stop) {
    // The stage travels in the body, where JSON quoting covers it, so it needs no path encoding.
    postJSON(bookPath(bookId) + "/processing/resolve", body({{"stage", stage}}), kRequestTimeout, stop);
}

void APIClient::excludeProcessingIssues(const std::string& bookId, const std::vector<std::string>& issueIds,
                                        std::int64_t pageCount, std::stop_token stop) {
    // The ids name the issues to leave out; the page count goes in the same request, so both reach
    // the service together.
    postJSON(bookPath(bookId) + "/processing/exclude", body({{"issueIds", issueIds}, {"pageCount", pageCount}}),
             kRequestTimeout, stop);
}

void APIClient::deleteBook(const std::string& bookId, std::stop_token stop) {
    // The reply is dropped, and nothing stored locally is touched here.
    send(bookPath(bookId), "DELETE", std::nullopt, std::nullopt, kRequestTimeout, stop);
}

} // namespace tomelet
