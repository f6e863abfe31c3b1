#include "reader/native_reader_store.h"
#include "reader/native_reader_store_background.h"

#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/document_read_index.h"
#include "agent/readmodel/section_projection.h"
#include "diagnostics/user_facing_message.h"
#include "figures/detect/book_figure_detector.h"
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "offline/searchable_pdf.h"
#include "offline/searchable_pdf_cache.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "platform/log/performance_trace.h"
#include "embeddings/docling_search_index_file.h"
#include "reader/docling_picture_regions.h"
#include "reader/shared_docling_resources.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace tomelet {

namespace {

constexpr const char* kFallbackMessage = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";

} // namespace

struct NativeReaderStore::OpenContext {
    PerformanceTrace::Span span;
    std::function<void()> onFinished;

    void finish() {
        if (onFinished) std::exchange(onFinished, nullptr)();
    }
};

std::shared_ptr<NativeReaderStore> NativeReaderStore::create(Book book, std::optional<std::int64_t> requestedPage,
                                                             std::optional<std::string> query,
                                                             SearchScope searchScope, ReaderDisplayMode layout,
                                                             ReaderFitMode fit, NativeReaderStoreServices services) {
    std::shared_ptr<NativeReaderStore> store(new NativeReaderStore(std::move(book), std::move(services)));
    store->construct(requestedPage, std::move(query), searchScope, layout, fit);
    return store;
}

NativeReaderStore::NativeReaderStore(Book book, NativeReaderStoreServices services)
    : book_(std::move(book)),
      services_(std::move(services)),
      actor_(services_.actor ? *services_.actor : MainActor::shared()),
      content_(services_.content ? *services_.content : TomeletContentRepository::shared()),
      searchablePDFCache_(services_.searchablePDFCache ? *services_.searchablePDFCache
                                                       : content_.stores().searchablePDFCache),
      displayPreferenceStore_(services_.displayPreferenceStore ? services_.displayPreferenceStore
                                                               : ReaderDisplayPreferenceStore::shared()),
      pageThumbnails_(actor_, services_.memoryPressure ? services_.memoryPressure() : nullptr) {
    if (!services_.runInBackground) services_.runInBackground = [](std::function<void()> work) { spawnDetached(std::move(work)); };
    if (!services_.loadDocument) {
        auto* content = &content_;
        services_.loadDocument = [content](const std::string& bookId, std::stop_token stop) {
            return content->stores().documentCache.loadDocument(bookId, content->api(), stop);
        };
        if (!services_.storedDocumentDigest) {
            services_.storedDocumentDigest = [content](const std::string& bookId) -> std::optional<std::string> {
                const auto manifest = content->stores().documentCache.currentManifest(bookId);
                if (!manifest) return std::nullopt;
                return manifest->documentSha256;
            };
        }
    }
    if (!services_.resourceFolder) {
        auto* content = &content_;
        services_.resourceFolder = [content](const std::string& bookId) {
            return content->stores().documentCache.bookDirectory(bookId);
        };
    }
    statusMessage.set(localized("本を開いています"));
    // The result rows hold for as long as what they are made of does.
    for (Signal<>* changed : {&hits.changed, &searchResultSource.changed, &doclingStructure.changed, &pageLabels.changed})
        resultRowsObservers_.push_back(changed->connect([this] { resultRows_.reset(); }));
}

// A running text-layer extraction stops at its next page; the voice of a
// window that goes falls silent.
NativeReaderStore::~NativeReaderStore() {
    pdfTextStop_.request_stop();
    endSpeech();
}

