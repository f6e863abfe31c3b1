// The "case(label: value, …)" form in which logs show an error's case and
// its values.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tomelet {

// caseText("http", {"status: 500"}) → "http(status: 500)"; no values → "http".
std::string caseText(std::string_view name, std::initializer_list<std::string> values);
// A text value in double quotes, with quotes and backslashes escaped.
std::string quotedText(std::string_view value);

} // namespace tomelet
