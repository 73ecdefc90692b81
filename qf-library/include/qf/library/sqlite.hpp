#pragma once

// A small owning layer over the SQLite C API: one connection, prepared
// statements with positional parameters, single-row queries, row iteration
// and deferred transactions. Values are never coerced between storage classes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qf/library/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qf::library::sqlite {

template <class T>
using Result = std::expected<T, SqliteError>;

// A parameter bound to a statement position.
struct Param {
    std::variant<std::nullptr_t, std::int64_t, double, std::string> v;

    Param(std::nullptr_t) : v(nullptr) {}                      // NOLINT
    Param(std::int64_t i) : v(i) {}                            // NOLINT
    Param(int i) : v(static_cast<std::int64_t>(i)) {}          // NOLINT
    Param(double d) : v(d) {}                                  // NOLINT
    Param(std::string s) : v(std::move(s)) {}                  // NOLINT
    Param(std::string_view s) : v(std::string(s)) {}           // NOLINT
    Param(const char* s) : v(std::string(s)) {}                // NOLINT
    Param(const std::optional<std::string>& s) : v(nullptr) {  // NOLINT
        if (s) v = *s;
    }
    Param(const std::optional<std::int64_t>& i) : v(nullptr) {  // NOLINT
        if (i) v = *i;
    }
};

using Params = std::span<const Param>;

// The storage class of a column value, named as messages name it.
enum class Type { Null, Integer, Real, Text, Blob };
std::string_view type_name(Type t);

// The current row of a stepped statement; valid until the next step.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int column_count() const;
    Result<Type> type(int index) const;

    Result<std::string> text(int index) const;
    Result<std::optional<std::string>> opt_text(int index) const;
    Result<std::int64_t> integer(int index) const;
    Result<std::optional<std::int64_t>> opt_integer(int index) const;

private:
    Result<void> check_index(int index) const;
    SqliteError wrong_type(int index, Type found) const;
    Result<std::string> text_value(int index) const;
    sqlite3_stmt* stmt_;
};

class Connection;

// A prepared statement; finalized on destruction.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;

    // Binds params to positions 1, 2, ...; their number must be the
    // statement's parameter count.
    Result<void> bind(Params params);
    // Steps once: true with a row, false when done.
    Result<bool> step();
    Row row() const { return Row(stmt_); }
    void reset();

    // Binds, runs to completion and resets; gives the number of changed rows.
    Result<std::int64_t> execute(Params params);

    // Binds, steps once and maps the first row; "Query returned no rows"
    // when there is none. The statement is reset whatever the outcome.
    template <class F>
    auto query_row(Params params, F&& map) -> decltype(map(std::declval<const Row&>())) {
        struct Reset {
            Statement* s;
            ~Reset() { s->reset(); }
        } reset_at_end{this};
        if (auto b = bind(params); !b) return std::unexpected(std::move(b.error()));
        auto has = step();
        if (!has) return std::unexpected(std::move(has.error()));
        if (!*has) return std::unexpected(SqliteError::no_rows());
        const Row r = row();
        return map(r);
    }

    // Binds and maps every row in order; the first failure drops them all.
    template <class F>
    auto query_map(Params params, F&& map)
        -> Result<std::vector<typename decltype(map(std::declval<const Row&>()))::value_type>> {
        using T = typename decltype(map(std::declval<const Row&>()))::value_type;
        struct Reset {
            Statement* s;
            ~Reset() { s->reset(); }
        } reset_at_end{this};
        if (auto b = bind(params); !b) return std::unexpected(std::move(b.error()));
        std::vector<T> out;
        for (;;) {
            auto has = step();
            if (!has) return std::unexpected(std::move(has.error()));
            if (!*has) break;
            const Row r = row();
            auto item = map(r);
            if (!item) return std::unexpected(std::move(item.error()));
            out.push_back(std::move(*item));
        }
        return out;
    }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

struct OpenOptions {
    bool create = true;
    bool uri = true;
    bool no_mutex = true;
    int busy_timeout_ms = 5000;
};

// One open database; closed on destruction.
class Connection {
public:
    static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements without parameters.
    Result<void> execute_batch(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // Prepares, binds and runs one statement; gives the number of changed rows.
    Result<std::int64_t> execute(std::string_view sql, Params params = {});

    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// A deferred transaction: begun on creation, rolled back on destruction
// unless committed.
class Transaction {
public:
    static Result<Transaction> begin_deferred(Connection& conn);
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();
    void rollback();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

}  // namespace qf::library::sqlite
