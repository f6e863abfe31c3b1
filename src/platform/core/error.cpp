/*
 * Builds the program's errors and turns any caught exception into one of them. Constructors fix
 * the type name, domain, code and Japanese description up front, so later steps only read these
 * values. A caught exception goes through errorFrom, which clones the program's own errors and
 * maps library ones to the nearest kind, keeping an errno where there is one. Logging then derives
 * a qualified name from type name and domain, while English output is chosen by the error's
 * dynamic type and falls back to a lookup by description.
 */
#include "platform/core/error.h"

#include "platform/core/english_text.h"

#include <cxxabi.h>
#include <locale.h>
#include <string.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <typeinfo>
#include <system_error>

namespace tomelet {

Error::Error(std::string typeName, std::string domain, std::int64_t code, std::string description,
             std::shared_ptr<const Error> underlying)
    : typeName_(std::move(typeName)),
      domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      underlying_(std::move(underlying)) {}

// Defined here rather than in the header, so that the class's vtable and type information are
// emitted in this one object file.
Error::~Error() = default;

// The copy has the static type named here, so a derived class that doesn't override clone would be
// cut down to a plain Error. The underlying error is shared with the copy, not duplicated.
std::shared_ptr<const Error> Error::clone() const { return std::make_shared<Error>(*this); }
// "throw *this" throws the static type of the expression, not the dynamic one. Each kind therefore
// overrides rethrow with the same text, or handlers for that kind would no longer match.
void Error::rethrow() const { throw *this; }

// ---------------------------------------------------------------- URL errors

namespace {

// One row per code. The pointers refer to string literals, so they stay valid for the whole run
// and can be handed out without copying.
struct URLCodeInfo {
    URLErrorCode code;
    const char* name;
    const char* description;
    const char* english;  // the same in English, for outputs English in every locale
};

// The row for unknown must stay first, because urlInfo falls back to index 0. The order of the
// others doesn't matter, since the search compares codes. A code added to the enum without a row
// here would be described as unknown.
constexpr URLCodeInfo kURLCodes[] = {
    {URLErrorCode::unknown, "unknown", "不明なエラーが起きました。",
     "An unknown error occurred."},
    {URLErrorCode::cancelled, "cancelled", "キャンセルしました。",
     "The request was cancelled."},
    {URLErrorCode::badURL, "badURL", "URLが正しくありません。",
     "The URL is not valid."},
    {URLErrorCode::timedOut, "timedOut", "要求がタイムアウトになりました。",
     "The request timed out."},
    {URLErrorCode::unsupportedURL, "unsupportedURL", "サポートされていないURLです。",
     "The URL is not supported."},
    {URLErrorCode::cannotFindHost, "cannotFindHost", "指定されたホスト名のサーバが見つかりませんでした。",
     "A server with the specified host name could not be found."},
    {URLErrorCode::cannotConnectToHost, "cannotConnectToHost", "サーバに接続できませんでした。",
     "Could not connect to the server."},
    {URLErrorCode::networkConnectionLost, "networkConnectionLost", "ネットワーク接続が切れました。",
     "The network connection was lost."},
    {URLErrorCode::dnsLookupFailed, "dnsLookupFailed", "DNSの検索に失敗しました。",
     "The DNS lookup failed."},
    {URLErrorCode::httpTooManyRedirects, "httpTooManyRedirects", "リダイレクトが多すぎます。",
     "There were too many redirects."},
    {URLErrorCode::resourceUnavailable, "resourceUnavailable", "リソースを利用できません。",
     "The resource is unavailable."},
    {URLErrorCode::notConnectedToInternet, "notConnectedToInternet", "インターネット接続がオフラインのようです。",
     "The Internet connection appears to be offline."},
    {URLErrorCode::redirectToNonExistentLocation, "redirectToNonExistentLocation", "存在しない場所にリダイレクトされました。",
     "The request was redirected to a location that does not exist."},
    {URLErrorCode::badServerResponse, "badServerResponse", "サーバから不正な応答がありました。",
     "The server sent a bad response."},
    {URLErrorCode::userCancelledAuthentication, "userCancelledAuthentication", "認証がキャンセルされました。",
     "Authentication was cancelled."},
    {URLErrorCode::userAuthenticationRequired, "userAuthenticationRequired", "認証が必要です。",
     "Authentication is required."},
    {URLErrorCode::zeroByteResource, "zeroByteResource", "リソースが空です。",
     "The resource is empty."},
    {URLErrorCode::cannotDecodeRawData, "cannotDecodeRawData", "データをデコードできませんでした。",
     "The data could not be decoded."},
    {URLErrorCode::cannotDecodeContentData, "cannotDecodeContentData", "データをデコードできませんでした。",
     "The data could not be decoded."},
    {URLErrorCode::cannotParseResponse, "cannotParseResponse", "応答を解析できませんでした。",
     "The response could not be parsed."},
    {URLErrorCode::internationalRoamingOff, "internationalRoamingOff", "国際ローミングがオフです。",
     "International roaming is off."},
    {URLErrorCode::callIsActive, "callIsActive", "通話中のため接続できません。",
     "A call is active, so the connection could not be made."},
    {URLErrorCode::dataNotAllowed, "dataNotAllowed", "データ通信が許可されていません。",
     "Data connections are not allowed."},
    {URLErrorCode::requestBodyStreamExhausted, "requestBodyStreamExhausted", "要求の本体を送信できませんでした。",
     "The request body could not be sent."},
    {URLErrorCode::fileDoesNotExist, "fileDoesNotExist", "ファイルが存在しません。",
     "The file does not exist."},
    {URLErrorCode::fileIsDirectory, "fileIsDirectory", "ファイルはフォルダです。",
     "The file is a folder."},
    {URLErrorCode::noPermissionsToReadFile, "noPermissionsToReadFile", "ファイルを読み込む権限がありません。",
     "There is no permission to read the file."},
    {URLErrorCode::dataLengthExceedsMaximum, "dataLengthExceedsMaximum", "データが大きすぎます。",
     "The data is too large."},
    {URLErrorCode::secureConnectionFailed, "secureConnectionFailed", "SSLエラーが起きたため、サーバへのセキュリティ保護された接続を確立できません。",
     "An SSL error occurred, so a secure connection to the server could not be made."},
    {URLErrorCode::serverCertificateHasBadDate, "serverCertificateHasBadDate", "サーバの証明書が期限切れです。",
     "The server's certificate has expired."},
    {URLErrorCode::serverCertificateUntrusted, "serverCertificateUntrusted", "サーバの証明書が無効です。",
     "The server's certificate is not valid."},
    {URLErrorCode::serverCertificateHasUnknownRoot, "serverCertificateHasUnknownRoot", "サーバの証明書が不明な機関によって署名されています。",
     "The server's certificate is signed by an unknown authority."},
    {URLErrorCode::serverCertificateNotYetValid, "serverCertificateNotYetValid", "サーバの証明書はまだ有効ではありません。",
     "The server's certificate is not yet valid."},
    {URLErrorCode::clientCertificateRejected, "clientCertificateRejected", "クライアント証明書が拒否されました。",
     "The client certificate was rejected."},
    {URLErrorCode::clientCertificateRequired, "clientCertificateRequired", "クライアント証明書が必要です。",
     "A client certificate is required."},
    {URLErrorCode::cannotLoadFromNetwork, "cannotLoadFromNetwork", "ネットワークから読み込めませんでした。",
     "Could not load from the network."},
    {URLErrorCode::cannotCreateFile, "cannotCreateFile", "ファイルを作成できませんでした。",
     "The file could not be created."},
    {URLErrorCode::cannotOpenFile, "cannotOpenFile", "ファイルを開けませんでした。",
     "The file could not be opened."},
    {URLErrorCode::cannotCloseFile, "cannotCloseFile", "ファイルを閉じられませんでした。",
     "The file could not be closed."},
    {URLErrorCode::cannotWriteToFile, "cannotWriteToFile", "ファイルに書き込めませんでした。",
     "The file could not be written."},
    {URLErrorCode::cannotRemoveFile, "cannotRemoveFile", "ファイルを削除できませんでした。",
     "The file could not be removed."},
    {URLErrorCode::cannotMoveFile, "cannotMoveFile", "ファイルを移動できませんでした。",
     "The file could not be moved."},
};

// A linear search that always yields a row. A number cast to the enum without a row, such as -5,
// gets the name and texts of unknown, though a URLError built from it still reports -5 as its
// code.
const URLCodeInfo& urlInfo(URLErrorCode code) {
    for (const auto& info : kURLCodes) {
        if (info.code == code) return info;
    }
    return kURLCodes[0];
}

} // namespace

const char* urlErrorName(URLErrorCode code) noexcept { return urlInfo(code).name; }

// The description depends on the code alone. The detail and the URL are kept apart from it, so
// what() shows neither and a caller who wants them must read them separately.
URLError::URLError(URLErrorCode code, std::string detail, std::string url)
    : Error("URLError", kDomain, static_cast<std::int64_t>(code), urlInfo(code).description),
      urlCode_(code),
      detail_(std::move(detail)),
      url_(std::move(url)) {}

std::shared_ptr<const Error> URLError::clone() const { return std::make_shared<URLError>(*this); }
void URLError::rethrow() const { throw *this; }

// --------------------------------------------------------------- file errors

namespace {

// The default serves the remaining read codes and locking. A new write code needs its own case, or
// its text would speak of opening the file instead of saving it.
const char* fileDescription(FileErrorCode code) {
    switch (code) {
    case FileErrorCode::noSuchFile:
    case FileErrorCode::readNoSuchFile: return "ファイルが存在しません。";
    case FileErrorCode::readNoPermission: return "ファイルを表示するためのアクセス権がありません。";
    case FileErrorCode::readCorruptFile: return "ファイルの形式が正しくないため、開けませんでした。";
    case FileErrorCode::readTooLarge: return "ファイルが大きすぎるため、開けませんでした。";
    case FileErrorCode::writeNoPermission: return "ファイルを保存するためのアクセス権がありません。";
    case FileErrorCode::writeFileExists: return "同じ名前のファイルがすでに存在するため、保存できませんでした。";
    case FileErrorCode::writeOutOfSpace: return "ディスクの空き領域が不足しているため、保存できませんでした。";
    case FileErrorCode::writeVolumeReadOnly: return "ボリュームが読み出し専用のため、保存できませんでした。";
    case FileErrorCode::writeUnknown:
    case FileErrorCode::writeInvalidFileName:
    case FileErrorCode::writeInapplicableStringEncoding:
    case FileErrorCode::writeUnsupportedScheme: return "ファイルを保存できませんでした。";
    default: return "ファイルを開けませんでした。";
    }
}

// Groups the codes as fileDescription does, so a change to one switch belongs in the other. These
// texts carry no full stop because englishDescription adds either "." or ": " and the path.
const char* fileEnglishDescription(FileErrorCode code) {
    switch (code) {
    case FileErrorCode::noSuchFile:
    case FileErrorCode::readNoSuchFile: return "The file does not exist";
    case FileErrorCode::readNoPermission: return "There is no permission to read the file";
    case FileErrorCode::readCorruptFile: return "The file is not in the right format and could not be opened";
    case FileErrorCode::readTooLarge: return "The file is too large to open";
    case FileErrorCode::writeNoPermission: return "There is no permission to save the file";
    case FileErrorCode::writeFileExists: return "A file with the same name already exists";
    case FileErrorCode::writeOutOfSpace: return "There is not enough disk space to save the file";
    case FileErrorCode::writeVolumeReadOnly: return "The volume is read-only";
    case FileErrorCode::writeUnknown:
    case FileErrorCode::writeInvalidFileName:
    case FileErrorCode::writeInapplicableStringEncoding:
    case FileErrorCode::writeUnsupportedScheme: return "The file could not be saved";
    default: return "The file could not be opened";
    }
}

} // namespace

// The type name differs from the class name on purpose: qualifiedTypeName puts "Foundation."
// before it, giving the logged "Foundation.CocoaError". The description leaves out the path, which
// stays available through path().
FileError::FileError(FileErrorCode code, std::string path, std::shared_ptr<const Error> underlying)
    : Error("CocoaError", kDomain, static_cast<std::int64_t>(code), fileDescription(code), std::move(underlying)),
      fileCode_(code),
      path_(std::move(path)) {}

std::shared_ptr<const Error> FileError::clone() const { return std::make_shared<FileError>(*this); }
void FileError::rethrow() const { throw *this; }

// Several errno values split by direction: EACCES gives writeNoPermission (513) when writing and
// readNoPermission (257) when reading. Others, such as ENOSPC, mean the same either way. Values
// without a case, EISDIR for one, become the unknown code of their direction.
FileError FileError::fromErrno(int e, const std::string& path, bool writing) {
    FileErrorCode code;
    switch (e) {
    case ENOENT:
    case ENOTDIR: code = writing ? FileErrorCode::noSuchFile : FileErrorCode::readNoSuchFile; break;
    case EACCES:
    case EPERM: code = writing ? FileErrorCode::writeNoPermission : FileErrorCode::readNoPermission; break;
    case ENOSPC:
    case EDQUOT: code = FileErrorCode::writeOutOfSpace; break;
    case EROFS: code = FileErrorCode::writeVolumeReadOnly; break;
    case EEXIST: code = FileErrorCode::writeFileExists; break;
    case ENAMETOOLONG: code = writing ? FileErrorCode::writeInvalidFileName : FileErrorCode::readInvalidFileName; break;
    case EFBIG: code = FileErrorCode::readTooLarge; break;
    default: code = writing ? FileErrorCode::writeUnknown : FileErrorCode::readUnknown; break;
    }
    // The mapping loses detail, as EACCES and EPERM share a code, so the exact errno is kept as
    // the underlying error with the path as its context.
    return FileError(code, path, std::make_shared<PosixError>(e, path));
}

// -------------------------------------------------------------- POSIX errors

std::string errnoSymbol(int e) {
    switch (e) {
// The case label expands the name to its number, but "#" takes the argument unexpanded, so the
// result is "ENOENT" and not "2".
#define TOMELET_ERRNO(name) \
    case name: return #name;
        // Names that share a number can't both be listed, as duplicate case labels don't compile.
        // On Linux EWOULDBLOCK equals EAGAIN, so it is reported as "EAGAIN".
        TOMELET_ERRNO(EPERM) TOMELET_ERRNO(ENOENT) TOMELET_ERRNO(ESRCH) TOMELET_ERRNO(EINTR)
        TOMELET_ERRNO(EIO) TOMELET_ERRNO(ENXIO) TOMELET_ERRNO(E2BIG) TOMELET_ERRNO(ENOEXEC)
        TOMELET_ERRNO(EBADF) TOMELET_ERRNO(ECHILD) TOMELET_ERRNO(EAGAIN) TOMELET_ERRNO(ENOMEM)
        TOMELET_ERRNO(EACCES) TOMELET_ERRNO(EFAULT) TOMELET_ERRNO(EBUSY) TOMELET_ERRNO(EEXIST)
        TOMELET_ERRNO(EXDEV) TOMELET_ERRNO(ENODEV) TOMELET_ERRNO(ENOTDIR) TOMELET_ERRNO(EISDIR)
        TOMELET_ERRNO(EINVAL) TOMELET_ERRNO(ENFILE) TOMELET_ERRNO(EMFILE) TOMELET_ERRNO(ENOTTY)
        TOMELET_ERRNO(EFBIG) TOMELET_ERRNO(ENOSPC) TOMELET_ERRNO(ESPIPE) TOMELET_ERRNO(EROFS)
        TOMELET_ERRNO(EMLINK) TOMELET_ERRNO(EPIPE) TOMELET_ERRNO(EDOM) TOMELET_ERRNO(ERANGE)
        TOMELET_ERRNO(EDEADLK) TOMELET_ERRNO(ENAMETOOLONG) TOMELET_ERRNO(ENOSYS) TOMELET_ERRNO(ENOTEMPTY)
        TOMELET_ERRNO(ELOOP) TOMELET_ERRNO(ENOTSOCK) TOMELET_ERRNO(EMSGSIZE) TOMELET_ERRNO(EPROTONOSUPPORT)
        TOMELET_ERRNO(EOPNOTSUPP) TOMELET_ERRNO(EADDRINUSE) TOMELET_ERRNO(EADDRNOTAVAIL)
        TOMELET_ERRNO(ENETDOWN) TOMELET_ERRNO(ENETUNREACH) TOMELET_ERRNO(ENETRESET)
        TOMELET_ERRNO(ECONNABORTED) TOMELET_ERRNO(ECONNRESET) TOMELET_ERRNO(ENOBUFS)
        TOMELET_ERRNO(EISCONN) TOMELET_ERRNO(ENOTCONN) TOMELET_ERRNO(ETIMEDOUT)
        TOMELET_ERRNO(ECONNREFUSED) TOMELET_ERRNO(EHOSTDOWN) TOMELET_ERRNO(EHOSTUNREACH)
        TOMELET_ERRNO(EALREADY) TOMELET_ERRNO(EINPROGRESS) TOMELET_ERRNO(EDQUOT)
        TOMELET_ERRNO(ECANCELED) TOMELET_ERRNO(EOVERFLOW) TOMELET_ERRNO(EILSEQ)
#undef TOMELET_ERRNO
    default: return {};
    }
}

namespace {

// The system's text for an errno value as in the "C" locale: descriptions go
// into logs and reports, which read the same whatever the desktop's language.
std::string errnoText(int e) {
    // Created once, on first use, and kept for the rest of the run. Passing it to strerror_l
    // leaves the process locale alone; plain strerror, used if creation fails, follows the current
    // locale.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c ? std::string(::strerror_l(e, c)) : std::string(std::strerror(e));
}

} // namespace

// ENOENT with the context "/a" reads "/a: No such file or directory"; without a context the ": "
// is dropped too. The errno itself is stored as the base class's code, from which errnoValue()
// casts it back.
PosixError::PosixError(int e, std::string context)
    : Error("POSIXError", kDomain, e, context.empty() ? errnoText(e) : context + ": " + errnoText(e)) {}

std::string PosixError::symbol() const {
    auto s = errnoSymbol(errnoValue());
    // errnoSymbol signals an unlisted number with an empty string, so 9999 comes out as "E?9999"
    // and the number isn't lost.
    return s.empty() ? "E?" + std::to_string(errnoValue()) : s;
}

std::shared_ptr<const Error> PosixError::clone() const { return std::make_shared<PosixError>(*this); }
void PosixError::rethrow() const { throw *this; }

// -------------------------------------------------------------- cancellation

CancellationError::CancellationError()
    : Error("CancellationError", platformnames::cancellationError, 1, "処理をキャンセルしました。") {}

std::shared_ptr<const Error> CancellationError::clone() const {
    return std::make_shared<CancellationError>(*this);
}
void CancellationError::rethrow() const { throw *this; }

namespace {
// Serves as a marker as well as a text: errorFrom stores it for exceptions of unknown type, and
// englishDescription compares against it to find them again. Both must use this constant.
constexpr const char* kUnknownErrorText = "不明なエラーが起きました。";
} // namespace

// The name is copied into both fields. Moving it into one could leave the other empty, since the
// order in which arguments are evaluated isn't fixed.
ForeignError::ForeignError(std::string typeName, std::string description)
    : Error(typeName, typeName, 1, std::move(description)) {}

std::shared_ptr<const Error> ForeignError::clone() const { return std::make_shared<ForeignError>(*this); }
void ForeignError::rethrow() const { throw *this; }

namespace {

// "std::runtime_error" for the mangled "St13runtime_error".
std::string demangled(const char* name) {
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, so the deleter has to be free, not delete.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    // A name that can't be demangled is returned as it came.
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first: the subtraction is unsigned and would wrap for a suffix
    // longer than the text, making substr throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

std::string qualifiedTypeName(const Error& error) {
    const std::string& name = error.typeName();
    const std::string& domain = error.domain();
    // Has to come before the other rules. A foreign error's domain equals its type name, so
    // "std::runtime_error" would otherwise reach the last line and gain a "Tomelet." prefix.
    if (dynamic_cast<const ForeignError*>(&error)) return name;
    // The dot makes the match cover a whole name part: "Swift.CancellationError" matches the type
    // name "CancellationError", while a domain ending in "MyCancellationError" doesn't.
    if (endsWith(domain, "." + name)) return domain;
    // These domains don't contain the type name, so the prefix is supplied: "NSURLErrorDomain"
    // with "URLError" gives "Foundation.URLError".
    if (domain == platformnames::urlErrorDomain || domain == platformnames::fileErrorDomain ||
        domain == platformnames::posixErrorDomain) {
        return "Foundation." + name;
    }
    return "Tomelet." + name;
}

// Rethrows the exception so that the handlers can sort it by type. The first matching handler
// wins, so derived types must stand before their bases: filesystem_error before system_error, and
// both before std::exception. A null pointer gives a null result, which callers must allow for.
std::shared_ptr<const Error> errorFrom(const std::exception_ptr& e) {
    if (!e) return nullptr;
    try {
        std::rethrow_exception(e);
    } catch (const Error& error) {
        // The handler sees only the base type, so the virtual clone is what keeps the kind and its
        // extra fields.
        return error.clone();
    } catch (const std::filesystem::filesystem_error& error) {
        auto path = error.path1().string();
        // Passes false for writing, so ENOENT becomes readNoSuchFile (260) whichever operation
        // failed. Only the first path is kept; for a copy or rename the second one is dropped.
        return FileError::fromErrno(error.code().value(), path, false).clone();
    } catch (const std::system_error& error) {
        // Only in these two categories is the value an errno here. A number from another category,
        // such as that of std::future, would be given the symbol of an unrelated errno, so such
        // errors keep their text instead.
        if (error.code().category() == std::generic_category() ||
            error.code().category() == std::system_category()) {
            return std::make_shared<PosixError>(error.code().value());
        }
        return std::make_shared<ForeignError>("std::system_error", error.what());
    } catch (const std::bad_alloc&) {
        // Running out of memory is given the same form as a system call that failed with ENOMEM.
        return std::make_shared<PosixError>(ENOMEM);
    } catch (const std::exception& error) {
        // typeid on a reference to a polymorphic class gives the dynamic type, so the name is that
        // of the class thrown and not "std::exception".
        return std::make_shared<ForeignError>(demangled(typeid(error).name()), error.what());
    } catch (...) {
        // Something not derived from std::exception, such as a thrown int, offers no text to read.
        return std::make_shared<ForeignError>("unknown", kUnknownErrorText);
    }
}

std::string englishDescription(const Error& error) {
    // Tested before the URL case so that both forms of cancellation read alike; a cancelled
    // URLError would otherwise give "The request was cancelled."
    if (isCancellation(error)) return "The operation was cancelled.";
    if (const auto* url = dynamic_cast<const URLError*>(&error)) return urlInfo(url->urlCode()).english;
    if (const auto* file = dynamic_cast<const FileError*>(&error)) {
        // The path too, which the description leaves out.
        const std::string text = fileEnglishDescription(file->fileCode());
        // With the path "/a/b" a missing file reads "The file does not exist: /a/b"; with no path
        // it ends in a full stop.
        return file->path().empty() ? text + "." : text + ": " + file->path();
    }
    // The type is checked along with the text because a URLError with the unknown code has the
    // same Japanese description.
    if (dynamic_cast<const ForeignError*>(&error) && error.description() == kUnknownErrorText)
        return "An unknown error occurred.";
    // The description serves as the lookup key, and an untranslated one comes back unchanged. That
    // suits POSIX errors, whose system text is normally English already.
    return englishText(error.description());
}

// Outside a catch block current_exception is null, and so is the result.
std::shared_ptr<const Error> currentError() { return errorFrom(std::current_exception()); }

// Looks at the error itself and not at its underlying one, so a file error that wraps a
// cancellation isn't counted. The pointer form of dynamic_cast gives null on a mismatch instead of
// throwing, which fits noexcept.
bool isCancellation(const Error& e) noexcept {
    if (dynamic_cast<const CancellationError*>(&e)) return true;
    if (auto* url = dynamic_cast<const URLError*>(&e)) return url->urlCode() == URLErrorCode::cancelled;
    return false;
}

} // namespace tomelet