void NativeReaderStore::construct(std::optional<std::int64_t> requested, std::optional<std::string> queryText,
                                  SearchScope scope, ReaderDisplayMode layout, ReaderFitMode fit) {
    auto& positions = services_.positionStore ? *services_.positionStore : ReadingPositionStore::shared();
    const auto stored = positions.position(book_.id);
    const std::int64_t start = requested ? *requested : stored ? stored->current.pageNumber : 1;
    requestedPage_ = book_.pageCount < 1 ? 1 : std::min(book_.pageCount, std::max<std::int64_t>(start, 1));
    currentPage.set(requestedPage_);

    displayMode.set(layout);
    preferredDisplayMode.set(layout);
    fitMode.set(fit);
    logicalPageCount_ = std::max<std::int64_t>(book_.pageCount, 1);
    targetPageIndex.set(readerDisplayPageIndex(requestedPage_, logicalPageCount_, layout));

    query.set(queryText.value_or(""));
    searchScope.set(scope);
    searchBarVisible.set(!text::isBlank(query.get()));

    ReaderPositionState position;
    position.current = {requestedPage_, !requested && stored ? stored->current.viewport : std::nullopt};
    if (stored) position.furthestRead = stored->furthestRead;
    readingPosition.set(std::move(position));

    readingSessionId_ = makeUUID();

    std::shared_ptr<RemoteReadingPositionSource> remote =
        services_.remotePositions ? *services_.remotePositions : SyncedReadingPositionSource::makeDefault();
    positionSession_ = std::make_unique<ReaderPositionSession>(book_.id, positions, std::move(remote), actor_);
    restoreReadingPosition(stored, requested);
    connectSpeechController();
}

const std::vector<ReaderPage>& NativeReaderStore::pages() const {
    static const std::vector<ReaderPage> none;
    return pageList_ ? pageList_->outlines() : none;
}

std::optional<ReaderPage> NativeReaderStore::readerPage() const {
    if (!pageList_) return std::nullopt;
    if (const auto page = pageList_->pageNumbered(currentPage.get())) return *page;
    return std::nullopt;
}

ReaderAnnotationsModel& NativeReaderStore::userAnnotations() {
    if (!userAnnotations_) {
        auto& engine = services_.annotationEngine ? *services_.annotationEngine : AnnotationSyncEngine::shared();
        userAnnotations_ = ReaderAnnotationsModel::create(book_.id, engine, services_.annotationSyncDelay, actor_);
    }
    return *userAnnotations_;
}

// MARK: opening

