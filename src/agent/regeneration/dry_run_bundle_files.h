// The three document files of a rebuilt bundle copied into a dry run's
// folder, shared by the tools that re-run a stage on a stored book.
#pragma once

#include "model/processing_results.h"

#include <filesystem>

namespace tomelet {

// Copies the base document, the enrichment and the merged document to
// "base.json", "enrichment.json" and "document.json", in that order, each
// replacing a file of that name in one step (a copy that fails leaves the
// file it would replace as it was). Throws the first failing copy (FileError);
// files copied before it stay.
void copyBundleDocuments(const LocalDoclingBundle& bundle, const std::filesystem::path& folder);

} // namespace tomelet
