#include "agent/cli/agent_cli.h"

#include "agent/cli/book_access.h"
#include "agent/cli/figure_listing.h"
#include "agent/cli/output.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/document_read_index.h"
#include "agent/readmodel/figure_projection.h"
#include "figures/detect/book_figure_detector.h"
#include "library/tomelet_content_repository.h"

namespace tomelet::TomeletAgentCLI {

int figuresCommand(const Invocation& invocation, CommandServices& services) {
    TomeletContentRepository& repository = services.repository();
    const TomeletAgentBook book = loadAgentBook(invocation, services.library, repository, services.stop);
    // Parsed even when the stored records are used: a book whose data isn't
    // a DoclingDocument fails here.
    const auto& document = keptUntilExit(readDocument(book, TextItems::none));
    const auto pagesOption = invocation.option("pages");
    const PageSelection pages = TomeletDoclingProjection::parsePages(
        pagesOption ? std::optional<std::string_view>(*pagesOption) : std::nullopt);
    const auto query = invocation.option("query");

    // The backend's records (or the stored copy standing in for them) win;
    // without any, the document's figures, then what detection finds in it.
    std::vector<BookFigureRecord> records;
    try {
        records = repository.figures(book.id, std::nullopt, services.stop);
    } catch (...) {
        // Listing goes on as if the book had no stored records.
    }
    std::vector<TomeletAgentFigure> figures;
    if (!records.empty()) {
        figures = figuresFromRecords(records);
    } else {
        figures = TomeletDoclingProjection::figures(document);
        // Detection reads the text items too: the document as it stands.
        if (figures.empty())
            figures = figuresFromDetected(
                BookFigureDetector::detectFiguresInDocument({}, keptUntilExit(readDocument(book, TextItems::whole))));
    }

    nlohmann::json out = nlohmann::json::array();
    for (const auto& figure : filterFigures(figures, pages, query)) out.push_back(figure.toJSON());
    printJSON(out);
    return kExitSuccess;
}

} // namespace tomelet::TomeletAgentCLI
