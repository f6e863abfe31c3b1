/*
 * Lowercases the message once, then searches for never-retry phrases before retry phrases, so "429
 * Unauthorized" gives false and "429" alone true.
 */
#include "model/transient_error_text.h"

#include "platform/core/text.h"

#include <string>

namespace tomelet {

bool transientErrorMessageMatches(std::string_view text) {
    std::string m = text::lowercased(text);
    for (auto phrase : kNeverRetryPhrases) {
        if (m.find(phrase) != std::string::npos) return false;
    }
    for (auto phrase : kRetryPhrases) {
        if (m.find(phrase) != std::string::npos) return true;
    }
    return false;
}

} // namespace tomelet
