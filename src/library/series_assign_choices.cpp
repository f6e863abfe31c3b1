/*
 * Builds the choices from the whole library's books, then drops the one whose id equals the book's
 * own series.
 */
#include "library/series_assign_choices.h"

#include <algorithm>

namespace tomelet {

std::vector<SeriesChoice> seriesAssignChoices(const Book& book, const std::vector<Book>& libraryBooks) {
    auto choices = SeriesChoice::make(libraryBooks);
    if (book.seriesId) {
        std::erase_if(choices, [&](const SeriesChoice& choice) { return choice.id == *book.seriesId; });
    }
    return choices;
}

} // namespace tomelet
