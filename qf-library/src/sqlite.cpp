/*
 * Wraps the SQLite C API so that callers get a value or a SqliteError and no raw return codes. A
 * Connection owns the database handle and prepares Statements, which keep that handle to read
 * error texts and change counts. A Statement binds a full set of parameters and is then stepped,
 * and a Row reads columns of the current row after checking their stored type. A Transaction runs
 * BEGIN, COMMIT and ROLLBACK through its Connection and rolls back when it is destroyed without a
 * commit.
 */
#include "qf/library/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::library::sqlite {
namespace {

// With a handle, code and text come from the connection's most recent error and rc is not used, so
// call this before anything else touches the handle. The text is copied here because SQLite may
// overwrite its buffer on the next call. Without a handle, rc alone selects a generic text.
SqliteError engine_error(sqlite3* db, int rc) {
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return SqliteError{SqliteError::Kind::Engine, code, std::move(message)};
}

Type type_of(int t) {
    switch (t) {
        case SQLITE_INTEGER: return Type::Integer;
        case SQLITE_FLOAT: return Type::Real;
        case SQLITE_TEXT: return Type::Text;
        case SQLITE_BLOB: return Type::Blob;
        // SQLITE_NULL lands here.
        default: return Type::Null;
    }
}

}  // namespace

std::string_view type_name(Type t) {
    switch (t) {
        case Type::Null: return "Null";
        case Type::Integer: return "Integer";
        case Type::Real: return "Real";
        case Type::Text: return "Text";
        case Type::Blob: return "Blob";
    }
    return "Null";
}

// ---------------------------------------------------------------------------
// Row

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// SQLite leaves reads outside the column range undefined, so the index is tested first. A
// one-column row accepts 0 and refuses 1.
Result<void> Row::check_index(int index) const {
    if (index < 0 || index >= column_count())
        return std::unexpected(SqliteError{SqliteError::Kind::InvalidColumnIndex, 0,
                                           fmt::format("Invalid column index: {}", index)});
    return {};
}

// The typed readers call this before fetching a value, because SQLite's answer about the type is
// undefined once the value has been converted.
Result<Type> Row::type(int index) const {
    if (auto r = check_index(index); !r) return std::unexpected(std::move(r.error()));
    return type_of(sqlite3_column_type(stmt_, index));
}

SqliteError Row::wrong_type(int index, Type found) const {
    // SQLite returns a null name when it runs out of memory, hence the fallback in the text below.
    const char* name = sqlite3_column_name(stmt_, index);
    return SqliteError{SqliteError::Kind::InvalidColumnType, 0,
                       fmt::format("Invalid column type {} at index: {}, name: {}", type_name(found),
                                   index, name ? name : "")};
}

Result<std::string> Row::text_value(int index) const {
    // The text is fetched before its length: this order makes the byte count refer to the UTF-8
    // form just produced. Building the string from that count keeps embedded NUL bytes.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    std::string s = p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
    // SQLite stores TEXT without checking its encoding. The bytes 61 ff, for example, come back as
    // text and are refused here at index 1.
    if (auto valid = text::validate_utf8(s); !valid)
        return std::unexpected(SqliteError{
            SqliteError::Kind::Conversion, 0,
            fmt::format("Conversion error from type {} at index: {}, {}", type_name(Type::Text),
                        index, valid.error().to_string())});
    return s;
}

// Accepts only stored text. NULL is an error, and a stored integer 7 is refused where SQLite
// itself would convert it to "7".
Result<std::string> Row::text(int index) const {
    auto t = type(index);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t != Type::Text) return std::unexpected(wrong_type(index, *t));
    return text_value(index);
}

Result<std::optional<std::string>> Row::opt_text(int index) const {
    auto t = type(index);
    if (!t) return std::unexpected(std::move(t.error()));
    // Only NULL counts as absent; a blob or a number is still a type error.
    if (*t == Type::Null) return std::optional<std::string>{};
    if (*t != Type::Text) return std::unexpected(wrong_type(index, *t));
    auto s = text_value(index);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>(std::move(*s));
}

