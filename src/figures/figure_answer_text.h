// The JSON text of a figure answer: models sometimes wrap it in a Markdown
// code fence, whose markers are dropped wherever they stand.
#pragma once

#include "platform/core/text.h"

#include <string>
#include <string_view>

namespace tomelet {

inline std::string figureAnswerJSONText(std::string_view answer) {
    std::string text(answer);
    for (const std::string_view marker : {std::string_view("```json"), std::string_view("```")}) {
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            text.erase(at, marker.size());
        }
    }
    return text::trimmed(text);
}

} // namespace tomelet
