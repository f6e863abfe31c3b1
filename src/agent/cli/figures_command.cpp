#include "agent/cli/agent_cli.h"

#include "agent/cli/book_access.h"
#include "agent/cli/detected_figures.h"
#include "agent/cli/figure_listing.h"
#include "agent/cli/output.h"
#include "agent/readmodel/book_projection.h"
#include "library/tomelet_content_repository.h"

namespace tomelet::TomeletAgentCLI {

int figuresCommand(const Invocation& invocation, CommandServices& services) {
    const TomeletAgentBook book = loadAgentBook(invocation, services.library, services.repository, services.stop);
    TomeletContentRepository& repository = services.repository();
    // Read even when the stored records are used: a book whose data isn't
    // a DoclingDocument fails here.
    const auto projection =
        TomeletDoclingProjection::readProjection(book, TomeletDoclingProjection::ProjectionPart::figures);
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
        figures = projection.figures;
        if (figures.empty()) figures = detectedDocumentFigures(book);
    }

    nlohmann::json out = nlohmann::json::array();
    for (const auto& figure : filterFigures(figures, pages, query)) out.push_back(figure.toJSON());
    printJSON(out);
    return kExitSuccess;
}

} // namespace tomelet::TomeletAgentCLI
