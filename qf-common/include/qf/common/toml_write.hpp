// Ordered TOML writing: keys come out in the order they were set, so every
// document we write has a fixed, declared layout.
//
//   qf::toml_out::Table doc;
//   doc.set("schema_version", 1);
//   doc.set_nonempty("note", note);          // omitted when empty
//   doc.table("game").set("id", id);         // [game]
//   doc.push("components").set("id", "x");   // [[components]]
//   std::string text = qf::toml_out::render(doc);
//
// Scalars and arrays of a table are written before its sub-tables and
// arrays of tables, whatever the order of the calls between those groups.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qf/common/toml_read.hpp"

namespace qf::toml_out {

struct Array;
class Table;

// A value: text, integer, float, boolean, a date-time kept as read, an
// inline array, or an inline table (only inside arrays or for values read
// back from documents).
struct Scalar {
    std::variant<std::string, std::int64_t, double, bool, toml_in::DateTime,
                 std::shared_ptr<Array>, std::shared_ptr<Table>>
        v;
};

struct Array {
    std::vector<Scalar> items;
    bool multiline = false;  // one element per line, trailing comma
};

Scalar text(std::string s);
Scalar integer(std::int64_t i);
Scalar array_of(std::vector<std::string> items, bool multiline = false);
Scalar from_value(const toml_in::Value& v);

class Table {
public:
    Table& set(std::string_view key, Scalar value);
    Table& set(std::string_view key, std::string_view value) { return set(key, text(std::string(value))); }
    Table& set(std::string_view key, const char* value) { return set(key, text(value)); }
    Table& set(std::string_view key, const std::string& value) { return set(key, text(value)); }
    Table& set(std::string_view key, bool value);
    Table& set(std::string_view key, double value);
    Table& set(std::string_view key, std::int64_t value) { return set(key, integer(value)); }
    Table& set(std::string_view key, int value) { return set(key, integer(value)); }
    Table& set(std::string_view key, unsigned value) { return set(key, integer(value)); }
    // Values above the largest TOML integer are written as that integer.
    Table& set(std::string_view key, std::uint64_t value);
    Table& set(std::string_view key, const std::vector<std::string>& values, bool multiline = false) {
        return set(key, array_of(values, multiline));
    }

    // Omitted when absent or empty.
    template <class T>
    Table& set_opt(std::string_view key, const std::optional<T>& value) {
        if (value) set(key, *value);
        return *this;
    }
    Table& set_nonempty(std::string_view key, std::string_view value) {
        if (!value.empty()) set(key, value);
        return *this;
    }
    Table& set_nonempty(std::string_view key, const std::vector<std::string>& values,
                        bool multiline = false) {
        if (!values.empty()) set(key, values, multiline);
        return *this;
    }

    // A sub-table written as its own [section]; returns it for filling.
    Table& table(std::string_view key);
    // A new element of an array of tables ([[key]]).
    Table& push(std::string_view key);

    bool empty() const { return entries_.empty(); }

    struct Entry {
        std::string key;
        enum class Kind { Value, SubTable, TableArray } kind;
        Scalar value;
        std::unique_ptr<Table> sub;
        std::vector<std::unique_ptr<Table>> elements;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    Entry& entry(std::string_view key, Entry::Kind kind);
    std::vector<Entry> entries_;
};

// The document as TOML text, ending with a line end.
std::string render(const Table& doc);

// A key as TOML writes it: bare when it can be, else a quoted string.
std::string key_text(std::string_view key);
// A basic TOML string with escapes.
std::string string_text(std::string_view s);

}  // namespace qf::toml_out
