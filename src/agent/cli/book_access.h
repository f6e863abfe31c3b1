// What most commands share: the book `--book` names (from the local document
// cache when it is there, else through the backend service's book list), the
// pages the page options select, and the Markdown or HTML text of those pages.
#pragma once

#include "agent/cli/invocation.h"
#include "agent/readmodel/agent_library.h"
#include "agent/readmodel/agent_section.h"
#include "agent/readmodel/book_resolution.h"
#include "agent/readmodel/page_selection.h"

#include <functional>
#include <stop_token>
#include <vector>

namespace tomelet {
class TomeletContentRepository;
}

namespace tomelet::TomeletAgentCLI {

// The book of the required `--book`: a cached book of `library` without any
// request; otherwise (no cached match, or several) the one the repository's
// book list names, its document loaded into the document cache. The
// repository is asked for only then: a cached book's command never builds it
// (nor the stores and threads it starts).
TomeletAgentBook loadAgentBook(const Invocation& invocation, const TomeletAgentLibrary& library,
                               const std::function<TomeletContentRepository&()>& repository,
                               std::stop_token stop = {});
// The same for a selector (a book identifier, a title) given here.
TomeletAgentBook loadAgentBook(const std::string& selector, const TomeletAgentLibrary& library,
                               const std::function<TomeletContentRepository&()>& repository,
                               std::stop_token stop = {});

// `--pages`, or the section or chapter range of `--from-section`,
// `--to-section` and `--chapters`; never both (invalidArguments "Use either
// --pages or a section/chapter range, not both", after the range's own
// errors). No option: every page.
// `sections` is the book's section list (TomeletDoclingProjection::sections).
PageSelection pageSelection(const Invocation& invocation, const std::vector<TomeletAgentSection>& sections);

} // namespace tomelet::TomeletAgentCLI
