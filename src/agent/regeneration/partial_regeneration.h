// The `books` subcommands that redo one stage of stored books from their
// current document bundle, without converting the PDF again: relayout,
// restructure, refigure and reembed.
#pragma once

#include "agent/cli/records.h"
#include "agent/regeneration/book_run_frame.h"
#include "agent/regeneration/books_command_options.h"
#include "agent/regeneration/docling_figure_restage.h"
#include "agent/regeneration/docling_page_relayout.h"
#include "agent/regeneration/docling_structure_rebuild.h"
#include "embeddings/docling_chunk_reembed.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tomelet::TomeletAgentCLI {

// Each: selects the books, builds the run's tool once and runs the batch.
// Throws what the selection and the batch runner throw; reembed first
// throws invalidArguments when the embedding program isn't beside tomelet.
BookRegenerationSummary relayoutBooks(const BooksCommandOptions& options, RegenerationServices& services);
BookRegenerationSummary restructureBooks(const BooksCommandOptions& options, RegenerationServices& services);
BookRegenerationSummary refigureBooks(const BooksCommandOptions& options, RegenerationServices& services);
BookRegenerationSummary reembedBooks(const BooksCommandOptions& options, RegenerationServices& services);

// One book each; never throw. `outputFolder` is the dry run's output folder.
BookRegenerationResult relayoutBook(const std::string& prefix, const Book& book, const DoclingPageRelayout& tool,
                                    const BooksCommandOptions& options, RegenerationServices& services);
BookRegenerationResult restructureBook(const std::string& prefix, const Book& book, const DoclingStructureRebuild& tool,
                                       const std::optional<std::filesystem::path>& outputFolder,
                                       RegenerationServices& services);
BookRegenerationResult refigureBook(const std::string& prefix, const Book& book, const DoclingFigureRestage& tool,
                                    const std::optional<std::filesystem::path>& outputFolder,
                                    const BooksCommandOptions& options, RegenerationServices& services);
BookRegenerationResult reembedBook(const std::string& prefix, const Book& book, const DoclingChunkReembed& tool,
                                   RegenerationServices& services);

} // namespace tomelet::TomeletAgentCLI