void NativeReaderStore::load(std::function<void()> onFinished) {
    actor_.assertIsCurrent();
    if (didLoad_) {
        if (onFinished) actor_.post(std::move(onFinished));
        return;
    }
    didLoad_ = true;
    loadReadingPace();

    auto context = std::make_shared<OpenContext>();
    context->span = PerformanceTrace::begin("ReaderOpen");
    context->onFinished = std::move(onFinished);
    isGeneratingFigureDescriptions.set(services_.figureJobActive && services_.figureJobActive(book_.id));
    isLoading.set(true);
    errorMessage.set(std::nullopt);
    statusMessage.set(localized("読書データを準備しています"));

    struct Prepared {
        std::shared_ptr<const ReaderPageList> pages;
        std::shared_ptr<const std::string> storedBytes;
        std::shared_ptr<ReaderPDFDocument> storedDocument;
    };
    auto* content = &content_;
    auto* cache = &searchablePDFCache_;
    const auto bookId = book_.id;
    const auto cacheKey = book_.updatedAt;
    const auto folder = *services_.resourceFolder ? std::optional((*services_.resourceFolder)(bookId)) : std::nullopt;
    // After a restart the search waits for the kept index more than for
    // anything else: it is read beside the page list, not after it and the
    // stored document.
    if (folder && !SharedDoclingResources::holdsBook(bookId)) {
        auto promise = std::make_shared<std::promise<std::optional<DoclingSearchIndexFile::Kept>>>();
        keptIndex_ = promise->get_future().share();
        spawnDetached([promise, folder = *folder]() {
            std::optional<DoclingSearchIndexFile::Kept> kept;
            try {
                kept = DoclingSearchIndexFile::readKept(folder);
            } catch (...) {
                // Unreadable: the index is built as when there is none.
            }
            promise->set_value(std::move(kept));
        });
    }
    // The document side of the resources needs the page list late, if at
    // all: it reads and parses the document while the page list is read.
    auto pageListRead = std::make_shared<std::promise<std::shared_ptr<const ReaderPageList>>>();
    auto pageList = pageListRead->get_future().share();
    inBackground<Prepared>(
        [content, cache, bookId, cacheKey, folder, pageListRead]() {
            Prepared prepared;
            try {
                prepared.pages = ReaderPageList::load(*content, bookId, cacheKey, folder);
                pageListRead->set_value(prepared.pages);
            } catch (...) {
                pageListRead->set_exception(std::current_exception());
                throw;
            }
            // The version is worked out only to check a stored copy against
            // it: without one, the copy is built (or the source shown) and
            // the search doesn't wait for the digest of every page.
            std::optional<std::string> stored;
            std::string version;
            try {
                if (cache->holdsAnyPDF(bookId)) {
                    version = prepared.pages->searchablePDFVersion();
                    stored = cache->cachedPDF(bookId, version);
                }
            } catch (...) {
            }
            if (stored) {
                auto bytes = std::make_shared<const std::string>(std::move(*stored));
                try {
                    prepared.storedDocument = ReaderPDFDocument::openBytes(*bytes);
                    prepared.storedBytes = std::move(bytes);
                } catch (const Error&) {
                    // A damaged copy: build it again from the source.
                    cache->removePDF(bookId, version);
                }
            }
            return prepared;
        },
        [context](NativeReaderStore& self, Prepared prepared) {
            self.pageList_ = std::move(prepared.pages);
            self.figures.set(self.pageList_->captionFigures);
            self.startDoclingResourceLoad();
            if (prepared.storedDocument) {
                self.statusMessage.set(localized("本を開いています"));
                self.show(context, std::move(prepared.storedDocument),
                          ReaderPDFTextSource::data(std::move(prepared.storedBytes)));
            } else {
                self.openFromSource(context);
            }
        },
        [context](NativeReaderStore& self, const Error& error) {
            // No figure catalogue is read without the pages.
            self.figureRecordsDidArrive({});
            self.fail(context, error);
        });
    // Started after the page list's read, so a runner that works in the
    // caller's thread has read the pages before this waits for them.
    startDocumentResourceLoad(std::move(pageList));
}

void NativeReaderStore::openFromSource(std::shared_ptr<OpenContext> context) {
    statusMessage.set(localized("初回の読書データを準備しています"));
    struct Source {
        std::filesystem::path path;
        std::uintmax_t size = 0;
    };
    auto* content = &content_;
    const auto bookId = book_.id;
    inBackground<Source>(
        [content, bookId]() {
            Source source;
            source.path = content->sourcePDF(bookId);
            std::error_code ec;
            source.size = std::filesystem::file_size(source.path, ec);
            if (ec) throw FileError(FileErrorCode::readUnknown, source.path.string());
            return source;
        },
        [context](NativeReaderStore& self, Source source) {
            if (source.size > static_cast<std::uintmax_t>(std::max<std::int64_t>(self.services_.largeSourceThreshold, 0))) {
                // Too large to hold and rewrite: shown from its file as it is.
                self.statusMessage.set(localized("大きな本を開いています"));
                const auto path = source.path;
                self.inBackground<std::shared_ptr<ReaderPDFDocument>>(
                    [path]() {
                        try {
                            return ReaderPDFDocument::open(path);
                        } catch (const pdf::PdfOpenError&) {
                            throw TomeletError::searchablePDFGenerationFailed();
                        }
                    },
                    [context, path](NativeReaderStore& self, std::shared_ptr<ReaderPDFDocument> document) {
                        self.show(context, std::move(document), ReaderPDFTextSource::file(path));
                    },
                    [context](NativeReaderStore& self, const Error& error) { self.fail(context, error); });
                return;
            }
            struct Built {
                std::shared_ptr<ReaderPDFDocument> document;
                std::shared_ptr<const std::string> bytes;
            };
            auto* cache = &self.searchablePDFCache_;
            const auto bookId = self.book_.id;
            const auto pages = self.pageList_;
            const auto path = source.path;
            self.inBackground<Built>(
                [cache, bookId, pages, path]() {
                    const auto sourceBytes = files::readFile(path);
                    auto bytes = std::make_shared<const std::string>(makeSearchablePDF(sourceBytes, pages->wholePages()));
                    Built built;
                    try {
                        built.document = ReaderPDFDocument::openBytes(*bytes);
                    } catch (const pdf::PdfOpenError&) {
                        throw TomeletError::searchablePDFGenerationFailed();
                    }
                    try {
                        cache->store(*bytes, bookId, pages->searchablePDFVersion());
                    } catch (...) {
                        // Not stored: the next open builds it again.
                    }
                    built.bytes = std::move(bytes);
                    return built;
                },
                [context](NativeReaderStore& self, Built built) {
                    self.show(context, std::move(built.document), ReaderPDFTextSource::data(std::move(built.bytes)));
                },
                [context](NativeReaderStore& self, const Error& error) { self.fail(context, error); });
        },
        [context](NativeReaderStore& self, const Error& error) { self.fail(context, error); });
}

