// The kind of a language-model request ("page-layout", "structure", …) from
// the name of its working folder.
#pragma once

#include <filesystem>
#include <string>

namespace tomelet {

// The last path component without a leading "<UUID>-" and without a leading
// "tomelet-" (any case).
std::string displayFileName(const std::filesystem::path& url);

} // namespace tomelet
