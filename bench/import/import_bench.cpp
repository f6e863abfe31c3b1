// Four scanned books of 30 A5 pages: vertical columns turned a little, the
// same columns set straight, horizontal lines, and denser vertical columns
// of smaller type set straight, about 540 characters a page (made at the
// start by tests/data/fixtures/make-bench-books.py: 300 dpi grey JPEG pages,
// slightly blurred, turned but for the straight books),
// each imported whole as a user does it — `tomelet-dev-import --no-report FILE` against
// the development backend and the development model, a fresh data folder
// each time, the program's whole run timed from its start to its exit — and
// each made searchable by ocrmypdf's whole run (`-l jpn+jpn_vert --force-ocr
// -j <cores>`: every page rasterised and recognised, the output written as
// PDF/A through Ghostscript). The runs alternate which goes first, round by
// round (TOMELET_BENCH_ROUNDS, 2 by default; TOMELET_BENCH_BOOKS, names
// apart by commas, runs only those books); every run is printed as it
// ends, then the medians, the ratio of each round and of the medians, the
// peak memory of each run's whole process tree (sampled; with the three largest
// processes at the peak), the text and image
// pages of each book, the character error rate of our stored page texts and
// document, and the load of the machine before and after.
//
// Beside them, books shaped like a reader's own long scans (made by
// bench/import/make-scanned-book.py): a horizontal manual's pages and a
// vertical novel's pages scanned gray at 300 dpi with noise, repeated to
// 30, 100 and 300 pages (TOMELET_BENCH_SCANNED_PAGES, sizes apart by commas,
// names the long books' sizes: "100,300" by default, "100,300,1000" adds a
// 1,000-page book). For each the peak memory of the whole process tree and the
// stored document's bytes a page are printed, and how the peak grows from the
// shortest long book to the longest: an import's memory should be bounded by
// its page workers, not by the book. TOMELET_BENCH_KEEP_DOCUMENTS=<folder>
// keeps each book's stored document there as <book>.json, for the reading
// benchmarks to run on a real import; TOMELET_BENCH_OCRMYPDF=off leaves
// ocrmypdf's runs out.
#include "model/json_codec.h"
#include "platform/core/environment.h"
#include "platform/core/files.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"

#include "bench_data_folder.h"
#include "support/stand_in.h"
#include "character_errors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <linux/kcmp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif
#ifndef TOMELET_BENCH_PROGRAMS
#define TOMELET_BENCH_PROGRAMS "build/bin"
#endif
#ifndef TOMELET_BENCH_SCRIPTS
#define TOMELET_BENCH_SCRIPTS "bench/import"
#endif

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using bench::loadAverage;
using bench::StandIn;
using Clock = std::chrono::steady_clock;

// The cores this process may run on (taskset narrows them), as the import's
// own profile counts them: ocrmypdf gets as many jobs.
int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double perMinute(std::int64_t pages, double s) { return s > 0 ? static_cast<double>(pages) * 60.0 / s : 0; }

// The resident memory of `root` and all its descendants, sampled every 50 ms
// from /proc while it runs; the peak in bytes.
// Beside the peak, which processes held it: the three largest, by name.
class TreeMemorySampler {
public:
    explicit TreeMemorySampler(pid_t root) : thread_([this, root](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::string holders;
            const std::uint64_t bytes = treeBytes(root, holders);
            if (bytes > peak_) {
                std::lock_guard lock(mutex_);
                peak_ = bytes;
                holders_ = std::move(holders);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }) {}
    double peakMiB() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        return static_cast<double>(peak_.load()) / 1048576.0;
    }
    // After peakMiB: "name MiB, name MiB, name MiB" at the peak.
    std::string peakHolders() {
        std::lock_guard lock(mutex_);
        return holders_;
    }

private:
    // The name of a process: its program's file name, and for the document
    // script the command it runs ("local.py convert").
    static std::string processName(const std::string& folder) {
        std::FILE* file = std::fopen((folder + "/cmdline").c_str(), "rb");
        if (!file) return "?";
        char buffer[4096];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        buffer[n] = 0;
        std::vector<std::string> arguments;
        for (std::size_t at = 0; at < n; at += arguments.back().size() + 1) arguments.emplace_back(buffer + at);
        if (arguments.empty()) return "?";
        auto base = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
        std::string name = base(arguments[0]);
        if (arguments.size() > 2 && base(arguments[1]) == "local.py") name = "local.py " + arguments[2];
        return name;
    }

