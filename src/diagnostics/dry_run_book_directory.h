// The folder of one book inside a dry run's output folder, shared by the run
// log, the dry-run recorder and the re-run tools.
#pragma once

#include "platform/core/error.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tomelet {

// A book id that names no folder of its own inside the output folder.
class DryRunBookIdError : public Error {
public:
    explicit DryRunBookIdError(std::string bookId);
    const std::string& bookId() const noexcept { return bookId_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    std::string bookId_;
};

// `outputFolder` / the book id with every "/" replaced by "_". Creates
// nothing. An id of "", "." or ".." (which would name the output folder
// itself or its parent) throws DryRunBookIdError, as does any id whose folder
// would not lie directly inside the output folder or that holds a control
// character (NUL included).
std::filesystem::path dryRunBookDirectory(const std::filesystem::path& outputFolder, const std::string& bookId);

} // namespace tomelet
