/*
 * Turns nodes parsed by toml++ into typed values, or into errors that say what was found, what was
 * expected and where. Parsing comes first; the read functions then check one node at a time. A
 * Path, extended and shortened by whoever walks the tree, names the current key, and it is
 * rendered to text only when an error is built. Values can also be copied into a form that no
 * longer depends on the parsed document.
 */
#include "qf/common/toml_read.hpp"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

namespace qf::toml_in {

std::string Error::to_string() const {
    std::string out = message;
    if (!key_path.empty()) out += fmt::format(" for key `{}`", key_path);
    if (line != 0) out += fmt::format(" at line {}, column {}", line, column);
    return out;
}

// Keys made only of ASCII letters, digits, "_" and "-" are stored plainly; others, the empty key
// included, are quoted with quotes and backslashes escaped.
void Path::push_key(std::string_view key) {
    std::string part;
    const bool bare =
        !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
    if (bare) {
        part = std::string(key);
    } else {
        part = "\"";
        for (char c : key) {
            if (c == '"' || c == '\\') part += '\\';
            part += c;
        }
        part += "\"";
    }
    // Each part carries its own leading dot, so render only has to join them and an index attaches
    // without one. The keys servers and "a b" with index 0 between them give servers[0]."a b".
    parts_.push_back(parts_.empty() ? part : "." + part);
}

void Path::push_index(std::size_t index) { parts_.push_back(fmt::format("[{}]", index)); }

// Every push needs a matching pop before the walk returns to the parent, or later errors would
// name the wrong key. Popping an empty path does nothing.
void Path::pop() {
    if (!parts_.empty()) parts_.pop_back();
}

std::string Path::render() const {
    std::string out;
    for (const auto& p : parts_) out += p;
    return out;
}

// Copies the position and renders the path now, so the error stays correct after the path changes
// or the document is gone.
Error error_at(const ::toml::source_region& where, const Path& path, std::string message) {
    Error e;
    e.message = std::move(message);
    e.key_path = path.render();
    e.line = where.begin.line;
    e.column = where.begin.column;
    return e;
}

Error error_at(const ::toml::node& node, const Path& path, std::string message) {
    return error_at(node.source(), path, std::move(message));
}

namespace {

// Escapes byte by byte. Bytes of multi-byte UTF-8 characters never equal one of these ASCII cases,
// so they pass through unchanged.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    return s;
}

}  // namespace

// Describes the value that was found, for the middle of an error message. Scalars include their
// value, while arrays and tables give only their kind.
std::string unexpected(const ::toml::node& node) {
    switch (node.type()) {
        case ::toml::node_type::string:
            return "string " + quote(node.as_string()->get());
        case ::toml::node_type::integer:
            return fmt::format("integer `{}`", node.as_integer()->get());
        case ::toml::node_type::floating_point:
            return fmt::format("floating point `{}`", float_text(node.as_floating_point()->get()));
        case ::toml::node_type::boolean:
            return fmt::format("boolean `{}`", node.as_boolean()->get());
        case ::toml::node_type::array:
            return "sequence";
        default:
            return "map";  // tables, and date-times (read as tables)
    }
}

// Reading the integer 5 as a string yields "invalid type: integer `5`, expected a string".
Error invalid_type(const ::toml::node& node, const Path& path, std::string_view expected) {
    return error_at(node, path, fmt::format("invalid type: {}, expected {}", unexpected(node), expected));
}

// The offset is used only when both date and time are present. With neither of them the result is
// empty.
std::string DateTime::to_string() const {
    std::ostringstream os;
    if (date && time) {
        ::toml::date_time dt{*date, *time};
        if (offset) dt.offset = *offset;
        os << dt;
    } else if (date) {
        os << *date;
    } else if (time) {
        os << *time;
    }
    return os.str();
}