void NativeReaderStore::show(std::shared_ptr<OpenContext> context, std::shared_ptr<ReaderPDFDocument> opened,
                             ReaderPDFTextSource source) {
    pdfTextSource_ = std::move(source);
    logicalPageCount_ = std::max(opened->pageCount(), 1);
    document.set(std::move(opened));
    updateBackCoverAdjustmentPage();
    currentPage.set(std::clamp<std::int64_t>(requestedPage_, 1, logicalPageCount_));
    targetPageIndex.set(readerDisplayPageIndex(currentPage.get(), logicalPageCount_, displayMode.get()));
    if (!text::isBlank(query.get())) {
        search(currentPage.get());
    } else {
        goToPage(currentPage.get());
    }
    statusMessage.set(localized("文字選択・コピー可能"));
    PerformanceTrace::end(context->span, "pages=" + std::to_string(logicalPageCount_));
    isLoading.set(false);
    context->finish();
}

void NativeReaderStore::fail(std::shared_ptr<OpenContext> context, const Error& error) {
    errorMessage.set(userFacingMessage(error, localized(kFallbackMessage)));
    statusMessage.set(localized("本を開けませんでした"));
    PerformanceTrace::end(context->span, "failed");
    isLoading.set(false);
    context->finish();
}

void NativeReaderStore::updateBackCoverAdjustmentPage() {
    const auto& doc = document.get();
    if (!doc) return;
    const auto n = logicalPageCount_;
    if (displayMode.get() == ReaderDisplayMode::spread && n > 1 && n % 2 != 0) {
        if (hasBackCoverAdjustmentPage_) return;
        auto neighbour = doc->page(static_cast<int>(n - 2));
        if (!neighbour) neighbour = doc->page(static_cast<int>(n - 1));
        auto blank = neighbour ? ReaderPDFPage::makeBlank(*neighbour) : ReaderPDFPage::makeBlank();
        doc->insertPage(blank, static_cast<int>(n - 1));
        hasBackCoverAdjustmentPage_ = true;
    } else if (hasBackCoverAdjustmentPage_) {
        doc->removePage(static_cast<int>(n - 1));
        hasBackCoverAdjustmentPage_ = false;
    }
}

