// Which book of the backend service's list a selector names: a book
// identifier, or any piece of a title.
#pragma once

#include "model/book.h"

#include <string_view>
#include <vector>

namespace tomelet::TomeletAgentCLI {

// The one book whose identifier equals the selector ignoring case (no locale
// rules) or whose title contains it ignoring case in the user's locale; the
// selector is used untrimmed. An identifier match doesn't beat a title match:
// several candidates throw TomeletAgentError::ambiguousBook ("title [id]" in
// list order), none throws bookNotFound.
Book resolveBook(std::string_view selector, const std::vector<Book>& books);

} // namespace tomelet::TomeletAgentCLI
