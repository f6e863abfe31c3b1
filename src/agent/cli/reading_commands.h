// The six reading commands (outline, sections, markdown, html, search,
// context) and the page lists two of them turn into Markdown.
#pragma once

#include "agent/cli/agent_cli.h"
#include "agent/readmodel/agent_search_hit.h"
#include "agent/readmodel/page_selection.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tomelet::TomeletAgentCLI {

int outlineCommand(const Invocation& invocation, CommandServices& services);
int sectionsCommand(const Invocation& invocation, CommandServices& services);
int markdownCommand(const Invocation& invocation, CommandServices& services);
int htmlCommand(const Invocation& invocation, CommandServices& services);
int searchCommand(const Invocation& invocation, CommandServices& services);
int contextCommand(const Invocation& invocation, CommandServices& services);

// A page list kept as runs of pages (first, last), in order; runs may repeat
// and overlap.
using PageRuns = std::vector<PageSet::Range>;

// The hits of every book in order, each book's best first (at most `limit`
// of them); a book whose document doesn't parse contributes none.
std::vector<TomeletAgentSearchHit> searchBooks(const std::vector<TomeletAgentBook>& books, std::string_view query,
                                               const PageSelection& pages, std::string_view kind, std::int64_t limit);

// The hits ordered by score, highest first; equal scores keep their order.
// At most `limit` of them.
std::vector<TomeletAgentSearchHit> bestHits(std::vector<TomeletAgentSearchHit> hits, std::int64_t limit);

// Each match's section from its start through its end page. A section runs
// at most the span a page range may have (its start and the next 20,000
// pages: an end page read from a document may be absurd); one ending before
// it starts contributes nothing.
PageRuns sectionPages(const std::vector<TomeletAgentSectionMatch>& matches);

// For a hit on page p: max(1, p - around) through min(p + around,
// pageCount). A window that comes out empty contributes nothing.
PageRuns contextPages(const std::vector<TomeletAgentSearchHit>& hits, std::int64_t around, std::int64_t pageCount);

// The selection a page list stands for: its pages counted once. No page:
// invalidArguments(failureText); a page below 1: invalidPageRange with the
// pages of the list, ascending, joined by "," (the first 20,001, then ",…").
PageSelection pageListSelection(const PageRuns& runs, std::string_view failureText);

} // namespace tomelet::TomeletAgentCLI
