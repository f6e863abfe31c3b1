#include "fuzz_target.h"
#include "library/pending_book_deletions.h"
#include "scratch_file.h"

#include <algorithm>
#include <fstream>
#include <string>

// The file of books a stopped import still has to delete, as the next
// session finds it: whatever it holds reads without throwing, and one more
// book recorded over it reads back after the ones already there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    static fuzz::ScratchFile scratch("queue");
    static PendingBookDeletions deletions(scratch.write("").parent_path(), "fuzz-user");
    static const std::string added = "00000000-0000-4000-8000-000000000001";
    std::filesystem::create_directories(deletions.fileURL().parent_path());
    {
        std::ofstream out(deletions.fileURL(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto before = deletions.bookIds();
    for (const auto& id : before) {
        if (id.empty()) __builtin_trap();
    }
    deletions.add(added);
    auto expected = before;
    if (std::find(expected.begin(), expected.end(), added) == expected.end()) expected.push_back(added);
    if (deletions.bookIds() != expected) __builtin_trap();
    deletions.remove(added);
    std::erase(expected, added);
    if (deletions.bookIds() != expected) __builtin_trap();
    return 0;
}