namespace {

// The part of the resources that needs only the document: its parsed root
// (none when it doesn't parse as one) and its search index.
struct ParsedDoclingDocument {
    std::optional<nlohmann::json> root;
    std::shared_ptr<const DoclingLocalSearchIndex> index;
};

// The folder's name for the document's digest: its file is named by it in
// lower case.
std::string lowercaseDigest(std::string digest) {
    for (char& c : digest) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return digest;
}

// Throws when the search index can't be built from the document; a stored
// index is taken as it is. `indexReady`, when given, has the index as soon
// as it is there, before the rest is read. With the cache `folder` the
// document's file lies in, the reading copy comes from the read index kept
// beside it when that describes the very file mapped, so an open with a
// kept search index reads nothing of the document itself.
ParsedDoclingDocument parseDoclingDocument(
    const CachedDoclingDocument& document, std::shared_ptr<const DoclingLocalSearchIndex> storedIndex,
    const std::function<void(const std::shared_ptr<const DoclingLocalSearchIndex>&)>& indexReady = nullptr,
    const std::optional<std::filesystem::path>& folder = std::nullopt) {
    ParsedDoclingDocument parsed;
    // The index reads the recognised pages straight from the bytes (parsed
    // once: a large book's document takes seconds to read as a tree), and
    // nothing else here reads them: the document's reading copy, a tenth of
    // it, serves the rest. It keeps the shared bytes and reads a line's
    // character boxes from them only for the hits it builds.
    parsed.index = storedIndex ? std::move(storedIndex)
                               : std::make_shared<const DoclingLocalSearchIndex>(
                                     DoclingLocalSearchIndex::SharedDocument{document.data});
    if (indexReady) indexReady(parsed.index);
    try {
        const auto& file = document.data.file();
        if (folder && file && file->identity() && !document.manifest.documentSha256.empty()) {
            parsed.root = DocumentReadIndex::document(*folder, lowercaseDigest(document.manifest.documentSha256), *file);
        } else {
            parsed.root = readingDocument(document.data.view());
        }
    } catch (...) {
        // No root: no structure, header and footer numbers or picture regions.
    }
    return parsed;
}

// The rest, which needs the stored pages too.
ReaderDoclingResources finishDoclingResources(const CachedDoclingDocument& document, ParsedDoclingDocument parsed,
                                              const std::string& bookTitle, std::int64_t pageCount,
                                              const std::vector<BookFigure>& captionFigures,
                                              const std::map<std::int64_t, std::vector<OCRLine>>& ocrLinesByPage) {
    const auto& root = parsed.root;
    ReaderDoclingResources resources;
    if (root) resources.structure = TomeletDoclingProjection::bookStructure(*root, bookTitle, pageCount);
    resources.index = std::move(parsed.index);
    resources.indexCoversStoredLines = NativeReaderStore::indexCoversLines(*resources.index, ocrLinesByPage);
    resources.figures = root ? BookFigureDetector::detectFiguresInDocument(captionFigures, *root)
                             : BookFigureDetector::detectFigures(captionFigures, document.data.view());
    resources.documentSha256 = document.manifest.documentSha256;
    const auto headerFooter = root ? ReaderPageLabels::headerFooterNumbers(*root) : std::map<std::int64_t, std::string>{};
    const auto* structure = resources.structure ? &*resources.structure : nullptr;
    resources.pageLabels = ReaderPageLabels::build(pageCount, headerFooter, ReaderPageLabels::sectionLabels(structure),
                                                   structure ? structure->printedPageOffset : std::nullopt);
    if (root) {
        resources.pictureRegions = doclingPictureRegions(*root);
        resources.readingOrder = ReaderReadingOrder::fromDocling(*root, ocrLinesByPage);
    }
    return resources;
}

} // namespace

// MARK: resources

