/*
 * Asks GIO for content types through functions looked up by name at run time. Both public
 * functions first fetch one shared function table, filled on first use; without it fileContentType
 * returns nothing and contentTypeIsA falls back to comparing the two names. GIO objects are held
 * in smart pointers that release them through the same table.
 */
#include "platform/mime/content_type.h"

#include "platform/core/shared_library.h"

#include <gio/gio.h>

#include <memory>

namespace tomelet::mime {

namespace {

// GIO, opened the first time a type is asked for rather than at every
// program start (see platform/core/shared_library.h).
struct GioLibrary {
    decltype(&::g_file_new_for_path) fileNewForPath = nullptr;
    decltype(&::g_file_query_info) fileQueryInfo = nullptr;
    decltype(&::g_file_info_get_attribute_string) fileInfoGetAttributeString = nullptr;
    decltype(&::g_content_type_is_unknown) contentTypeIsUnknown = nullptr;
    decltype(&::g_content_type_is_a) contentTypeIsA = nullptr;
    decltype(&::g_object_unref) objectUnref = nullptr;
    decltype(&::g_error_free) errorFree = nullptr;
};

// All or nothing: one symbol that can't be bound rejects the whole table, so code that holds it
// can call each entry without a null check.
std::optional<GioLibrary> bindGio() {
    // GObject's and GLib's functions are found through GIO's dependencies.
    const SharedLibrary library("libgio-2.0.so.0");
    GioLibrary out;
    if (library.bind(out.fileNewForPath, "g_file_new_for_path") &&
        library.bind(out.fileQueryInfo, "g_file_query_info") &&
        library.bind(out.fileInfoGetAttributeString, "g_file_info_get_attribute_string") &&
        library.bind(out.contentTypeIsUnknown, "g_content_type_is_unknown") &&
        library.bind(out.contentTypeIsA, "g_content_type_is_a") && library.bind(out.objectUnref, "g_object_unref") &&
        library.bind(out.errorFree, "g_error_free"))
        return out;
    return std::nullopt;
}

// None without the library: then no database tells types apart.
const GioLibrary* gio() {
    // Initialised once even when several threads arrive together. A failed binding is kept as well
    // and not tried again.
    static const std::optional<GioLibrary> library = bindGio();
    return library ? &*library : nullptr;
}

// Carries the table because g_object_unref is itself one of the looked-up functions. unique_ptr
// skips the deleter for a null pointer, such as the result of a failed query.
struct GObjectUnref {
    const GioLibrary* library;
    void operator()(gpointer object) const { library->objectUnref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace

std::optional<std::string> fileContentType(const std::filesystem::path& file) {
    const GioLibrary* library = gio();
    if (file.empty() || !library) return std::nullopt;
    GObjectPtr<GFile> handle(library->fileNewForPath(file.c_str()), {library});
    GError* error = nullptr;
    GObjectPtr<GFileInfo> info(library->fileQueryInfo(handle.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                      G_FILE_QUERY_INFO_NONE, nullptr, &error),
                               {library});
    if (!info) {
        if (error) library->errorFree(error);
        return std::nullopt;
    }
    const char* type = library->fileInfoGetAttributeString(info.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
    // "application/octet-stream": the database could tell nothing.
    if (!type || !*type || library->contentTypeIsUnknown(type)) return std::nullopt;
    // The text belongs to info, which is released on return, so the caller gets a copy.
    return std::string(type);
}

bool contentTypeIsA(std::string_view type, std::string_view ancestor) {
    const GioLibrary* library = gio();
    if (!library) return type == ancestor;
    // GIO takes null-terminated strings, which a string_view doesn't guarantee.
    const std::string t(type), a(ancestor);
    return library->contentTypeIsA(t.c_str(), a.c_str());
}

} // namespace tomelet::mime
