/*
 * Builds the spoken names from shared helpers, so a reading state sounds the same in a book's name
 * and in its continue-reading entry. Labels are localized, while titles and author names go in
 * unchanged.
 */
#include "library/library_accessible_names.h"

#include "platform/core/localization.h"

namespace tomelet {

std::string bookAuthorsText(const Book& book) {
    if (book.authors.empty()) return localized("著者不明");
    std::string out;
    for (const auto& author : book.authors) {
        if (!out.empty()) out += "、";
        out += author;
    }
    return out;
}

std::string readingStateAccessibilityText(const BookReadingSummary& summary) {
    switch (summary.state) {
    case BookReadingSummary::State::unread: return localized("未読");
    // "%%" is the format's escaped percent sign, so a percent of 42 gives "42%まで読んだ".
    case BookReadingSummary::State::reading: return localizedFormat("%lld%%まで読んだ", {summary.percent});
    case BookReadingSummary::State::finished: return localized("読了");
    }
    // Reached only when the state holds none of the values above; it then reads as unread.
    return localized("未読");
}

std::string bookAccessibleName(const Book& book, const BookReadingSummary& summary, BookDeviceState deviceState) {
    return book.title + "、" + bookAuthorsText(book) + "、" + readingStateAccessibilityText(summary) + "、" +
           title(deviceState);
}

std::string continueReadingAccessibleName(const Book& book, const BookReadingSummary& summary) {
    return localized("続きを読む: ") + book.title + "、" + readingStateAccessibilityText(summary);
}

std::string seriesAccessibleName(const LibrarySeriesGroup& group) {
    // The count is localized on its own first and then fills the second "%@", so its plural form
    // doesn't depend on the sentence around it.
    return localizedFormat("シリーズ %@、%@",
                           {group.title, localizedCount("全%lld冊", "book count", static_cast<std::int64_t>(group.books.size()))});
}

std::string seriesCountText(const LibrarySeriesGroup& group) {
    return localizedCount("シリーズ · 全%lld冊", "series caption", static_cast<std::int64_t>(group.books.size()));
}

bool isDimmedOnShelf(bool isOffline, BookDeviceState deviceState) {
    return isOffline && deviceState != BookDeviceState::onDevice;
}

} // namespace tomelet