// Copies the node and everything below it, recursing once per nesting level, so the result doesn't
// refer to the parsed document. Integers and floats stay distinct, but source positions are not
// carried over.
Value to_value(const ::toml::node& node) {
    Value out;
    switch (node.type()) {
        case ::toml::node_type::string: out.v = std::string(node.as_string()->get()); break;
        case ::toml::node_type::integer: out.v = node.as_integer()->get(); break;
        case ::toml::node_type::floating_point: out.v = node.as_floating_point()->get(); break;
        case ::toml::node_type::boolean: out.v = node.as_boolean()->get(); break;
        // The three date and time kinds share one type; the parts a kind lacks are left empty,
        // which is how DateTime::to_string tells them apart.
        case ::toml::node_type::date: out.v = DateTime{node.as_date()->get(), {}, {}}; break;
        case ::toml::node_type::time: out.v = DateTime{{}, node.as_time()->get(), {}}; break;
        case ::toml::node_type::date_time: {
            const auto& dt = node.as_date_time()->get();
            out.v = DateTime{dt.date, dt.time, dt.offset};
            break;
        }
        case ::toml::node_type::array: {
            Value::Array arr;
            for (const auto& el : *node.as_array()) arr.push_back(to_value(el));
            out.v = std::move(arr);
            break;
        }
        case ::toml::node_type::table: {
            Value::Table t;
            for (const auto& [k, v] : *node.as_table()) t.emplace(std::string(k.str()), to_value(v));
            out.v = std::move(t);
            break;
        }
        // A node of no known kind becomes an empty string.
        default: out.v = std::string(); break;
    }
    return out;
}

// A toml++ table iterates by sorted key, so the order in the file has to be recovered from key
// positions. The returned pointers refer into the table, which must outlive them and stay
// unmodified.
std::vector<std::pair<const ::toml::key*, const ::toml::node*>> entries_in_file_order(
    const ::toml::table& table) {
    std::vector<std::pair<const ::toml::key*, const ::toml::node*>> out;
    out.reserve(table.size());
    for (const auto& [k, v] : table) out.emplace_back(&k, &v);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        // Keys of an inline table can share a line, so the column decides between them.
        if (pa.line != pb.line) return pa.line < pb.line;
        return pa.column < pb.column;
    });
    return out;
}

Result<std::string> read_string(const ::toml::node& node, Path& path) {
    if (const auto* s = node.as_string()) return s->get();
    return std::unexpected(invalid_type(node, path, "a string"));
}

Result<bool> read_bool(const ::toml::node& node, Path& path) {
    if (const auto* b = node.as_boolean()) return b->get();
    return std::unexpected(invalid_type(node, path, "a boolean"));
}

Result<double> read_float(const ::toml::node& node, Path& path) {
    if (const auto* f = node.as_floating_point()) return f->get();
    // Whole numbers are accepted where a float is wanted, so 3 reads as 3.0. Beyond 2^53 the
    // conversion may round.
    if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
    return std::unexpected(invalid_type(node, path, "f64"));
}

// Both bounds are inclusive, and type_name is only text for the messages. With bounds 0 and 255
// and the name "u8", 300 gives "invalid value: integer `300`, expected u8".
Result<std::int64_t> read_integer(const ::toml::node& node, Path& path, std::int64_t min,
                                  std::int64_t max, std::string_view type_name) {
    const auto* i = node.as_integer();
    if (!i) return std::unexpected(invalid_type(node, path, type_name));
    const std::int64_t v = i->get();
    if (v < min || v > max)
        return std::unexpected(error_at(
            node, path, fmt::format("invalid value: integer `{}`, expected {}", v, type_name)));
    return v;
}

