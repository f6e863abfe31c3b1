/*
 * Hashes a book's identifier to pick its generated cover style.
 */
#include "library/book_cover_art.h"

namespace tomelet {

BookCoverArt BookCoverArt::forBookID(std::string_view bookId) {
    std::uint32_t h = 2166136261u;
    for (char c : bookId) {
        // Without the cast, a signed char above 127 would also flip the hash's upper bits.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;  // wraps at 32 bits
    }
    return allCases[h % allCases.size()];
}

} // namespace tomelet
