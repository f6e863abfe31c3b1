// The figures detection finds in a book's document, for a book with neither
// stored figure records nor figures in its document. Detection reads the
// whole document (the text items its pictures and tables refer to), so its
// answer is kept beside the cached document, under the read index's checks,
// for the next command.
#pragma once

#include "agent/readmodel/agent_figure.h"
#include "agent/readmodel/agent_library.h"

#include <vector>

namespace tomelet::TomeletAgentCLI {

// figuresFromDetected of what BookFigureDetector::detectFiguresInDocument
// finds (without caption candidates) in the book's whole document: from
// the index file when it describes this very document, else detected and
// written there. Throws what reading the document throws.
std::vector<TomeletAgentFigure> detectedDocumentFigures(const TomeletAgentBook& book);

inline constexpr const char* kDetectedFiguresIndexFileName = "figures-detected.index";

} // namespace tomelet::TomeletAgentCLI
