#include "diagnostics/processing_event_log.h"

#include "diagnostics/processing_error_diagnostics.h"
#include "model/llm_provider_error.h"
#include "model/tomelet_error.h"
#include "model/json_codec.h"
#include "platform/core/text.h"
#include "platform/log/platform_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tomelet {
namespace {

using testing::TemporaryDirectory;

// An error of our own with a chosen description, code and underlying error.
Error makeError(std::string description, std::int64_t code = 7, std::shared_ptr<const Error> underlying = nullptr) {
    return Error("SampleError", "Tomelet.SampleError", code, std::move(description), std::move(underlying));
}

TEST(ProcessingErrorDiagnostics, DescribesTheErrorRedactedAndCut) {
    auto underlying = std::make_shared<PosixError>(2, "/home/taro/Books/a.pdf");
    ProcessingErrorDiagnostics d(FileError(FileErrorCode::readNoSuchFile, "/home/taro/Books/a.pdf", underlying));
    EXPECT_EQ(d.type, "Foundation.CocoaError");
    EXPECT_EQ(d.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(d.code, 260);
    EXPECT_EQ(d.detail, "CocoaError(code: 260, path: \"/home/[REDACTED]/[REDACTED].pdf\")");
    EXPECT_EQ(d.underlying, "NSPOSIXErrorDomain 2: /home/[REDACTED]/[REDACTED].pdf: No such file or directory");

    ProcessingErrorDiagnostics http(TomeletError::http(500, "Bearer abc mail a@b.com"));
    EXPECT_EQ(http.type, "Tomelet.TomeletError");
    EXPECT_EQ(http.domain, "Tomelet.TomeletError");
    EXPECT_EQ(http.code, 0);
    EXPECT_EQ(http.detail, "http(status: 500, body: \"Bearer [REDACTED] mail [REDACTED_EMAIL]\")");
    EXPECT_FALSE(http.underlying);

    auto provider = ProcessingErrorDiagnostics(LLMProviderError::httpFailure("Claude", 429, "slow down"));
    EXPECT_EQ(provider.detail, "httpFailure(provider: \"Claude\", status: 429, message: \"slow down\")");

    std::string longText(1200, 'x');
    ProcessingErrorDiagnostics cut(makeError(longText, -3, std::make_shared<Error>(makeError(longText))));
    EXPECT_EQ(cut.detail.size(), 1000u);
    EXPECT_EQ(cut.underlying->size(), 500u);
    EXPECT_EQ(cut.metadata(), (LogMetadata{{"errorType", "Tomelet.SampleError"},
                                          {"errorDomain", "Tomelet.SampleError"},
                                          {"errorCode", "-3"},
                                          {"error", cut.detail},
                                          {"underlyingError", *cut.underlying}}));
    EXPECT_EQ(ProcessingErrorDiagnostics(makeError("x")).metadata().count("underlyingError"), 0u);
}

// Type and domain name one error the same way, and a foreign exception's
// type reads as the language writes it, not as the compiler mangles it.
TEST(ProcessingErrorDiagnostics, TypeAndDomainOfOneErrorAgree) {
    struct Row {
        std::shared_ptr<const Error> error;
        const char* type;
        const char* domain;
    };
    const Row rows[] = {
        {errorFrom(std::make_exception_ptr(std::runtime_error("boom"))), "std::runtime_error", "std::runtime_error"},
        {errorFrom(std::make_exception_ptr(std::out_of_range("x"))), "std::out_of_range", "std::out_of_range"},
        {std::make_shared<ForeignError>("OpenSSL", "EVP failed"), "OpenSSL", "OpenSSL"},
        {std::make_shared<json::DecodingError>(json::DecodingError::Kind::keyNotFound, "a", "x"), "Swift.DecodingError",
         "Swift.DecodingError"},
        {std::make_shared<json::EncodingError>("a", "x"), "Swift.EncodingError", "Swift.EncodingError"},
        {std::make_shared<CancellationError>(), "Swift.CancellationError", "Swift.CancellationError"},
        {std::make_shared<TomeletError>(TomeletError::invalidPDF()), "Tomelet.TomeletError", "Tomelet.TomeletError"},
        // The file, network and system errors keep the pair of names the
        // stored code tables were written with.
        {std::make_shared<URLError>(URLErrorCode::timedOut), "Foundation.URLError", "NSURLErrorDomain"},
        {std::make_shared<PosixError>(EIO), "Foundation.POSIXError", "NSPOSIXErrorDomain"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        ProcessingErrorDiagnostics d(*row.error);
        EXPECT_EQ(d.type, row.type);
        EXPECT_EQ(d.domain, row.domain);
    }
}

TEST(ProcessingEventLog, WritesTheSystemLogLineAndTheMergedActivityEntry) {
    TemporaryDirectory dir;
    TomeletActivityLog log(dir / "events.ndjson");
    std::mutex mutex;
    std::vector<platformlog::LogRecord> records;
    platformlog::setObserverForTesting([&](const platformlog::LogRecord& r) {
        std::lock_guard lock(mutex);
        records.push_back(r);
    });
    logProcessingEvent(makeError("failed at /home/taro/x.pdf"), TomeletLogLevel::error, "ingest",
                       "page-processing.failed", "Processing failed; the original error is kept for diagnosis",
                       std::nullopt, std::string("job-1"), {{"stage", "page-processing"}, {"error", "mine"}}, log);
    platformlog::setObserverForTesting(nullptr);

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "processing");
    EXPECT_EQ(records[0].type, platformlog::LogType::error);
    EXPECT_EQ(records[0].message,
              "page-processing.failed for - <private>: Tomelet.SampleError Tomelet.SampleError 7 <private> "
              "underlying=<private>");

    auto entries = log.entries({});
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_EQ(e.level, TomeletLogLevel::error);
    EXPECT_EQ(e.subsystem, "ingest");
    EXPECT_EQ(e.event, "page-processing.failed");
    EXPECT_EQ(e.message, "Processing failed; the original error is kept for diagnosis");
    EXPECT_FALSE(e.bookId);
    EXPECT_EQ(e.jobId, "job-1");
    EXPECT_EQ(e.metadata, (LogMetadata{{"stage", "page-processing"},
                                      {"error", "failed at /home/[REDACTED]/[REDACTED].pdf"},
                                      {"errorType", "Tomelet.SampleError"},
                                      {"errorDomain", "Tomelet.SampleError"},
                                      {"errorCode", "7"}}));
}

TEST(ProcessingEventLog, LogLevelsMapToSystemLogTypes) {
    TemporaryDirectory dir;
    TomeletActivityLog log(dir / "events.ndjson");
    std::vector<platformlog::LogType> types;
    platformlog::setObserverForTesting([&](const platformlog::LogRecord& r) { types.push_back(r.type); });
    for (auto level : {TomeletLogLevel::debug, TomeletLogLevel::info, TomeletLogLevel::warning, TomeletLogLevel::error}) {
        logProcessingEvent(makeError("x"), level, "ingest", "e", "m", std::string("B"), std::nullopt, {}, log);
    }
    platformlog::setObserverForTesting(nullptr);
    EXPECT_EQ(types, (std::vector<platformlog::LogType>{platformlog::LogType::debug, platformlog::LogType::info,
                                                        platformlog::LogType::notice, platformlog::LogType::error}));
    EXPECT_EQ(log.entries({}).size(), 4u);
}

TEST(ProcessingEventLog, FileNameMetadataRevealsOnlyExtensionAndLength) {
    EXPECT_EQ(fileNameLogMetadata("Book.PDF"), (LogMetadata{{"fileExtension", "pdf"}, {"fileNameLength", "8"}}));
    EXPECT_EQ(fileNameLogMetadata("README"), (LogMetadata{{"fileExtension", "-"}, {"fileNameLength", "6"}}));
    EXPECT_EQ(fileNameLogMetadata("日本の本.pdf"), (LogMetadata{{"fileExtension", "pdf"}, {"fileNameLength", "8"}}));
    EXPECT_EQ(fileNameLogMetadata("dir.v2/scan"), (LogMetadata{{"fileExtension", "-"}, {"fileNameLength", "11"}}));
}

// Whatever follows the last dot is only an extension when it looks like one;
// otherwise it is part of the name and stays out of the log.
TEST(ProcessingEventLog, FileNameMetadataNeverLogsPartOfTheName) {
    const std::pair<const char*, const char*> rows[] = {
        {"my diary. secret plans for the team", "-"},
        {"notes.draft-2", "-"},
        {"scan.日本語", "-"},
        {"scan.ｐｄｆ", "-"},
        {"name.", "-"},
        {".hidden", "-"},
        {"x.abcdefghijk", "-"},
        {"x.abcdefghij", "abcdefghij"},
        {"archive.TAR.GZ", "gz"},
        {"book.p7m", "p7m"},
        {"book.pdf ", "-"},
    };
    for (const auto& [name, extension] : rows) {
        SCOPED_TRACE(name);
        auto m = fileNameLogMetadata(name);
        EXPECT_EQ(m.at("fileExtension"), extension);
        EXPECT_EQ(m.at("fileNameLength"), std::to_string(text::graphemeCount(name)));
    }
}

} // namespace
} // namespace tomelet