void NativeReaderStore::startDoclingResourceLoad() {
    // Both reads start at once; the merge waits for both.
    struct Catalogue {
        std::optional<std::vector<BookFigureRecord>> records;
        std::optional<BookFigureCatalogStatus> status;
        int arrived = 0;
    };
    auto catalogue = std::make_shared<Catalogue>();
    // The load holds the store weakly: a store released meanwhile is not
    // updated, and its last reference never drops on a worker thread (the
    // store lives on the main actor and is destroyed there).
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    auto* content = &content_;
    const auto bookId = book_.id;
    const auto cacheKey = book_.updatedAt;
    auto pageList = pageList_;

    auto afterCatalogue = [weak, catalogue, pageList]() {
        if (++catalogue->arrived < 2) return;
        auto self = weak.lock();
        if (!self) return;
        std::vector<BookFigureRecord> records = catalogue->records.value_or(std::vector<BookFigureRecord>{});
        if (catalogue->records && catalogue->status) {
            self->figureCatalogInitialized_ = catalogue->status->initialized || !records.empty();
            self->figures.set(
                mergeStoredFigureRecords(pageList->captionFigures, records, self->figureCatalogInitialized_));
        }
        self->figureRecordsDidArrive(std::move(records));
    };
    auto* actor = &actor_;
    services_.runInBackground([content, bookId, cacheKey, catalogue, actor, afterCatalogue]() {
        std::optional<std::vector<BookFigureRecord>> records;
        try {
            records = content->figures(bookId, cacheKey);
        } catch (...) {
        }
        actor->post([catalogue, afterCatalogue, records = std::move(records)]() mutable {
            catalogue->records = std::move(records);
            afterCatalogue();
        });
    });
    services_.runInBackground([content, bookId, cacheKey, catalogue, actor, afterCatalogue]() {
        std::optional<BookFigureCatalogStatus> status;
        try {
            status = content->figureCatalogStatus(bookId, cacheKey);
        } catch (...) {
        }
        actor->post([catalogue, afterCatalogue, status]() {
            catalogue->status = status;
            afterCatalogue();
        });
    });
}

