// The web link that opens a page of a book ("https://<web host>/open?b=…&p=…&q=…"),
// carried by citations and the notebook export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// b is the book id, p the page; q, only for a quote with any text, is the
// first 48 user-perceived characters of the quote with its runs of white
// space and line breaks turned into single spaces. Values are percent-encoded
// in UTF-8 so that only ASCII letters, digits and ! $ ' ( ) * , - . / : ; @ _ ~
// stay as they are ("+&=?#" never do).
std::string readerPageWebLink(std::string_view bookId, std::int64_t pageNumber,
                              const std::optional<std::string>& quote);

// The percent-encoding of one value of that link.
std::string percentEncodeLinkValue(std::string_view value);

} // namespace tomelet
