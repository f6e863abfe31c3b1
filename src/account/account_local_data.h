// Everything the signed-in account leaves on this computer, and its removal
// once the account is gone.
#pragma once

#include "platform/core/environment.h"

#include <filesystem>
#include <vector>

namespace tomelet {

// The files and folders that hold the account's books and work, in the order
// they are removed: the source PDFs, Docling documents and searchable PDFs
// first, then every other offline store, the annotation caches, the reading
// positions, the import queue with its inbox and staged sources, and the
// regenerable page-layout cache. The activity log is not account data and stays.
std::vector<std::filesystem::path> accountDataPaths(const Environment& env = Environment::process());

// Removes the files and folders of accountDataPaths(env). Never fails: what
// can't be removed is skipped.
void removeAccountDataFiles(const Environment& env = Environment::process());

// What account deletion runs once the backend confirmed it: empties the
// shared source-PDF and Docling-document caches through their own
// operations, removes every other file of the account, and forgets the covers
// kept in memory. Never fails.
void removeAccountLocalData();

} // namespace tomelet