    // A child started by posix_spawn runs in its parent's memory until its
    // exec (CLONE_VM): its resident pages are the parent's, counted once.
    static bool sharesItsParentsMemory(pid_t pid, pid_t parent) {
        return parent > 0 && ::syscall(SYS_kcmp, pid, parent, KCMP_VM, 0, 0) == 0;
    }

    static std::uint64_t treeBytes(pid_t root, std::string& holders) {
        std::map<pid_t, pid_t> parent;
        std::map<pid_t, std::uint64_t> resident;
        std::map<pid_t, std::string> folders;
        const long page = sysconf(_SC_PAGESIZE);
        DIR* proc = opendir("/proc");
        if (!proc) return 0;
        while (dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (!end || *end || pid <= 0) continue;
            const std::string folder = std::string("/proc/") + entry->d_name;
            std::FILE* stat = std::fopen((folder + "/stat").c_str(), "r");
            if (!stat) continue;
            char buffer[1024];
            const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
            std::fclose(stat);
            buffer[n] = 0;
            // The parent is the second field after the command's closing bracket.
            const char* close = std::strrchr(buffer, ')');
            if (!close) continue;
            int ppid = 0;
            if (std::sscanf(close + 1, " %*c %d", &ppid) != 1) continue;
            std::FILE* statm = std::fopen((folder + "/statm").c_str(), "r");
            unsigned long long size = 0, pages = 0;
            if (statm) {
                if (std::fscanf(statm, "%llu %llu", &size, &pages) != 2) pages = 0;
                std::fclose(statm);
            }
            parent[static_cast<pid_t>(pid)] = ppid;
            resident[static_cast<pid_t>(pid)] = pages * static_cast<std::uint64_t>(page);
            folders[static_cast<pid_t>(pid)] = folder;
        }
        closedir(proc);
        std::uint64_t total = 0;
        std::vector<std::pair<std::uint64_t, pid_t>> members;
        for (const auto& [pid, bytes] : resident) {
            if (sharesItsParentsMemory(pid, parent[pid])) continue;
            for (pid_t p = pid, hops = 0; p > 1 && hops < 64; p = parent.count(p) ? parent[p] : 0, ++hops) {
                if (p == root) {
                    total += bytes;
                    members.emplace_back(bytes, pid);
                    break;
                }
            }
        }
        std::sort(members.rbegin(), members.rend());
        holders.clear();
        for (std::size_t i = 0; i < members.size() && i < 3; ++i) {
            char one[64];
            std::snprintf(one, sizeof one, " %.0f", static_cast<double>(members[i].first) / 1048576.0);
            holders += (i ? ", " : "") + processName(folders[members[i].second]) + one;
        }
        return total;
    }

    std::mutex mutex_;
    std::atomic<std::uint64_t> peak_{0};
    std::string holders_;
    std::jthread thread_;
};

struct Run {
    double seconds = 0;
    double peakMiB = 0;
    std::string peakHolders; // the largest processes at the peak
    bool succeeded = false;
    std::string failure;
};

// Runs the program to its end with `environment` (ours when nullopt); its
// output is kept for a failure's message.
Run timedRun(std::vector<std::string> arguments, std::optional<std::map<std::string, std::string>> environment) {
    process::Options options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.standardInput = process::Redirect::discard;
    options.mergeErrorIntoOutput = true;
    Run run;
    const auto start = Clock::now();
    try {
        process::Subprocess child(options);
        TreeMemorySampler memory(child.pid());
        const auto output = child.communicate();
        run.seconds = seconds(Clock::now() - start);
        run.peakMiB = memory.peakMiB();
        run.peakHolders = memory.peakHolders();
        run.succeeded = output.status.success();
        if (!run.succeeded) {
            const std::string& text = output.standardOutput;
            run.failure = text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
        }
    } catch (const std::exception& e) {
        run.failure = e.what();
    }
    return run;
}

