// The one error base of the system and the error kinds shared by every layer.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tomelet {

// Every error the system throws across a module boundary is a tomelet::Error.
// It carries the platform-neutral "generic error form" the diagnostics record:
// a type name, a domain, a numeric code, a Japanese description and an
// optional underlying error.
class Error : public std::exception {
public:
    Error(std::string typeName, std::string domain, std::int64_t code, std::string description,
          std::shared_ptr<const Error> underlying = nullptr);
    ~Error() override;
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;

    const std::string& typeName() const noexcept { return typeName_; }
    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }
    const std::shared_ptr<const Error>& underlying() const noexcept { return underlying_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // A copy of the most derived error, so it can be kept as an underlying error
    // or rethrown with its kind intact.
    virtual std::shared_ptr<const Error> clone() const;
    [[noreturn]] virtual void rethrow() const;

protected:
    void setDescription(std::string description) { description_ = std::move(description); }

private:
    std::string typeName_;
    std::string domain_;
    std::int64_t code_;
    std::string description_;
    std::shared_ptr<const Error> underlying_;
};

// Names kept from the platform the system was first designed for. The code
// tables of network and file errors, the failures stored with books and the
// activity logs that agents read back match on these exact texts, so these
// kinds carry them rather than names of this implementation:
//   type logged as            domain
//   Foundation.URLError       NSURLErrorDomain
//   Foundation.CocoaError     NSCocoaErrorDomain   (file errors)
//   Foundation.POSIXError     NSPOSIXErrorDomain
//   Swift.CancellationError   Swift.CancellationError
//   Swift.DecodingError       Swift.DecodingError  (json::DecodingError)
//   Swift.EncodingError       Swift.EncodingError  (json::EncodingError)
// Every other error is logged as "Tomelet." and its type name, with that
// same text as its domain, except foreign ones (below).
namespace platformnames {
inline constexpr const char* urlErrorDomain = "NSURLErrorDomain";
inline constexpr const char* fileErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* posixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* cancellationError = "Swift.CancellationError";
inline constexpr const char* decodingError = "Swift.DecodingError";
inline constexpr const char* encodingError = "Swift.EncodingError";
} // namespace platformnames

// The module-qualified type name an error is logged with (see above): the
// domain itself when it ends in "." and the type name, the kept name of the
// three errors with a platform domain, a foreign error's type as it stands
// ("std::runtime_error"), else "Tomelet." and the type name.
std::string qualifiedTypeName(const Error& error);

// Network failures, classified by name with the numeric codes the code tables
// of the system use (the URL-loading error codes of the platform it was first
// designed for).
enum class URLErrorCode : std::int64_t {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    redirectToNonExistentLocation = -1010,
    badServerResponse = -1011,
    userCancelledAuthentication = -1012,
    userAuthenticationRequired = -1013,
    zeroByteResource = -1014,
    cannotDecodeRawData = -1015,
    cannotDecodeContentData = -1016,
    cannotParseResponse = -1017,
    internationalRoamingOff = -1018,
    callIsActive = -1019,
    dataNotAllowed = -1020,
    requestBodyStreamExhausted = -1021,
    fileDoesNotExist = -1100,
    fileIsDirectory = -1101,
    noPermissionsToReadFile = -1102,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    serverCertificateHasUnknownRoot = -1203,
    serverCertificateNotYetValid = -1204,
    clientCertificateRejected = -1205,
    clientCertificateRequired = -1206,
    cannotLoadFromNetwork = -2000,
    cannotCreateFile = -3000,
    cannotOpenFile = -3001,
    cannotCloseFile = -3002,
    cannotWriteToFile = -3003,
    cannotRemoveFile = -3004,
    cannotMoveFile = -3005,
};

class URLError : public Error {
public:
    static constexpr const char* kDomain = platformnames::urlErrorDomain;
    explicit URLError(URLErrorCode code, std::string detail = {}, std::string url = {});
    URLErrorCode urlCode() const noexcept { return urlCode_; }
    const std::string& detail() const noexcept { return detail_; }
    const std::string& url() const noexcept { return url_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    URLErrorCode urlCode_;
    std::string detail_;
    std::string url_;
};

// The name of a URL error code ("timedOut"), for logs and tests.
const char* urlErrorName(URLErrorCode code) noexcept;

// File-system failures, with the file error codes of the platform the system
// was designed for (4 no such file, 257 no permission, 640 out of space, …).
enum class FileErrorCode : std::int64_t {
    noSuchFile = 4,
    locking = 255,
    readUnknown = 256,
    readNoPermission = 257,
    readInvalidFileName = 258,
    readCorruptFile = 259,
    readNoSuchFile = 260,
    readInapplicableStringEncoding = 261,
    readUnsupportedScheme = 262,
    readTooLarge = 263,
    writeUnknown = 512,
    writeNoPermission = 513,
    writeInvalidFileName = 514,
    writeFileExists = 516,
    writeInapplicableStringEncoding = 517,
    writeUnsupportedScheme = 518,
    writeOutOfSpace = 640,
    writeVolumeReadOnly = 642,
};

class FileError : public Error {
public:
    static constexpr const char* kDomain = platformnames::fileErrorDomain;
    FileError(FileErrorCode code, std::string path, std::shared_ptr<const Error> underlying = nullptr);
    FileErrorCode fileCode() const noexcept { return fileCode_; }
    const std::string& path() const noexcept { return path_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

    // Maps an errno from reading or writing `path` to the matching file error.
    static FileError fromErrno(int errnoValue, const std::string& path, bool writing);

private:
    FileErrorCode fileCode_;
    std::string path_;
};

// A POSIX error. Linux numbers differ from other systems', so callers match by
// symbol ("ECONNRESET") or by the <cerrno> constant, never by a literal number.
class PosixError : public Error {
public:
    static constexpr const char* kDomain = platformnames::posixErrorDomain;
    explicit PosixError(int errnoValue, std::string context = {});
    int errnoValue() const noexcept { return static_cast<int>(code()); }
    // "ECONNRESET", "ETIMEDOUT", … ("E?" followed by the number when unknown).
    std::string symbol() const;
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;
};

// The errno symbol of a number ("ENOENT"); empty when unknown.
std::string errnoSymbol(int errnoValue);

// Cooperative cancellation: thrown by work whose stop token fired.
class CancellationError : public Error {
public:
    CancellationError();
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;
};

// Any error that is not one of ours (a std::exception from a library, say),
// wrapped so it can be logged with the same fields: its type as the language
// writes it ("std::runtime_error", not the compiler's mangled form) is both
// type name and domain. Code 1, like a record type.
class ForeignError : public Error {
public:
    explicit ForeignError(std::string typeName, std::string description);
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;
};

// The current exception as a tomelet::Error (unknown kinds become ForeignError).
// Call only inside a catch block.
std::shared_ptr<const Error> currentError();
std::shared_ptr<const Error> errorFrom(const std::exception_ptr& e);

// Convenience checks used by code that branches on error kinds.
bool isCancellation(const Error& e) noexcept;

template <class E>
const E* errorAs(const Error& e) noexcept { return dynamic_cast<const E*>(&e); }

} // namespace tomelet
