// The first-run card's data: the address of the backend's remote MCP
// endpoint that the user registers in an AI client (shown, never called),
// and the sample's book to open.
#pragma once

#include "model/book.h"
#include "model/library_records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// The base address with every leading and trailing "/" removed, then "/mcp".
std::string remoteMCPEndpoint(std::string_view baseURL);

// The first of the books whose id is the sample's book id; none without one.
std::optional<Book> onboardingSampleBook(const LibrarySample& sample, const std::vector<Book>& books);

} // namespace tomelet
