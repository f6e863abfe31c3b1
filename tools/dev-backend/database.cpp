/*
 * Wraps one SQLite connection so that several threads can share it. Every statement and script
 * runs under the same recursive mutex, and a transaction keeps that mutex from BEGIN to COMMIT or
 * ROLLBACK while its work calls query and script on the same thread. SQLite failures surface as
 * std::runtime_error, which is also what makes an enclosing transaction roll back.
 */
#include "database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace devbackend {

Database::Database(const std::filesystem::path& file) {
    // Password hashes and every user's books: the owner's alone. SQLite's
    // journal files take the database file's mode.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies only when the file is created, so fchmod also narrows a file
    // that already existed. errno is read before close, which could overwrite it.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        std::string message = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot open database: " + message);
    }
    ::close(fd);
    // SQLite usually returns a handle even when opening fails. It holds the error message and
    // still has to be closed; a null one means memory ran out.
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open database: " + message);
    }
    // Waits up to 5 seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
}

Database::~Database() { sqlite3_close(db_); }

void Database::transaction(const std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    // The depth is read under the mutex, so a value above 0 can only come from this same thread,
    // further up its call stack.
    if (transactionDepth_ > 0) {
        work();
        return;
    }
    // IMMEDIATE takes the write lock at the start instead of at the first write. If it throws, the
    // depth is still unchanged.
    script("BEGIN IMMEDIATE");
    ++transactionDepth_;
    try {
        work();
    } catch (...) {
        --transactionDepth_;
        // Calls SQLite directly because script would throw if the rollback failed, and that would
        // replace the exception from work.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    --transactionDepth_;
    script("COMMIT");
}

void Database::script(const std::string& sql) {
    std::lock_guard lock(mutex_);
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown";
        sqlite3_free(error);
        throw std::runtime_error("sqlite: " + message);
    }
}

std::vector<Row> Database::query(const std::string& sql, const std::vector<Value>& parameters) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        int index = static_cast<int>(i + 1);
        const Value& p = parameters[i];
        if (std::holds_alternative<std::int64_t>(p)) sqlite3_bind_int64(statement, index, std::get<std::int64_t>(p));
        else if (std::holds_alternative<std::string>(p)) {
            const auto& s = std::get<std::string>(p);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text. The explicit size keeps
            // zero bytes inside it.
            sqlite3_bind_text(statement, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else sqlite3_bind_null(statement, index);
    }
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        Row row;
        int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, c))); break;
            case SQLITE_NULL: row.emplace_back(nullptr); break;
            // Floats and blobs are read as text too. The text call comes first, since the byte
            // count must describe the converted form.
            default: {
                auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                row.emplace_back(std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
            }
            }
        }
        rows.push_back(std::move(row));
    }
    // Copied before finalize, while the connection's last error is still that of the step.
    std::string message = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error("sqlite step: " + message);
    return rows;
}

} // namespace devbackend
