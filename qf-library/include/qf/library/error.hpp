#pragma once

// The error of the library state: the install record, atomic writes and the
// library database. Each cause is kept whole; the display text gives each
// kind its fixed prefix.

#include <expected>
#include <string>
#include <variant>

#include "qf/common/io_error.hpp"
#include "qf/common/toml_read.hpp"

namespace qf::library {

// A failure of the database layer: either the engine's own error (its result
// code and message) or one of the checks the access layer makes itself.
struct SqliteError {
    enum class Kind {
        Engine,                 // the engine refused: message from sqlite3_errmsg
        QueryReturnedNoRows,    // "Query returned no rows"
        InvalidColumnType,      // "Invalid column type Real at index: 5, name: installed_at"
        Conversion,             // "Conversion error from type Text at index: 0, ..."
        InvalidColumnIndex,     // "Invalid column index: 9"
        InvalidParameterCount,  // "Wrong number of parameters passed to query. Got 2, needed 1"
    };
    Kind kind = Kind::Engine;
    int code = 0;  // extended result code for Engine errors, else 0
    std::string message;

    std::string to_string() const { return message; }

    static SqliteError no_rows();
};

class LibraryError {
public:
    struct Io {
        IoError error;
    };
    struct Sqlite {
        SqliteError error;
    };
    struct Toml {
        toml_in::Error error;
    };
    struct Other {
        std::string message;
    };
    using Cause = std::variant<Io, Sqlite, Toml, Other>;

    // Conversions: a lower error passes upward unchanged.
    LibraryError(IoError e) : cause_(Io{std::move(e)}) {}                 // NOLINT
    LibraryError(SqliteError e) : cause_(Sqlite{std::move(e)}) {}         // NOLINT
    LibraryError(toml_in::Error e) : cause_(Toml{std::move(e)}) {}        // NOLINT
    static LibraryError other(std::string message) { return LibraryError(Other{std::move(message)}); }

    const Cause& cause() const { return cause_; }
    bool is_io() const { return std::holds_alternative<Io>(cause_); }
    bool is_sqlite() const { return std::holds_alternative<Sqlite>(cause_); }
    bool is_toml() const { return std::holds_alternative<Toml>(cause_); }
    bool is_other() const { return std::holds_alternative<Other>(cause_); }
    const IoError* io() const;
    const SqliteError* sqlite() const;
    const toml_in::Error* toml() const;

    // "I/O error: ...", "SQLite error: ...", "TOML parse error: ...", or the
    // plain message.
    std::string to_string() const;

private:
    explicit LibraryError(Other o) : cause_(std::move(o)) {}
    Cause cause_;
};

template <class T>
using LibraryResult = std::expected<T, LibraryError>;

}  // namespace qf::library