// Refuses other storage classes instead of letting SQLite convert them, so a stored 1.5 is an
// error and does not become 1.
Result<std::int64_t> Row::integer(int index) const {
    auto t = type(index);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t != Type::Integer) return std::unexpected(wrong_type(index, *t));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<std::int64_t>> Row::opt_integer(int index) const {
    auto t = type(index);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t == Type::Null) return std::optional<std::int64_t>{};
    if (*t != Type::Integer) return std::unexpected(wrong_type(index, *t));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // On self-assignment the code below would finalize the statement and then keep the dead
    // pointer.
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<void> Statement::bind(Params params) {
    const int needed = parameter_count();
    // Parameters past the first surplus one are not counted.
    const std::size_t given = std::min(params.size(), static_cast<std::size_t>(needed) + 1);
    if (given != static_cast<std::size_t>(needed))
        return std::unexpected(SqliteError{
            SqliteError::Kind::InvalidParameterCount, 0,
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given,
                        needed)});
    for (int i = 0; i < needed; ++i) {
        const Param& p = params[static_cast<std::size_t>(i)];
        // SQLite numbers parameters from 1, the span from 0.
        const int pos = i + 1;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(p.v)) {
            rc = sqlite3_bind_null(stmt_, pos);
        } else if (const auto* n = std::get_if<std::int64_t>(&p.v)) {
            rc = sqlite3_bind_int64(stmt_, pos, *n);
        } else if (const auto* d = std::get_if<double>(&p.v)) {
            rc = sqlite3_bind_double(stmt_, pos, *d);
        } else {
            const std::string& s = std::get<std::string>(p.v);
            // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's
            // parameters need not outlive bind().
            rc = sqlite3_bind_text64(stmt_, pos, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
    }
    return {};
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(engine_error(db_, rc));
}

// sqlite3_reset repeats the error of the last step, which step() has already returned, so its
// result is dropped. Resetting keeps bound values, so they are cleared separately.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Result<std::int64_t> Statement::execute(Params params) {
    // Resets the statement on each way out, a failed bind included, so it can be bound again;
    // SQLite refuses to bind a statement that is mid-run. Error results are built before this
    // destructor runs.
    struct Reset {
        Statement* s;
        ~Reset() { s->reset(); }
    } reset_at_end{this};
    if (auto b = bind(params); !b) return std::unexpected(std::move(b.error()));
    // Rows the statement yields are stepped over and dropped.
    for (;;) {
        auto has = step();
        if (!has) return std::unexpected(std::move(has.error()));
        if (!*has) break;
    }
    // The count belongs to the latest INSERT, UPDATE or DELETE on the connection; other statements
    // leave the earlier number in place.
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

// ---------------------------------------------------------------------------
// Connection

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
    int flags = SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
    if (options.uri) flags |= SQLITE_OPEN_URI;
    if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The error must be read from
        // it before it is closed.
        SqliteError e = engine_error(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    // Ownership starts here, so the early return below also closes the handle.
    Connection conn(db);
    sqlite3_extended_result_codes(db, 1);
    if (const int brc = sqlite3_busy_timeout(db, options.busy_timeout_ms); brc != SQLITE_OK)
        return std::unexpected(engine_error(db, brc));
    return conn;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The v2 close defers the real shutdown until the last statement on the handle is
        // finalized, so a Statement may outlive its Connection.
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

Result<void> Connection::execute_batch(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    const std::string owned(sql);
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err);
    // The same message can be read from the handle, so this copy is only released.
    if (err) sqlite3_free(err);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db_, rc));
    return {};
}

// Compiles the first statement in sql. The length is passed along, so the view needs no
// terminator.
Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return std::unexpected(engine_error(db_, rc));
    }
    return Statement(db_, stmt);
}

Result<std::int64_t> Connection::execute(std::string_view sql, Params params) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    return stmt->execute(params);
}

// ---------------------------------------------------------------------------
// Transaction

Result<Transaction> Transaction::begin_deferred(Connection& conn) {
    // DEFERRED takes no database lock until the first read or write inside the transaction.
    if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(std::move(r.error()));
    return Transaction(conn);
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
    // After a commit or rollback the pointer is null, and a repeated call succeeds without doing
    // anything.
    if (!conn_) return {};
    auto r = conn_->execute_batch("COMMIT");
    if (!r) {
        // A failed COMMIT, for example on a busy database, can leave the transaction open. It is
        // closed here, while r still carries the commit's own error.
        rollback();
        return r;
    }
    conn_ = nullptr;
    return {};
}

// The result is ignored because SQLite may already have rolled back by itself after an error, in
// which case ROLLBACK reports that no transaction is active.
void Transaction::rollback() {
    if (!conn_) return;
    (void)conn_->execute_batch("ROLLBACK");
    conn_ = nullptr;
}

}  // namespace qf::library::sqlite