struct Book {
    std::string name;
    fs::path pdf;
    std::int64_t pages = 0, textPages = 0, imagePages = 0;
    std::vector<std::string> printedPages; // running head, body and page number of each page
    std::string printedBody;
    bool scanned = false;          // made by make-scanned-book.py: no printed text to compare
    std::size_t documentBytes = 0; // the stored document (with its enrichment) of the last import
    fs::path document;             // and where the backend keeps it
    std::vector<Run> ours, ocrmypdf;
    // Character errors and printed characters of the stored page texts and
    // document, summed over our runs.
    std::size_t pageErrors = 0, pageLength = 0, documentErrors = 0, documentLength = 0;
};

Book loadBook(const fs::path& folder, const std::string& name) {
    Book book;
    book.name = name;
    book.pdf = folder / (name + ".pdf");
    const auto document = pdf::Document::open(book.pdf);
    book.pages = document ? document->pageCount() : 0;
    for (int i = 0; i < book.pages; ++i) {
        bool text = false;
        for (const auto& word : document->pageText(i))
            if (!testing::visibleCharacters(word.text).empty()) text = true;
        ++(text ? book.textPages : book.imagePages);
    }
    std::error_code missing;
    if (!fs::exists(folder / (name + ".json"), missing)) {
        book.scanned = true;
        return book;
    }
    const auto printed = json::parse(files::readFile(folder / (name + ".json")));
    for (const auto& page : printed["pages"]) {
        std::string body;
        for (const auto& line : page["body"]) body += line.get<std::string>();
        book.printedPages.push_back(page["running_head"].get<std::string>() + body +
                                    page["printed_number"].get<std::string>());
        book.printedBody += body;
    }
    return book;
}

std::set<fs::path> storedObjects(const fs::path& backend) {
    std::set<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(backend / "storage" / "objects", ec)) found.insert(entry.path());
    return found;
}

// The text of a DoclingDocument's body in reading order, furniture left out.
void collectBodyText(const json::Json& document, const json::Json& item, std::string& text, int depth = 0) {
    if (depth > 64 || !item.contains("children")) return;
    for (const auto& child : item["children"]) {
        const std::string ref = child.value("$ref", std::string());
        const auto slash = ref.rfind('/');
        if (ref.rfind("#/", 0) != 0 || slash == std::string::npos || slash < 3) continue;
        const std::string list = ref.substr(2, slash - 2);
        const std::size_t index = std::stoul(ref.substr(slash + 1));
        if (!document.contains(list) || index >= document[list].size()) continue;
        const auto& node = document[list][index];
        const std::string label = node.value("label", std::string());
        if (list == "texts" && label != "page_header" && label != "page_footer" &&
            node.value("content_layer", std::string("body")) != "furniture")
            text += node.value("text", std::string());
        collectBodyText(document, node, text, depth + 1);
    }
}

