// The text that names a page to the user: "12ページ", or
// "12ページ（印刷10ページ）" when the page carries a different printed label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

// The short form when there is no label or the label is the page's own
// decimal number.
std::string readerPageDescription(std::int64_t pageNumber, const std::optional<std::string>& printedLabel);

} // namespace tomelet
