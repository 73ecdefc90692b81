/*
 * Builds a TOML document in memory and turns it into text. A caller fills a Table through set,
 * table and push, which share one find-or-create lookup, so entries stay in the order they were
 * first added. Values already parsed from TOML can be brought in by copying them into the output
 * types. Rendering walks the tree recursively and appends to a single string. The way a table was
 * added decides its form: one held by a Scalar is written inline in braces, while one made with
 * table or push gets its own bracketed header.
 */
#include "qf/common/toml_write.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace qf::toml_out {

Scalar text(std::string s) { return Scalar{std::move(s)}; }
Scalar integer(std::int64_t i) { return Scalar{i}; }

Scalar array_of(std::vector<std::string> items, bool multiline) {
    auto arr = std::make_shared<Array>();
    arr->multiline = multiline;
    for (auto& s : items) arr->items.push_back(text(std::move(s)));
    return Scalar{std::move(arr)};
}

// Recurses through arrays and tables. A nested table ends up inside a Scalar, so it is later
// written inline as { k = v } and not under a [header].
Scalar from_value(const toml_in::Value& v) {
    return std::visit(
        [](const auto& x) -> Scalar {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, toml_in::Value::Array>) {
                auto arr = std::make_shared<Array>();
                for (const auto& el : x) arr->items.push_back(from_value(el));
                return Scalar{std::move(arr)};
            } else if constexpr (std::is_same_v<X, toml_in::Value::Table>) {
                auto t = std::make_shared<Table>();
                for (const auto& [k, el] : x) t->set(k, from_value(el));
                return Scalar{std::move(t)};
            } else {
                return Scalar{x};
            }
        },
        v.v);
}

// Matches on key and kind together. Setting a value again overwrites it in place, so it keeps its
// first position in the output.
Table::Entry& Table::entry(std::string_view key, Entry::Kind kind) {
    for (auto& e : entries_)
        if (e.key == key && e.kind == kind) return e;
    entries_.push_back(Entry{std::string(key), kind, {}, nullptr, {}});
    return entries_.back();
}

Table& Table::set(std::string_view key, Scalar value) {
    entry(key, Entry::Kind::Value).value = std::move(value);
    return *this;
}
Table& Table::set(std::string_view key, bool value) { return set(key, Scalar{value}); }
Table& Table::set(std::string_view key, double value) { return set(key, Scalar{value}); }
Table& Table::set(std::string_view key, std::uint64_t value) {
    // The Scalar holds signed 64-bit integers, so larger values are clamped: 2^63 becomes
    // 9223372036854775807 instead of wrapping to a negative number.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return set(key, integer(static_cast<std::int64_t>(std::min(value, max))));
}

Table& Table::table(std::string_view key) {
    Entry& e = entry(key, Entry::Kind::SubTable);
    // Created on first request; later calls with the same key return the same table, so it can be
    // filled in steps. The table lives on the heap, so the returned reference stays good when more
    // entries are added.
    if (!e.sub) e.sub = std::make_unique<Table>();
    return *e.sub;
}

Table& Table::push(std::string_view key) {
    Entry& e = entry(key, Entry::Kind::TableArray);
    // Unlike table, this adds a new element on each call: two pushes under "mod" give two [[mod]]
    // blocks.
    e.elements.push_back(std::make_unique<Table>());
    return *e.elements.back();
}

std::string key_text(std::string_view key) {
    // The empty check is needed because all_of is true for an empty range, and an empty key has to
    // be written as "". A key such as a.b is quoted, or its dot would read as a path separator.
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
    return bare ? std::string(key) : string_text(key);
}

std::string string_text(std::string_view s) {
    std::string out = "\"";
    // Unsigned matters here: with a signed char, UTF-8 bytes from 0x80 up would be negative and
    // pass the c < 0x20 test below.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

std::string float_text(double d) {
    // Handled before formatting, since the last step would turn "inf" into "inf.0".
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", d);
    // A whole number printed as "3" would be read back as an integer, so it becomes "3.0". Text
    // like 1e+20 already marks itself as a float.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string inline_table_text(const Table& t);

std::string scalar_text(const Scalar& s, int indent) {
    return std::visit(
        [&](const auto& x) -> std::string {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::string>) return string_text(x);
            else if constexpr (std::is_same_v<X, std::int64_t>) return fmt::format("{}", x);
            else if constexpr (std::is_same_v<X, double>) return float_text(x);
            else if constexpr (std::is_same_v<X, bool>) return x ? "true" : "false";
            else if constexpr (std::is_same_v<X, toml_in::DateTime>) return x.to_string();
            else if constexpr (std::is_same_v<X, std::shared_ptr<Array>>) {
                if (x->items.empty()) return "[]";
                std::string out = "[";
                if (x->multiline) {
                    // Items sit four columns deeper than the line that opens the array, and the
                    // closing bracket returns to that line's indent. The comma after the last item
                    // is valid in a TOML array.
                    const std::string pad(static_cast<std::size_t>(indent + 4), ' ');
                    out += "\n";
                    for (const auto& el : x->items) out += pad + scalar_text(el, indent + 4) + ",\n";
                    out += std::string(static_cast<std::size_t>(indent), ' ') + "]";
                } else {
                    for (std::size_t i = 0; i < x->items.size(); ++i) {
                        if (i) out += ", ";
                        out += scalar_text(x->items[i], indent);
                    }
                    out += "]";
                }
                return out;
            } else {
                return inline_table_text(*x);
            }
        },
        s.v);
}

// Nothing inside braces can have a header of its own, so subtables and table arrays recurse inline
// too. An empty table gives {} and one entry gives { a = 1 }.
std::string inline_table_text(const Table& t) {
    std::string out = "{";
    bool first = true;
    for (const auto& e : t.entries()) {
        out += first ? " " : ", ";
        first = false;
        out += key_text(e.key) + " = ";
        if (e.kind == Table::Entry::Kind::Value) {
            out += scalar_text(e.value, 0);
        } else if (e.kind == Table::Entry::Kind::SubTable) {
            out += inline_table_text(*e.sub);
        } else {
            out += "[";
            for (std::size_t i = 0; i < e.elements.size(); ++i) {
                if (i) out += ", ";
                out += inline_table_text(*e.elements[i]);
            }
            out += "]";
        }
    }
    return out + (first ? "}" : " }");
}

void render_table(const Table& t, const std::string& prefix, std::string& out) {
    // Plain values go first: a key written after a [header] line belongs to that header's table,
    // so a late value would land in the wrong one.
    for (const auto& e : t.entries())
        if (e.kind == Table::Entry::Kind::Value)
            out += key_text(e.key) + " = " + scalar_text(e.value, 0) + "\n";
    for (const auto& e : t.entries()) {
        // Each part of the path is quoted on its own: prefix a and key b.c give a."b.c".
        const std::string name = prefix.empty() ? key_text(e.key) : prefix + "." + key_text(e.key);
        if (e.kind == Table::Entry::Kind::SubTable) {
            // Puts a blank line before a header, except when it opens the document.
            if (!out.empty()) out += "\n";
            out += "[" + name + "]\n";
            render_table(*e.sub, name, out);
        } else if (e.kind == Table::Entry::Kind::TableArray) {
            for (const auto& el : e.elements) {
                if (!out.empty()) out += "\n";
                out += "[[" + name + "]]\n";
                render_table(*el, name, out);
            }
        }
    }
}

}  // namespace

std::string render(const Table& doc) {
    std::string out;
    render_table(doc, "", out);
    return out;
}

}  // namespace qf::toml_out