// Adds the errors of the stored page texts and document among `added` (the
// objects one import stored) to the book's sums.
void measureErrors(const std::set<fs::path>& added, Book& book) {
    std::optional<json::Json> manifest, base, enriched;
    for (const auto& path : added) {
        // Page images and the source (hundreds of megabytes for a long scan) are not read.
        char first = 0;
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            if (std::fread(&first, 1, 1, file) != 1) first = 0;
            std::fclose(file);
        }
        if (first != '[' && first != '{') continue;
        const std::string content = files::readFile(path);
        if (content.empty() || (content.front() != '[' && content.front() != '{')) continue;
        json::Json value;
        try {
            value = json::parse(content);
        } catch (const std::exception&) {
            continue;
        }
        if (value.is_array() && !value.empty() && value.front().is_object() && value.front().contains("pageNumber")) {
            manifest = value;
        } else if (value.is_object() && value.value("schema_name", std::string()) == "DoclingDocument" &&
                   value.contains("body")) {
            const bool withEnrichment = content.find("tomelet__enrichment") != std::string::npos;
            if (withEnrichment) {
                book.documentBytes = content.size();
                book.document = path;
            }
            (withEnrichment ? enriched : base) = value;
        }
    }
    if (book.scanned) return;
    if (manifest) {
        for (const auto& page : *manifest) {
            const auto index = page.value("pageNumber", std::int64_t{0}) - 1;
            if (index < 0 || index >= static_cast<std::int64_t>(book.printedPages.size())) continue;
            const auto& expected = book.printedPages[static_cast<std::size_t>(index)];
            book.pageErrors += testing::characterErrors(page.value("text", std::string()), expected);
            book.pageLength += testing::visibleCharacters(expected).size();
        }
    }
    if (const auto& document = enriched ? enriched : base) {
        std::string text;
        collectBodyText(*document, (*document)["body"], text);
        book.documentErrors += testing::characterErrors(text, book.printedBody);
        book.documentLength += testing::visibleCharacters(book.printedBody).size();
    }
}

struct Setup {
    fs::path root;
    fs::path backendData;
    std::string backendURL, modelURL;
    std::string ocrmypdfLabel;
};

Run importOnce(const Setup& setup, Book& book, int round) {
    // A fresh data, cache and settings folder for every run: nothing of an
    // earlier import is found again.
    const fs::path home = setup.root / ("import-" + book.name + "-" + std::to_string(round));
    for (const char* sub : {"data", "cache", "config"}) fs::create_directories(home / sub);
    auto environment = Environment::process().all();
    environment["XDG_DATA_HOME"] = (home / "data").string();
    environment["XDG_CACHE_HOME"] = (home / "cache").string();
    environment["XDG_CONFIG_HOME"] = (home / "config").string();
    environment["TOMELET_API_URL"] = setup.backendURL;
    environment["TOMELET_LLM_PROVIDER"] = "ollama";
    environment["TOMELET_OLLAMA_BASE_URL"] = setup.modelURL;
    environment["TOMELET_OLLAMA_MODEL"] = "tomelet-dev-vision";
    environment.erase("TOMELET_AUTH_MODE");
    const auto before = storedObjects(setup.backendData);
    // The run ends with the import and its exports, as the application's
    // does: the development report of the stored book is left out.
    Run run = timedRun({std::string(TOMELET_BENCH_PROGRAMS) + "/tomelet-dev-import", "--no-report", book.pdf.string()},
                       std::move(environment));
    std::set<fs::path> added;
    for (const auto& path : storedObjects(setup.backendData))
        if (!before.count(path)) added.insert(path);
    if (run.succeeded) measureErrors(added, book);
    std::error_code ignored;
    // The document a real import stored, kept for the reader's and the
    // command line's benchmarks (agent_imported_book_bench takes its path).
    if (const char* keep = std::getenv("TOMELET_BENCH_KEEP_DOCUMENTS"); keep && *keep && run.succeeded &&
        !book.document.empty()) {
        // A book's text: readable by its owner alone, as the application keeps it.
        const fs::path kept = fs::path(keep) / (book.name + ".json");
        fs::create_directories(keep, ignored);
        fs::copy_file(book.document, kept, fs::copy_options::overwrite_existing, ignored);
        fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, ignored);
    }
    fs::remove_all(home, ignored);
    return run;
}

Run ocrmypdfOnce(const Setup& setup, const Book& book) {
    const fs::path out = setup.root / "ocrmypdf-out.pdf";
    // ocrmypdf gives up on a page's OCR after 180 s by default and still
    // succeeds with the page left without text: on a busy machine its time
    // would then be the time to give up, not to recognise.
    Run run = timedRun({"ocrmypdf", "-q", "-l", "jpn+jpn_vert", "--force-ocr", "--tesseract-timeout", "3600", "-j",
                        std::to_string(cores()),
                        book.pdf.string(), out.string()},
                       std::nullopt);
    std::error_code ignored;
    fs::remove(out, ignored);
    return run;
}

