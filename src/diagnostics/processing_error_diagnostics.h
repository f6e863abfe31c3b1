// Any error described for logs: type, domain, code and redacted texts.
#pragma once

#include "diagnostics/activity_log.h"
#include "platform/core/error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

struct ProcessingErrorDiagnostics {
    static constexpr std::size_t kDetailCharacters = 1000;
    static constexpr std::size_t kUnderlyingCharacters = 500;

    std::string type;    // module-qualified ("Tomelet.TomeletError")
    std::string domain;
    std::int64_t code = 0;
    std::string detail;  // the error's own text, redacted, at most 1000 characters
    std::optional<std::string> underlying;  // "<domain> <code>: <description>", redacted, at most 500

    explicit ProcessingErrorDiagnostics(const Error& error);

    // "errorType", "errorDomain", "errorCode", "error" and, when present,
    // "underlyingError".
    LogMetadata metadata() const;
};

// The module-qualified name of an error's type as the logs show it.
std::string qualifiedErrorTypeName(const Error& error);
// The error's own text for diagnosis: the case and its values for the
// application's errors, the description with the failing detail otherwise.
std::string errorDetailText(const Error& error);

} // namespace tomelet
