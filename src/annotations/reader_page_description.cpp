/*
 * Labels are compared as text, so on page 12 the label "12" gives the short form but "012" the
 * long one.
 */
#include "annotations/reader_page_description.h"

#include "platform/core/localization.h"

namespace tomelet {

std::string readerPageDescription(std::int64_t pageNumber, const std::optional<std::string>& printedLabel) {
    if (!printedLabel || *printedLabel == std::to_string(pageNumber)) {
        return localizedFormat("%lldページ", {pageNumber});
    }
    return localizedFormat("%lldページ（印刷%@ページ）", {pageNumber, *printedLabel});
}

} // namespace tomelet