void printRun(const char* who, const Book& book, int round, const Run& run) {
    if (run.succeeded) {
        std::printf("round %d  %-26s %-10s %7.1f s  %6.1f pages/min  peak %6.0f MiB (%s)\n", round, book.name.c_str(),
                    who, run.seconds, perMinute(book.pages, run.seconds), run.peakMiB, run.peakHolders.c_str());
    } else {
        std::printf("round %d  %-26s %-10s failed: %s\n", round, book.name.c_str(), who, run.failure.c_str());
    }
    std::fflush(stdout);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> rates(const Book& book, const std::vector<Run>& runs) {
    std::vector<double> out;
    for (const auto& run : runs)
        if (run.succeeded) out.push_back(perMinute(book.pages, run.seconds));
    return out;
}

std::vector<double> peaks(const std::vector<Run>& runs) {
    std::vector<double> out;
    for (const auto& run : runs)
        if (run.succeeded) out.push_back(run.peakMiB);
    return out;
}

void printSummary(const std::vector<Book>& books, const Setup& setup, const std::string& loadBefore) {
    std::printf("\n%d cores; load average (1, 5, 15 min) %s before, %s after: on a shared machine the figures "
                "move with the load.\n", cores(), loadBefore.c_str(), loadAverage().c_str());
    std::printf("ours: tomelet-dev-import --no-report FILE, the whole program against the development backend and model\n");
    if (const char* program = std::getenv("TOMELET_TESSERACT_PATH"))
        std::printf("      (vertical columns read by the program %s, as TOMELET_TESSERACT_PATH asks)\n", program);
    std::printf("ocrmypdf: %s\n\n", setup.ocrmypdfLabel.c_str());
    std::printf("%-26s %5s %5s %6s  %-22s %-22s %8s  %s\n", "book", "pages", "text", "image", "ours pages/min",
                "ocrmypdf pages/min", "ratio", "ratio of each round");
    for (const auto& book : books) {
        const auto ours = rates(book, book.ours);
        const auto theirs = rates(book, book.ocrmypdf);
        const double a = median(ours), b = median(theirs);
        std::string rounds;
        for (std::size_t i = 0; i < book.ours.size() && i < book.ocrmypdf.size(); ++i) {
            char one[32];
            const bool both = book.ours[i].succeeded && book.ocrmypdf[i].succeeded;
            std::snprintf(one, sizeof one, "%s%.2f", rounds.empty() ? "" : ", ",
                          both ? book.ocrmypdf[i].seconds / book.ours[i].seconds : 0.0);
            rounds += one;
        }
        char oursText[32], theirsText[32];
        std::snprintf(oursText, sizeof oursText, "%.1f (%zu runs)", a, ours.size());
        std::snprintf(theirsText, sizeof theirsText, "%.1f (%zu runs)", b, theirs.size());
        // No peer run (ocrmypdf left out or failing): no ratio, rather than 0.00x.
        char ratioText[16] = "-";
        if (a > 0 && b > 0) std::snprintf(ratioText, sizeof ratioText, "%.2fx", a / b);
        std::printf("%-26s %5lld %5lld %6lld  %-22s %-22s %8s  %s\n", book.name.c_str(),
                    static_cast<long long>(book.pages), static_cast<long long>(book.textPages),
                    static_cast<long long>(book.imagePages), oursText, theirsText, ratioText, rounds.c_str());
    }
    std::printf("\nmedian peak memory of the whole process tree (MiB), and the stored document's bytes a page:\n");
    for (const auto& book : books)
        std::printf("%-26s ours %6.0f  ocrmypdf %6.0f  document %8.0f bytes a page\n", book.name.c_str(),
                    median(peaks(book.ours)), median(peaks(book.ocrmypdf)),
                    book.pages > 0 ? static_cast<double>(book.documentBytes) / static_cast<double>(book.pages) : 0.0);
    // The long scanned books: the peak of the longest against the shortest.
    for (const char* kind : {"scanned-manual-", "scanned-novel-"}) {
        const Book* shortest = nullptr;
        const Book* longest = nullptr;
        for (const auto& book : books) {
            if (book.name.rfind(kind, 0) != 0 || book.pages < 100 || peaks(book.ours).empty()) continue;
            if (!shortest || book.pages < shortest->pages) shortest = &book;
            if (!longest || book.pages > longest->pages) longest = &book;
        }
        if (shortest && longest && shortest != longest) {
            const double a = median(peaks(shortest->ours)), b = median(peaks(longest->ours));
            std::printf("%s%lld against %lld pages: peak %.0f against %.0f MiB (%+.1f %%), %.2f MiB a page more\n",
                        kind, static_cast<long long>(longest->pages), static_cast<long long>(shortest->pages), b, a,
                        a > 0 ? 100.0 * (b - a) / a : 0.0,
                        (b - a) / static_cast<double>(longest->pages - shortest->pages));
        }
    }
    // The same pages set straight must read no slower than turned a little.
    const auto named = [&](const char* name) {
        return std::find_if(books.begin(), books.end(), [&](const Book& b) { return b.name == name; });
    };
    if (const auto turned = named("vertical-30"), straight = named("vertical-straight-30");
        turned != books.end() && straight != books.end()) {
        const double turnedRate = median(rates(*turned, turned->ours)), straightRate = median(rates(*straight, straight->ours));
        const double turnedPeak = median(peaks(turned->ours)), straightPeak = median(peaks(straight->ours));
        std::printf("\nstraight vs turned vertical pages, ours (medians): pages/min %.1f vs %.1f (%.2fx), "
                    "peak %.0f vs %.0f MiB (%.2fx)\n",
                    straightRate, turnedRate, turnedRate > 0 ? straightRate / turnedRate : 0.0, straightPeak,
                    turnedPeak, turnedPeak > 0 ? straightPeak / turnedPeak : 0.0);
    }
    std::printf("\ncharacter error rate of our stored texts (white space left out), over our runs:\n");
    auto rate = [](std::size_t errors, std::size_t length) { return length ? 100.0 * errors / length : 0.0; };
    for (const auto& book : books)
        if (!book.scanned)
        std::printf("%-26s pages (with running heads and page numbers) %5.1f%%  document body %5.1f%%\n",
                    book.name.c_str(), rate(book.pageErrors, book.pageLength),
                    rate(book.documentErrors, book.documentLength));
}

} // namespace
} // namespace tomelet