void NativeReaderStore::startDocumentResourceLoad(std::shared_future<std::shared_ptr<const ReaderPageList>> pageList) {
    resourceLoadRunning_ = true;
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    auto loadDocument = services_.loadDocument;
    auto storedDocumentDigest = services_.storedDocumentDigest;
    const auto bookId = book_.id;
    const auto title = book_.title;
    const auto pageCount = book_.pageCount;
    const auto cacheKey = book_.updatedAt;
    const auto folder =
        *services_.resourceFolder ? std::optional((*services_.resourceFolder)(bookId)) : std::nullopt;
    auto* actor = &actor_;
    // Taken: a stale index read is let go with the load that read it.
    auto keptIndex = std::move(keptIndex_);
    keptIndex_ = {};
    services_.runInBackground([weak, actor, loadDocument, storedDocumentDigest, bookId, title, pageCount, pageList,
                               cacheKey, folder, keptIndex = std::move(keptIndex)]() mutable {
        std::shared_ptr<const ReaderDoclingResources> resources;
        // The index reaches the search as soon as the page list tells
        // whether it covers the stored lines, before the rest is built.
        auto publishIndex = [&](std::shared_ptr<const DoclingLocalSearchIndex> index,
                                const ReaderPageList& pages) {
            actor->post([weak, index, covers = indexCoversLines(*index, pages.outlines())]() {
                if (auto self = weak.lock()) self->applySearchIndex(index, covers);
            });
        };
        // The index kept for the document the stored manifest names answers
        // before that document is read: reading and checking a long book's
        // document took most of the time a reopen made the search wait. The
        // document's own resources replace it if it turns out another.
        std::shared_ptr<const DoclingLocalSearchIndex> published;
        try {
            if (keptIndex.valid() && storedDocumentDigest) {
                const auto kept = keptIndex.get();
                if (kept && storedDocumentDigest(bookId) == kept->documentSha256) {
                    published = kept->index;
                    publishIndex(published, *pageList.get());
                }
            }
        } catch (...) {
            // No page list or no manifest: the document's load below decides.
        }
        try {
            const auto document = loadDocument(bookId, {});
            const auto& digest = document.manifest.documentSha256;
            // Shared by the book's stores, and kept on disk, only when the
            // document's digest says which document they were built from.
            if (digest.empty()) {
                auto parsed = parseDoclingDocument(document, nullptr);
                const auto pages = pageList.get();
                resources = std::make_shared<const ReaderDoclingResources>(finishDoclingResources(
                    document, std::move(parsed), title, pageCount, pages->captionFigures, pages->linesByPage()));
            } else {
                const auto key = bookId + '\n' + digest + '\n' + cacheKey;
                resources = SharedDoclingResources::find(key);
                if (!resources) {
                    std::shared_ptr<const DoclingLocalSearchIndex> stored;
                    if (keptIndex.valid()) {
                        if (auto kept = keptIndex.get(); kept && kept->documentSha256 == digest) stored = kept->index;
                        keptIndex = {};
                    } else if (folder) {
                        stored = DoclingSearchIndexFile::read(*folder, digest);
                    }
                    if (stored && stored != published) publishIndex(stored, *pageList.get());
                    bool built = false;
                    resources = SharedDoclingResources::get(key, [&] {
                        built = true;
                        auto parsed = parseDoclingDocument(
                            document, stored,
                            [&](const auto& index) {
                                if (!stored) publishIndex(index, *pageList.get());
                            },
                            folder);
                        const auto pages = pageList.get();
                        return finishDoclingResources(document, std::move(parsed), title, pageCount,
                                                      pages->captionFigures, pages->linesByPage());
                    });
                    // Kept for the next open, written aside; one that can't
                    // be written is built again then.
                    if (built && !stored && folder) {
                        spawnDetached([folder = *folder, digest, index = resources->index]() {
                            try {
                                DoclingSearchIndexFile::write(folder, digest, *index);
                            } catch (...) {
                            }
                        });
                    }
                }
            }
        } catch (...) {
            // No stored document, no page list or no index: the reader goes on
            // without them.
            resources = nullptr;
        }
        actor->post([weak, resources = std::move(resources)]() {
            if (auto self = weak.lock()) self->documentResourcesDidArrive(resources);
        });
    });
}

void NativeReaderStore::documentResourcesDidArrive(std::shared_ptr<const ReaderDoclingResources> resources) {
    arrivedResources_ = std::move(resources);
    finishResourceLoadWhenBothArrived();
}

void NativeReaderStore::figureRecordsDidArrive(std::vector<BookFigureRecord> records) {
    arrivedRecords_ = std::move(records);
    finishResourceLoadWhenBothArrived();
}

void NativeReaderStore::finishResourceLoadWhenBothArrived() {
    if (!arrivedResources_ || !arrivedRecords_) return;
    auto resources = std::move(*arrivedResources_);
    auto records = std::move(*arrivedRecords_);
    arrivedResources_.reset();
    arrivedRecords_.reset();
    if (resources) {
        sharedResources_ = resources;
        applyResources(*resources, records);
    }
    resourceLoadRunning_ = false;
    resourceLoadDidEnd();
}

void NativeReaderStore::applyResources(const ReaderDoclingResources& resources,
                                       const std::vector<BookFigureRecord>& records) {
    // One main-actor step: observers never see a partly applied set.
    const bool indexChanged = doclingSearchIndex_ != resources.index;
    doclingSearchIndex_ = resources.index;
    doclingIndexCoversStoredLines_ = resources.index && resources.indexCoversStoredLines;
    documentSha256_ = resources.documentSha256;
    if (resources.structure) doclingStructure.set(resources.structure);
    pageLabels.set(resources.pageLabels);
    pictureRegions.set(resources.pictureRegions);
    readingOrder_ = resources.readingOrder;
    figures.set(mergeStoredFigureRecords(resources.figures, records, figureCatalogInitialized_));
    if (indexChanged && !text::isBlank(query.get()) && document.get()) search(currentPage.get());
}

