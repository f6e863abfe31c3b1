#include "platform/mime/content_type.h"

#include <gio/gio.h>

#include <memory>

namespace tomelet::mime {

namespace {
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
} // namespace

std::optional<std::string> fileContentType(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    GObjectPtr<GFile> handle(g_file_new_for_path(file.c_str()));
    GError* error = nullptr;
    GObjectPtr<GFileInfo> info(g_file_query_info(handle.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, &error));
    if (!info) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    const char* type = g_file_info_get_attribute_string(info.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
    // "application/octet-stream": the database could tell nothing.
    if (!type || !*type || g_content_type_is_unknown(type)) return std::nullopt;
    return std::string(type);
}

bool contentTypeIsA(std::string_view type, std::string_view ancestor) {
    const std::string t(type), a(ancestor);
    return g_content_type_is_a(t.c_str(), a.c_str());
}

} // namespace tomelet::mime
