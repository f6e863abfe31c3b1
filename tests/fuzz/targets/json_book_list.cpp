/*
 * Passes each fuzz input to fuzz::decodeRecords for the book and library-sample types.
 */
#include "json_records.h"
#include "model/book.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::decodeRecords<Book, CreatedBook, LibrarySample, BookDetails>(data, size);
    return 0;
}