namespace {

// The wording depends on the count: "expected `a`", "expected `a` or `b`", or "expected one of
// `a`, `b`, `c`".
std::string expected_words(std::span<const std::string_view> words) {
    if (words.empty()) return "there are no variants";
    if (words.size() == 1) return fmt::format("expected `{}`", words[0]);
    if (words.size() == 2) return fmt::format("expected `{}` or `{}`", words[0], words[1]);
    std::string out = "expected one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

Result<std::size_t> find_word(const ::toml::node& at, const Path& path, std::string_view word,
                              std::span<const std::string_view> words) {
    // The comparison is exact, case included. The result is a position in words, so callers depend
    // on the order of that list.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == word) return i;
    return std::unexpected(error_at(
        at, path, fmt::format("unknown variant `{}`, {}", word, expected_words(words))));
}

}  // namespace

// Accepts a word either as a string, such as "fast", or as a table with that word as its only key
// and an empty value, such as { fast = {} }. Both give the same index.
Result<std::size_t> read_word(const ::toml::node& node, Path& path,
                              std::span<const std::string_view> words) {
    if (const auto* s = node.as_string()) return find_word(node, path, s->get(), words);
    if (const auto* t = node.as_table()) {
        if (t->empty())
            return std::unexpected(
                error_at(node, path, "wanted exactly 1 element, found 0 elements"));
        if (t->size() > 1)
            return std::unexpected(
                error_at(node, path, "wanted exactly 1 element, more than 1 element"));
        const ::toml::key* first_key = nullptr;
        const ::toml::node* first_value = nullptr;
        // The size checks above leave exactly one entry, so the loop runs once and both pointers
        // are set.
        for (const auto& [k, v] : *t) {
            first_key = &k;
            first_value = &v;
        }
        const ::toml::key& key = *first_key;
        const ::toml::node& value = *first_value;
        // The word is checked before its value, so an unknown word is reported even when the value
        // is wrong too.
        auto idx = find_word(node, path, key.str(), words);
        if (!idx) return idx;
        // The word stands alone and takes no data, so only an empty table or an empty array may
        // follow it.
        const bool empty_value = (value.is_table() && value.as_table()->empty()) ||
                                 (value.is_array() && value.as_array()->empty());
        if (!empty_value) {
            // The key is pushed so that the error names the inner value, and popped again so that
            // the caller gets its path back unchanged.
            path.push_key(key.str());
            Error e = invalid_type(value, path, "unit variant");
            path.pop();
            return std::unexpected(std::move(e));
        }
        return idx;
    }
    return std::unexpected(error_at(node, path, "wanted string or table"));
}

namespace detail {

// An absent key has no position of its own, so the error points at the table that should hold it.
Error missing_field(const ::toml::node& table, const Path& path, std::string_view key) {
    return error_at(table, path, fmt::format("missing field `{}`", key));
}

Error duplicate_field(const ::toml::node& at, const Path& path, std::string_view key) {
    return error_at(at, path, fmt::format("duplicate field `{}`", key));
}

// Reads, for example, "invalid length 2, expected struct Point with 3 elements".
Error invalid_length(const ::toml::node& at, const Path& path, std::size_t len,
                     std::string_view record, std::size_t fields) {
    return error_at(at, path,
                    fmt::format("invalid length {}, expected struct {} with {} elements", len,
                                record, fields));
}

}  // namespace detail

// toml++ either throws or returns a result object, depending on TOML_EXCEPTIONS. Both branches
// turn a syntax error into the same Error, with a position but no key path, since no tree exists
// yet.
Result<::toml::table> parse_document(std::string_view text) {
    // Drops a leading UTF-8 byte order mark, so the parser sees only the text after it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
#if TOML_EXCEPTIONS
    try {
        return ::toml::parse(text);
    } catch (const ::toml::parse_error& err) {
        Error e;
        e.message = std::string(err.description());
        e.line = err.source().begin.line;
        e.column = err.source().begin.column;
        return std::unexpected(std::move(e));
    }
#else
    ::toml::parse_result res = ::toml::parse(text);
    if (!res) {
        const auto& err = res.error();
        Error e;
        e.message = std::string(err.description());
        e.line = err.source().begin.line;
        e.column = err.source().begin.column;
        return std::unexpected(std::move(e));
    }
    // The result holds a table only after the check above has passed. Taking it from an rvalue
    // moves the tree out instead of copying it.
    return std::move(res).table();
#endif
}

}  // namespace qf::toml_in
