/*
 * Cuts a path down to the readable part of its last component: first the UUID of 36 characters and
 * its "-", then "tomelet-", so "<UUID>-Tomelet-structure" gives "structure".
 */
#include "diagnostics/display_file_name.h"

#include "platform/core/text.h"
#include "platform/core/uuid.h"

namespace tomelet {

std::string displayFileName(const std::filesystem::path& url) {
    auto path = url;
    // A path that ends in a slash has an empty filename; its parent path then names the folder.
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    std::string name = path.filename().string();
    if (name.size() > 37 && isUUID(std::string_view(name).substr(0, 36)) && name[36] == '-') name.erase(0, 37);
    if (name.size() >= 8 && text::lowercased(name.substr(0, 8)) == "tomelet-") name.erase(0, 8);
    return name;
}

} // namespace tomelet
