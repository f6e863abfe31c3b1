#include "agent/readmodel/agent_library.h"

#include "agent/readmodel/docling_projection.h"
#include "diagnostics/storage_folders.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/collation.h"
#include "platform/crypto/digest.h"
#include "platform/core/environment.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tomelet {

// ------------------------------------------------------------ mapped file

MappedFileBytes::MappedFileBytes(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(FileErrorCode::readNoSuchFile, file.string(), std::make_shared<PosixError>(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileError(FileErrorCode::readUnknown, file.string());
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ > 0) {
        void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address != MAP_FAILED) {
            data_ = static_cast<const char*>(address);
            mapped_ = true;
        }
    }
    if (!mapped_ && size_ > 0) {
        // Some file systems can't map; read the file instead.
        copy_.resize(size_);
        std::size_t done = 0;
        while (done < size_) {
            ssize_t n = ::read(fd, copy_.data() + done, size_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        copy_.resize(done);
        data_ = copy_.data();
        size_ = done;
    }
    ::close(fd);
}

std::shared_ptr<const MappedFileBytes> MappedFileBytes::holding(std::string bytes) {
    std::shared_ptr<MappedFileBytes> held(new MappedFileBytes());
    held->copy_ = std::move(bytes);
    held->data_ = held->copy_.data();
    held->size_ = held->copy_.size();
    return held;
}

void MappedFileBytes::releaseResidentPages() const {
    if (mapped_) ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
}

MappedFileBytes::~MappedFileBytes() {
    if (mapped_) ::munmap(const_cast<char*>(data_), size_);
}

// ------------------------------------------------------------ capabilities

TomeletAgentDeliveryCapabilities TomeletAgentDeliveryCapabilities::fromJSON(const json::Reader& r) {
    r.requireObject();
    return {r.required<bool>("docling"), r.required<bool>("markdown"), r.required<bool>("source")};
}

json::Json TomeletAgentDeliveryCapabilities::toJSON() const {
    return json::ObjectWriter().set("docling", docling).set("markdown", markdown).set("source", source).result();
}

TomeletAgentCapabilities TomeletAgentCapabilities::fromJSON(const json::Reader& r) {
    r.requireObject();
    TomeletAgentCapabilities c;
    c.outline = r.required<bool>("outline");
    c.search = r.required<bool>("search");
    c.markdown = r.required<bool>("markdown");
    c.context = r.required<bool>("context");
    c.figures = r.required<bool>("figures");
    c.delivery = r.required<TomeletAgentDeliveryCapabilities>("delivery");
    return c;
}

json::Json TomeletAgentCapabilities::toJSON() const {
    return json::ObjectWriter()
        .set("outline", outline)
        .set("search", search)
        .set("markdown", markdown)
        .set("context", context)
        .set("figures", figures)
        .set("delivery", delivery)
        .result();
}

namespace {

bool isReadable(const TomeletAgentCapabilities& capabilities) {
    return capabilities.search && capabilities.markdown;
}

// A digest names a file only in the form the cache writes: 64 hexadecimal
// digits. Anything else ("../x", a path) must never reach the file system.
std::optional<std::string> documentFileName(const std::string& digest) {
    std::string lower = digest;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!crypto::isSHA256Hex(lower)) return std::nullopt;
    return lower + ".json";
}

std::optional<TomeletAgentBook> readBook(const fs::path& folder) {
    try {
        std::ifstream in(folder / "current.json", std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (in.bad()) return std::nullopt;
        auto manifest = json::decode<BookDocumentManifest>(std::string_view(buffer.str()));
        auto fileName = documentFileName(manifest.documentSha256);
        if (!fileName) return std::nullopt;
        auto file = std::make_shared<const MappedFileBytes>(folder / *fileName);
        nlohmann::json document = TomeletDoclingProjection::parseDocument(file->bytes());
        TomeletAgentBook book;
        book.id = manifest.bookId;
        auto name = document.find("name");
        book.title = (name != document.end() && name->is_string()) ? name->get<std::string>() : manifest.bookId;
        book.pageCount = TomeletDoclingProjection::pageCount(document);
        book.manifest = std::move(manifest);
        file->releaseResidentPages();
        book.file = std::move(file);
        book.isLocal = true;
        return book;
    } catch (const Error&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

TomeletAgentAvailabilityStatus agentAvailabilityStatus(std::string_view status,
                                                       const TomeletAgentCapabilities& capabilities) {
    if (isReadable(capabilities)) {
        return status == "ready" ? TomeletAgentAvailabilityStatus::ready : TomeletAgentAvailabilityStatus::readable;
    }
    return capabilities.delivery.source ? TomeletAgentAvailabilityStatus::sourceOnly
                                        : TomeletAgentAvailabilityStatus::remoteOnly;
}

// ---------------------------------------------------------------- library

TomeletAgentLibrary::TomeletAgentLibrary(std::optional<fs::path> doclingRoot) {
    if (doclingRoot) {
        root_ = *doclingRoot;
        return;
    }
    auto value = Environment::process().get("TOMELET_AGENT_DOCLING_ROOT");
    if (value && !value->empty()) {
        std::error_code ec;
        fs::path path(*value);
        root_ = path.is_absolute() ? path : fs::current_path(ec) / path;
        return;
    }
    root_ = offlineBooksDirectory("DoclingDocument");
}

std::vector<TomeletAgentBook> TomeletAgentLibrary::books() const {
    std::vector<TomeletAgentBook> out;
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (auto book = readBook(it->path())) out.push_back(std::move(*book));
    }
    std::stable_sort(out.begin(), out.end(), [](const TomeletAgentBook& a, const TomeletAgentBook& b) {
        return text::localizedStandardCompare(a.title, b.title) < 0;
    });
    return out;
}

TomeletAgentBook TomeletAgentLibrary::book(std::string_view selector, const std::vector<TomeletAgentBook>& books) {
    const auto asciiLower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    };
    // Identifiers are compared without locale rules, but beyond ASCII too.
    const std::string foldedSelector = text::caseFolded(asciiLower(selector));
    for (const auto& book : books) {
        if (text::caseFolded(asciiLower(book.id)) == foldedSelector) return book;
    }
    std::vector<const TomeletAgentBook*> matches;
    for (const auto& book : books) {
        if (text::localizedCaseInsensitiveContains(book.title, selector)) matches.push_back(&book);
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw TomeletAgentError::bookNotFound(std::string(selector));
    std::vector<std::string> candidates;
    for (const auto* book : matches) candidates.push_back(book->title + " [" + book->id + "]");
    throw TomeletAgentError::ambiguousBook(std::string(selector), std::move(candidates));
}

std::vector<std::string> TomeletAgentLibrary::recoveryHint(std::string_view bookId,
                                                           const TomeletAgentCapabilities& capabilities) {
    if (isReadable(capabilities)) return {};
    // The commands named here are the ones that work on this system: the
    // agent command line for reading, the window app's import argument.
    if (capabilities.delivery.source) {
        return {"Run tomelet --agent-cli markdown --book " + std::string(bookId) +
                " to fetch the canonical DoclingDocument; if it is unavailable, run tomelet --import-path "
                "<book.pdf>."};
    }
    return {"Run tomelet --import-path <book.pdf> before reading it."};
}

} // namespace tomelet
