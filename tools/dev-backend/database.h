// The development backend's SQLite file: one connection guarded by a mutex,
// statements with bound text and integer parameters only. A transaction
// holds the connection for all of its statements, so other threads' work
// waits for it instead of interleaving with it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace devbackend {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Row = std::vector<Value>;

class Database {
public:
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one statement with its parameters and returns every row.
    std::vector<Row> query(const std::string& sql, const std::vector<Value>& parameters = {});
    void execute(const std::string& sql, const std::vector<Value>& parameters = {}) { query(sql, parameters); }
    // Runs several statements without parameters (the schema).
    void script(const std::string& sql);
    // Runs `work` as one transaction: committed when it returns, rolled back
    // when it throws (and the exception passed on). Nests: an inner call
    // joins the outer transaction.
    void transaction(const std::function<void()>& work);

    static std::string text(const Value& v) { return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string{}; }
    static std::int64_t integer(const Value& v) { return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0; }

private:
    std::recursive_mutex mutex_;
    int transactionDepth_ = 0;
    sqlite3* db_ = nullptr;
};

} // namespace devbackend
