// AnnotationSyncError: why a sync of a book's annotations ended early: the
// local queue couldn't be sent, or the server's changes couldn't be read.
#pragma once

#include "platform/core/error.h"

#include <string>

namespace tomelet {

class AnnotationSyncError : public Error {
public:
    // In case order: the order gives each case its numeric code.
    enum class Case { pushFailed = 0, pullFailed };
    static constexpr const char* kDomain = "Tomelet.AnnotationSyncError";

    // `message` describes the underlying error for diagnostics.
    static AnnotationSyncError pushFailed(std::string message);
    static AnnotationSyncError pullFailed(std::string message);

    Case errorCase() const noexcept { return case_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& errorDescription() const noexcept { return description(); }

    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    AnnotationSyncError(Case c, std::string message);
    Case case_;
    std::string message_;
};

} // namespace tomelet
