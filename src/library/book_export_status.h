// Whether a book's stored Markdown or HTML export is missing, current or
// stale against the book's stored document.
#pragma once

#include "model/export_manifest.h"

#include <optional>
#include <string>
#include <vector>

namespace tomelet {

enum class BookExportStatus { missing, current, stale };

// The first manifest of `format` decides: none → missing; made from the
// current document (or no document digest known yet) → current; else stale.
BookExportStatus bookExportStatus(const std::vector<BookExportManifest>& manifests, BookExportFormat format,
                                  const std::optional<std::string>& currentDocumentSha256);

// "未生成", "生成済み", "更新が必要".
std::string label(BookExportStatus status);

} // namespace tomelet
