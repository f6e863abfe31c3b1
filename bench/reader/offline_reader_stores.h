// The stores a reader benchmark opens a book from, in a folder of its own and
// with a client pointed at a closed port: the book's page list, source and
// documents are put in the caches, so opening it needs no backend.
#pragma once

#include "backend/api_client.h"
#include "library/tomelet_content_repository.h"
#include "platform/core/files.h"
#include "reader/reader_display_preference_store.h"

#include <filesystem>
#include <memory>

namespace tomelet::bench {

struct OfflineReaderStores {
    explicit OfflineReaderStores(const char* folderName) : folder(folderName) {}

    files::WorkFolder folder;
    SourcePDFCache sources{folder.path() / "SourcePDF"};
    DoclingDocumentCache documents{folder.path() / "DoclingDocument"};
    FigureImageCache figureImages{folder.path() / "FigureImages"};
    SearchablePDFCache searchable{folder.path() / "SearchablePDF"};
    ReaderContentCache readerContent{folder.path() / "ReaderContent"};
    APIClient api{"http://127.0.0.1:9", APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};
    TomeletContentRepository content{api, {sources, documents, figureImages, searchable, readerContent}, {},
                                     [](std::function<void()> work) { work(); }};
    std::shared_ptr<ReaderDisplayPreferenceStore> preferences =
        std::make_shared<ReaderDisplayPreferenceStore>(std::make_shared<Settings>(folder.path() / "settings.json"));
    std::filesystem::path source = folder.path() / "source.pdf";
};

} // namespace tomelet::bench
