/*
 * Gives typed access to the cause held in a library error and builds its display text.
 */
#include "qf/library/error.hpp"

namespace qf::library {

// Has code 0 because the engine reported no failure; callers recognise it by its kind, not its
// text.
SqliteError SqliteError::no_rows() {
    return SqliteError{Kind::QueryReturnedNoRows, 0, "Query returned no rows"};
}

const IoError* LibraryError::io() const {
    const auto* c = std::get_if<Io>(&cause_);
    return c ? &c->error : nullptr;
}

const SqliteError* LibraryError::sqlite() const {
    const auto* c = std::get_if<Sqlite>(&cause_);
    return c ? &c->error : nullptr;
}

const toml_in::Error* LibraryError::toml() const {
    const auto* c = std::get_if<Toml>(&cause_);
    return c ? &c->error : nullptr;
}

// Visiting needs an overload for each alternative, so a cause added to the variant will not
// compile until it has its text here.
std::string LibraryError::to_string() const {
    struct Visitor {
        std::string operator()(const Io& c) const { return "I/O error: " + c.error.to_string(); }
        std::string operator()(const Sqlite& c) const { return "SQLite error: " + c.error.to_string(); }
        std::string operator()(const Toml& c) const { return "TOML parse error: " + c.error.to_string(); }
        std::string operator()(const Other& c) const { return c.message; }
    };
    return std::visit(Visitor{}, cause_);
}

}  // namespace qf::library
