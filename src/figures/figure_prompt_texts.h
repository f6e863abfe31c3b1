// The fixed texts of the crop and description requests, compiled into the
// program from resources/figures/ exactly as written there.
#pragma once

#include <string_view>

namespace tomelet::figuretexts {

// The crop prompt's part after the image names (ends in two line feeds).
std::string_view cropCommonInstructions();
// The note of each crop mode, without a final line feed.
std::string_view cropReviewCriteria();
std::string_view cropHumanNote();
std::string_view cropVerificationNote();
// The crop prompt's closing, up to the input JSON.
std::string_view cropClosing();
// Developer instructions of the first pass over detected figures, and of the
// other crop requests.
std::string_view cropReviewSystem();
std::string_view cropFinalCheckSystem();
// The description prompt after the book title, up to the input JSON.
std::string_view descriptionInstructions();
std::string_view descriptionSystem();

} // namespace tomelet::figuretexts
