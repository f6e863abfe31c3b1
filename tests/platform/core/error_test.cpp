/*
 * Checks that errors of different origin can all be told apart by domain and code, whether they
 * are built directly as one of the project's kinds or caught as standard exceptions and converted
 * by currentError().
 */
#include "platform/core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace tomelet {
namespace {

TEST(ErrorTest, KindsCarryDomainCodeAndSymbol) {
    URLError timeout(URLErrorCode::timedOut);
    EXPECT_EQ(timeout.domain(), "NSURLErrorDomain");
    EXPECT_EQ(timeout.code(), -1001);
    EXPECT_STREQ(urlErrorName(timeout.urlCode()), "timedOut");
    PosixError reset(ECONNRESET);
    EXPECT_EQ(reset.symbol(), "ECONNRESET");
    EXPECT_EQ(reset.domain(), "NSPOSIXErrorDomain");
    // ENOENT with false as the last argument gives a read error; the errno stays reachable as the
    // underlying POSIX error.
    auto missing = FileError::fromErrno(ENOENT, "/x", false);
    EXPECT_EQ(missing.fileCode(), FileErrorCode::readNoSuchFile);
    ASSERT_TRUE(missing.underlying());
    EXPECT_EQ(missing.underlying()->domain(), "NSPOSIXErrorDomain");
    EXPECT_TRUE(isCancellation(CancellationError()));
    EXPECT_TRUE(isCancellation(URLError(URLErrorCode::cancelled)));
    EXPECT_FALSE(isCancellation(timeout));
}

TEST(ErrorTest, ForeignExceptionsAreWrapped) {
    try {
        throw std::filesystem::filesystem_error("x", "/p", std::make_error_code(std::errc::permission_denied));
    } catch (...) {
        // This converts the exception being handled, so it has to run inside the catch block.
        auto e = currentError();
        ASSERT_TRUE(errorAs<FileError>(*e));
        EXPECT_EQ(errorAs<FileError>(*e)->fileCode(), FileErrorCode::readNoPermission);
    }
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        auto e = currentError();
        EXPECT_EQ(e->description(), "boom");
        // An exception of no known kind gets code 1 and its type name as domain.
        EXPECT_EQ(e->code(), 1);
        EXPECT_EQ(e->typeName(), "std::runtime_error");
        EXPECT_EQ(e->domain(), "std::runtime_error");
    }
}

} // namespace
} // namespace tomelet