int main() {
    using namespace tomelet;
    bench::BenchDataFolder folder("import");
    Setup setup;
    setup.root = folder.path();
    setup.backendData = setup.root / "backend";
    setup.ocrmypdfLabel = "ocrmypdf -l jpn+jpn_vert --force-ocr --tesseract-timeout 3600 -j " + std::to_string(cores()) +
                          " IN OUT, its whole run: every page rasterised and recognised, the output written as "
                          "PDF/A (its default output type) through Ghostscript";
    int rounds = 2;
    if (const char* value = std::getenv("TOMELET_BENCH_ROUNDS"); value && std::atoi(value) > 0)
        rounds = std::atoi(value);

    const fs::path books = setup.root / "books";
    process::Options make;
    make.arguments = {"/usr/bin/python3", std::string(TOMELET_BENCH_FIXTURES) + "/make-bench-books.py", books.string()};
    make.standardInput = process::Redirect::discard;
    std::printf("making the four 30-page books...\n");
    std::fflush(stdout);
    if (!process::run(make).status.success()) {
        std::fprintf(stderr, "import_bench: make-bench-books.py failed\n");
        return 1;
    }
    std::vector<std::string> scannedNames = {"scanned-manual-30", "scanned-novel-30"};
    {
        std::string sizes = "100,300";
        if (const char* value = std::getenv("TOMELET_BENCH_SCANNED_PAGES")) sizes = value;
        for (std::size_t start = 0; start <= sizes.size();) {
            const std::size_t comma = std::min(sizes.find(',', start), sizes.size());
            const int pages = std::atoi(sizes.substr(start, comma - start).c_str());
            if (pages > 0) scannedNames.push_back("scanned-manual-" + std::to_string(pages));
            start = comma + 1;
        }
    }
    std::vector<Book> library;
    std::set<std::string> chosen;
    if (const char* names = std::getenv("TOMELET_BENCH_BOOKS")) {
        std::string list = names;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            if (comma > start) chosen.insert(list.substr(start, comma - start));
            start = comma + 1;
        }
    }
    for (const char* name : {"vertical-30", "vertical-straight-30", "horizontal-30", "vertical-dense-straight-30"})
        if (chosen.empty() || chosen.count(name)) library.push_back(loadBook(books, name));
    for (const auto& name : scannedNames) {
        if (!chosen.empty() && !chosen.count(name)) continue;
        // "scanned-<document>-<pages>"
        const auto dash = name.rfind('-');
        const std::string document = name.substr(8, dash - 8);
        process::Options scan;
        scan.arguments = {"/usr/bin/python3", std::string(TOMELET_BENCH_SCRIPTS) + "/make-scanned-book.py",
                          document == "manual" ? "manual-h" : "novel-tate", name.substr(dash + 1),
                          (books / (name + ".pdf")).string()};
        scan.standardInput = process::Redirect::discard;
        std::printf("making %s...\n", name.c_str());
        std::fflush(stdout);
        if (!process::run(scan).status.success()) {
            std::fprintf(stderr, "import_bench: make-scanned-book.py failed for %s\n", name.c_str());
            return 1;
        }
        library.push_back(loadBook(books, name));
    }
    if (library.empty()) {
        std::fprintf(stderr, "import_bench: TOMELET_BENCH_BOOKS names none of the books\n");
        return 1;
    }

    const std::string programs = TOMELET_BENCH_PROGRAMS;
    std::unique_ptr<StandIn> backend, model;
    try {
        backend = std::make_unique<StandIn>(std::vector<std::string>{
            programs + "/tomelet-dev-backend", "--data", setup.backendData.string(), "--port", "0", "--exit-on-stdin-eof"});
        model = std::make_unique<StandIn>(
            std::vector<std::string>{programs + "/tomelet-dev-model", "--port", "0", "--exit-on-stdin-eof"});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import_bench: %s\n", e.what());
        return 1;
    }
    setup.backendURL = backend->url();
    setup.modelURL = model->url();

    process::Options lookUp;
    lookUp.arguments = {"sh", "-c", "command -v ocrmypdf"};
    lookUp.standardOutput = process::Redirect::discard;
    const bool ocrmypdfInstalled = process::run(lookUp).status.success();
    // TOMELET_BENCH_OCRMYPDF=off: our imports alone, for their memory on long books.
    const char* peer = std::getenv("TOMELET_BENCH_OCRMYPDF");
    const bool ocrmypdfRuns = ocrmypdfInstalled && !(peer && std::string(peer) == "off");
    if (!ocrmypdfInstalled)
        std::printf("ocrmypdf is not installed (scripts/install-deps scripts/debian-packages-bench.txt installs it): "
                    "its runs are left out\n");
    else if (!ocrmypdfRuns)
        std::printf("TOMELET_BENCH_OCRMYPDF=off: ocrmypdf's runs are left out\n");
    const std::string loadBefore = loadAverage();
    std::printf("load average %s; %d rounds, each book imported and ocrmypdf-ed once a round, which goes first "
                "alternating\n", loadBefore.c_str(), rounds);
    for (int round = 1; round <= rounds; ++round) {
        for (auto& book : library) {
            const bool oursFirst = round % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == oursFirst) {
                    book.ours.push_back(importOnce(setup, book, round));
                    printRun("ours", book, round, book.ours.back());
                } else if (ocrmypdfRuns) {
                    book.ocrmypdf.push_back(ocrmypdfOnce(setup, book));
                    printRun("ocrmypdf", book, round, book.ocrmypdf.back());
                }
            }
        }
    }
    printSummary(library, setup, loadBefore);
    return 0;
}
