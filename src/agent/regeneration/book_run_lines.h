// The progress lines a `books` run writes about its books, in the interface
// language like the tools' own progress lines (its failure lines and issues
// are English in every locale).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tomelet::TomeletAgentCLI {

// What a book's run is doing, for its first line.
enum class BookRunWork { relayout, restructure, refigure, reembed, regenerate, regenerateDryRun };

// "<title> [<id>] …": the book and what is done to it.
std::string bookRunStartLine(BookRunWork work, const std::string& title, const std::string& id);

// What the run made of the book, before its result line.
std::string restructuredLine(std::int64_t headings, std::int64_t tableOfContentsPages, std::int64_t inputCharacters,
                             std::int64_t sections);
std::string refiguredLine(std::int64_t candidates, std::int64_t figures);
std::string reembeddedLine(std::int64_t pages, std::int64_t chunks, bool alreadyEmbedded);

// A book left out of the run: done in the run the results file recorded, or
// already a version 2 document.
std::string skippedAsCompletedLine(const std::string& title, const std::string& id);
std::string skippedAsVersionTwoLine(const std::string& title, const std::string& id);
// The stop file was found with `remaining` books not started.
std::string stoppedByStopFileLine(std::int64_t remaining);
// A dry run's files are in `folder`.
std::string writtenWithoutSavingLine(const std::filesystem::path& folder);

} // namespace tomelet::TomeletAgentCLI