void NativeReaderStore::applySearchIndex(std::shared_ptr<const DoclingLocalSearchIndex> index,
                                         bool coversStoredLines) {
    if (doclingSearchIndex_) return;  // the whole set came first
    doclingSearchIndex_ = std::move(index);
    doclingIndexCoversStoredLines_ = coversStoredLines;
    if (!text::isBlank(query.get()) && document.get()) search(currentPage.get());
}

namespace {

// Whether every non-blank line of each page is an item of `index` on its
// page with the same text; `linesByPage` maps a page number to its lines.
template <class LinesByPage, class Lines>
bool coversLines(const DoclingLocalSearchIndex& index, const LinesByPage& linesByPage, Lines&& linesOf) {
    // The items most often hold the lines in the lines' own order, page by
    // page: then one pass finds each line at a later item than the one
    // before, which proves it (each line has an item of its own).
    const auto& all = index.items();
    std::size_t next = 0;
    bool inOrder = true;
    for (const auto& [page, pageLines] : linesByPage) {
        for (const auto& line : linesOf(pageLines)) {
            if (!inOrder || text::isBlank(line.text)) continue;
            while (next < all.size() && !(all[next].pageNumber == page && all[next].text == line.text)) ++next;
            if (next == all.size()) inOrder = false;
            else ++next;
        }
    }
    if (inOrder) return true;
    // Both as sorted (page, text) lists: the lines must be a part of the
    // items, each as many times as it occurs. A large book has 40,000 of
    // each; sorting them costs far less than a table per page.
    using Entry = std::pair<std::int64_t, std::string_view>;
    std::vector<Entry> items, lines;
    items.reserve(index.items().size());
    for (const auto& item : index.items()) items.emplace_back(item.pageNumber, item.text);
    for (const auto& [page, pageLines] : linesByPage) {
        for (const auto& line : linesOf(pageLines)) {
            if (!text::isBlank(line.text)) lines.emplace_back(page, line.text);
        }
    }
    if (lines.size() > items.size()) return false;
    std::sort(items.begin(), items.end());
    std::sort(lines.begin(), lines.end());
    return std::includes(items.begin(), items.end(), lines.begin(), lines.end());
}

} // namespace

bool NativeReaderStore::indexCoversLines(const DoclingLocalSearchIndex& index,
                                         const std::map<std::int64_t, std::vector<OCRLine>>& ocrLinesByPage) {
    return coversLines(index, ocrLinesByPage, [](const std::vector<OCRLine>& lines) -> const auto& { return lines; });
}

bool NativeReaderStore::indexCoversLines(const DoclingLocalSearchIndex& index, const std::vector<ReaderPage>& pages) {
    std::map<std::int64_t, const std::vector<OCRLine>*> linesByPage;
    for (const auto& page : pages) linesByPage.emplace(page.pageNumber, &page.ocr.lines);
    return coversLines(index, linesByPage, [](const std::vector<OCRLine>* lines) -> const auto& { return *lines; });
}

ReaderDoclingResources NativeReaderStore::makeDoclingResources(
    const CachedDoclingDocument& document, const std::string& bookTitle, std::int64_t pageCount,
    const std::vector<BookFigure>& captionFigures,
    const std::map<std::int64_t, std::vector<OCRLine>>& ocrLinesByPage,
    std::shared_ptr<const DoclingLocalSearchIndex> storedIndex) {
    return finishDoclingResources(document, parseDoclingDocument(document, std::move(storedIndex)), bookTitle,
                                  pageCount, captionFigures, ocrLinesByPage);
}

bool NativeReaderStore::replaceBook(Book book) {
    if (book.id != book_.id) return false;
    book_ = std::move(book);
    return true;
}

bool NativeReaderStore::isPageGridOpen() const { return inspectorPanel.get() == ReaderInspectorPanel::pageGrid; }

} // namespace tomelet
