// Typed reading of TOML documents onto plain records.
//
// Every record is described once, as a table of its fields (see
// `Record<T>` and the field builders below); the reader walks a parsed
// document with those tables and gives either the whole record or the first
// fault. The rules every document of the installer shares:
//
//  * Keys are visited in file order; a value of the wrong kind fails at its
//    key, and the first fault ends the read (no partial record).
//  * A key the record does not declare is skipped, at every level.
//  * After the last key, absent required keys are looked for in declaration
//    order and the first is named ("missing field `x`").
//  * Defaults come from the record's default member initialisers; optional
//    fields are `std::optional` and stay empty when absent.
//  * A record may also be written as an array of its values in declaration
//    order; trailing values may be left off where the field has a default
//    (optional fields too, unless marked `in_array_required()`), and a short
//    array fails with "invalid length N, expected struct X with M elements".
//    A field marked `only_in_table()` has no position there.
//  * Enumerations are one of their words, or a one-key table whose value is
//    an empty table or array.
//  * Integers are checked against the width of the field.
//  * A date-time where a record stands reads as a table without keys.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <toml++/toml.h>

namespace qf::toml_in {

// A fault of the reader: its message (serde-like wording: "missing field
// `id`", "invalid type: string \"x\", expected u32", ...), the key path where
// it happened and the place in the text.
struct Error {
    std::string message;
    std::string key_path;  // "run.settings[0].kind"; empty at the root
    std::uint32_t line = 0;  // 1-based; 0 when unknown
    std::uint32_t column = 0;

    // The message followed by where it happened, e.g.
    // "missing field `game_id` for key `run` at line 2, column 1".
    std::string to_string() const;
};

template <class T>
using Result = std::expected<T, Error>;

// The path of keys down to the value being read, for error reports.
class Path {
public:
    void push_key(std::string_view key);
    void push_index(std::size_t index);
    void pop();
    std::string render() const;

private:
    std::vector<std::string> parts_;
};

// Builds an Error at a node.
Error error_at(const ::toml::node& node, const Path& path, std::string message);
Error error_at(const ::toml::source_region& where, const Path& path, std::string message);

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "sequence", "map" (tables and date-times).
std::string unexpected(const ::toml::node& node);
Error invalid_type(const ::toml::node& node, const Path& path, std::string_view expected);

// A TOML value of any kind, kept as it was written.
struct DateTime {
    std::optional<::toml::date> date;
    std::optional<::toml::time> time;
    std::optional<::toml::time_offset> offset;
    std::string to_string() const;  // RFC 3339 form as TOML writes it
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct Value {
    using Array = std::vector<Value>;
    using Table = std::map<std::string, Value>;
    std::variant<std::string, std::int64_t, double, bool, DateTime, Array, Table> v;

    bool is_string() const { return std::holds_alternative<std::string>(v); }
    const std::string* as_string() const { return std::get_if<std::string>(&v); }
    const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&v); }
    const bool* as_bool() const { return std::get_if<bool>(&v); }
    const Table* as_table() const { return std::get_if<Table>(&v); }
    const Array* as_array() const { return std::get_if<Array>(&v); }
    friend bool operator==(const Value&, const Value&) = default;
};
Value to_value(const ::toml::node& node);

// A map that keeps the file order of its keys.
template <class V>
struct FileOrderMap {
    std::vector<std::pair<std::string, V>> entries;

    const V* find(std::string_view key) const {
        for (const auto& [k, v] : entries)
            if (k == key) return &v;
        return nullptr;
    }
    bool empty() const { return entries.empty(); }
    std::size_t size() const { return entries.size(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    friend bool operator==(const FileOrderMap&, const FileOrderMap&) = default;
};

// The entries of a table in file order.
std::vector<std::pair<const ::toml::key*, const ::toml::node*>> entries_in_file_order(
    const ::toml::table& table);

// ---------------------------------------------------------------------------
// Record descriptions

enum class Presence { Required, Default, Optional };

template <class T>
struct Field {
    std::string_view key;
    std::string_view alias;  // a second spelling; both present is a duplicate
    Presence presence = Presence::Default;
    bool array_required = false;  // must be given in the array form
    bool table_only = false;      // no position in the array form
    std::function<Result<void>(const ::toml::node&, T&, Path&)> read;

    // Marks an optional or defaulted field as required in the array form.
    Field in_array_required() const {
        Field f = *this;
        f.array_required = true;
        return f;
    }
    // Marks an optional or defaulted field as read from the table form only:
    // a field added to a record whose array form is fixed.
    Field only_in_table() const {
        Field f = *this;
        f.table_only = true;
        return f;
    }
    Field also(std::string_view other_spelling) const {
        Field f = *this;
        f.alias = other_spelling;
        return f;
    }
};

template <class T>
struct Record {
    std::string_view name;  // "ChunkMeta": errors say "struct ChunkMeta"
    std::vector<Field<T>> fields;
};

// Words of an enumeration, in declaration order.
template <class E>
struct Words {
    std::string_view name;
    std::vector<std::pair<std::string_view, E>> words;
};

// Hooks found by argument-dependent lookup, declared next to each type:
//   const qf::toml_in::Record<T>& toml_record(std::type_identity<T>);
//   const qf::toml_in::Words<E>& toml_words(std::type_identity<E>);
//   qf::toml_in::Result<T> toml_read(std::type_identity<T>, const ::toml::node&, qf::toml_in::Path&);
// The last one replaces the whole reading of a type with a hand-written one.

template <class T>
concept HasRecord = requires { toml_record(std::type_identity<T>{}); };
template <class T>
concept HasWords = requires { toml_words(std::type_identity<T>{}); };
template <class T>
concept HasCustomRead = requires(const ::toml::node& n, Path& p) {
    { toml_read(std::type_identity<T>{}, n, p) } -> std::same_as<Result<T>>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using inner = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
    using inner = T;
};
template <class T>
struct IsSortedMap : std::false_type {};
template <class V>
struct IsSortedMap<std::map<std::string, V>> : std::true_type {
    using inner = V;
};
template <class T>
struct IsHashMap : std::false_type {};
template <class V>
struct IsHashMap<std::unordered_map<std::string, V>> : std::true_type {
    using inner = V;
};
template <class T>
struct IsFileOrderMap : std::false_type {};
template <class V>
struct IsFileOrderMap<FileOrderMap<V>> : std::true_type {
    using inner = V;
};

// Scalars.
Result<std::string> read_string(const ::toml::node& node, Path& path);
Result<bool> read_bool(const ::toml::node& node, Path& path);
Result<double> read_float(const ::toml::node& node, Path& path);
Result<std::int64_t> read_integer(const ::toml::node& node, Path& path, std::int64_t min,
                                  std::int64_t max, std::string_view type_name);

// Enumeration word lookup for a node: gives the index into `words`.
Result<std::size_t> read_word(const ::toml::node& node, Path& path,
                              std::span<const std::string_view> words);

template <class T>
Result<T> read(const ::toml::node& node, Path& path);

namespace detail {

template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

Error missing_field(const ::toml::node& table, const Path& path, std::string_view key);
Error duplicate_field(const ::toml::node& at, const Path& path, std::string_view key);
Error invalid_length(const ::toml::node& at, const Path& path, std::size_t len,
                     std::string_view record, std::size_t fields);

template <class T>
Result<T> read_record(const ::toml::node& node, Path& path, const Record<T>& rec) {
    T out{};
    if (const auto* arr = node.as_array()) {
        std::vector<const Field<T>*> placed;
        for (const Field<T>& f : rec.fields)
            if (!f.table_only) placed.push_back(&f);
        const std::size_t n = placed.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Field<T>& f = *placed[i];
            if (i < arr->size()) {
                path.push_index(i);
                auto r = f.read(*arr->get(i), out, path);
                path.pop();
                if (!r) return std::unexpected(std::move(r.error()));
            } else if (f.presence == Presence::Required || f.array_required) {
                // The position of the first missing field that has no default.
                return std::unexpected(invalid_length(node, path, i, rec.name, n));
            }
        }
        return out;
    }
    const ::toml::table* table = node.as_table();
    static const ::toml::table kEmpty;
    if (!table) {
        if (node.is_date_time() || node.is_date() || node.is_time()) {
            table = &kEmpty;  // a date-time stands for a table without keys
        } else {
            return std::unexpected(
                invalid_type(node, path, std::string("struct ") + std::string(rec.name)));
        }
    }
    std::vector<bool> seen(rec.fields.size(), false);
    for (const auto& [key, value] : entries_in_file_order(*table)) {
        const std::string_view k = key->str();
        for (std::size_t i = 0; i < rec.fields.size(); ++i) {
            const Field<T>& f = rec.fields[i];
            if (k != f.key && (f.alias.empty() || k != f.alias)) continue;
            path.push_key(k);
            if (seen[i]) {
                Error e = duplicate_field(*value, path, f.key);
                path.pop();
                return std::unexpected(std::move(e));
            }
            seen[i] = true;
            auto r = f.read(*value, out, path);
            path.pop();
            if (!r) return std::unexpected(std::move(r.error()));
            break;
        }
    }
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
        if (!seen[i] && rec.fields[i].presence == Presence::Required)
            return std::unexpected(missing_field(node, path, rec.fields[i].key));
    }
    return out;
}

template <class V, class Insert>
Result<void> read_entries(const ::toml::node& node, Path& path, Insert insert) {
    const ::toml::table* table = node.as_table();
    if (!table) return std::unexpected(invalid_type(node, path, "a map"));
    for (const auto& [key, value] : entries_in_file_order(*table)) {
        path.push_key(key->str());
        auto r = read<V>(*value, path);
        path.pop();
        if (!r) return std::unexpected(std::move(r.error()));
        insert(std::string(key->str()), std::move(*r));
    }
    return {};
}

}  // namespace detail

// Reads one value of type T from a node.
template <class T>
Result<T> read(const ::toml::node& node, Path& path) {
    if constexpr (HasCustomRead<T>) {
        return toml_read(std::type_identity<T>{}, node, path);
    } else if constexpr (HasRecord<T>) {
        return detail::read_record<T>(node, path, toml_record(std::type_identity<T>{}));
    } else if constexpr (HasWords<T>) {
        const Words<T>& w = toml_words(std::type_identity<T>{});
        std::vector<std::string_view> names;
        names.reserve(w.words.size());
        for (const auto& [word, _] : w.words) names.push_back(word);
        auto idx = read_word(node, path, names);
        if (!idx) return std::unexpected(std::move(idx.error()));
        return w.words[*idx].second;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(node, path);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(node, path);
    } else if constexpr (std::is_floating_point_v<T>) {
        auto r = read_float(node, path);
        if (!r) return std::unexpected(std::move(r.error()));
        return static_cast<T>(*r);
    } else if constexpr (std::is_integral_v<T>) {
        constexpr std::int64_t lo =
            std::is_signed_v<T> ? static_cast<std::int64_t>(std::numeric_limits<T>::min()) : 0;
        constexpr std::int64_t hi =
            sizeof(T) >= 8 ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(std::numeric_limits<T>::max());
        auto r = read_integer(node, path, lo, hi, detail::int_name<T>());
        if (!r) return std::unexpected(std::move(r.error()));
        return static_cast<T>(*r);
    } else if constexpr (std::is_same_v<T, Value>) {
        return to_value(node);
    } else if constexpr (IsOptional<T>::value) {
        auto r = read<typename IsOptional<T>::inner>(node, path);
        if (!r) return std::unexpected(std::move(r.error()));
        return T(std::move(*r));
    } else if constexpr (IsVector<T>::value) {
        using E = typename IsVector<T>::inner;
        const ::toml::array* arr = node.as_array();
        if (!arr) return std::unexpected(invalid_type(node, path, "a sequence"));
        T out;
        out.reserve(arr->size());
        for (std::size_t i = 0; i < arr->size(); ++i) {
            path.push_index(i);
            auto r = read<E>(*arr->get(i), path);
            path.pop();
            if (!r) return std::unexpected(std::move(r.error()));
            out.push_back(std::move(*r));
        }
        return out;
    } else if constexpr (IsSortedMap<T>::value || IsHashMap<T>::value) {
        T out;
        auto r = detail::read_entries<typename T::mapped_type>(
            node, path, [&](std::string k, auto v) { out.emplace(std::move(k), std::move(v)); });
        if (!r) return std::unexpected(std::move(r.error()));
        return out;
    } else if constexpr (IsFileOrderMap<T>::value) {
        T out;
        auto r = detail::read_entries<typename IsFileOrderMap<T>::inner>(
            node, path,
            [&](std::string k, auto v) { out.entries.emplace_back(std::move(k), std::move(v)); });
        if (!r) return std::unexpected(std::move(r.error()));
        return out;
    } else {
        static_assert(sizeof(T) == 0, "no TOML reading for this type");
    }
}

// Field builders. `M` is the member's type; for `optional` it is
// std::optional<X> and X is read when the key is present.
template <class T, class M>
Field<T> member_field(std::string_view key, M T::*member, Presence presence) {
    Field<T> f;
    f.key = key;
    f.presence = presence;
    if constexpr (IsOptional<M>::value) {
        f.read = [member](const ::toml::node& n, T& out, Path& p) -> Result<void> {
            auto r = read<typename IsOptional<M>::inner>(n, p);
            if (!r) return std::unexpected(std::move(r.error()));
            out.*member = std::move(*r);
            return {};
        };
    } else {
        f.read = [member](const ::toml::node& n, T& out, Path& p) -> Result<void> {
            auto r = read<M>(n, p);
            if (!r) return std::unexpected(std::move(r.error()));
            out.*member = std::move(*r);
            return {};
        };
    }
    return f;
}

template <class T, class M>
Field<T> required(std::string_view key, M T::*member) {
    return member_field(key, member, Presence::Required);
}
// Absent: the value of the record's default member initialiser.
template <class T, class M>
Field<T> defaulted(std::string_view key, M T::*member) {
    return member_field(key, member, Presence::Default);
}
template <class T, class M>
Field<T> optional(std::string_view key, std::optional<M> T::*member) {
    return member_field(key, member, Presence::Optional);
}
// A field with a reading of its own.
template <class T>
Field<T> custom(std::string_view key, Presence presence,
                std::function<Result<void>(const ::toml::node&, T&, Path&)> fn) {
    Field<T> f;
    f.key = key;
    f.presence = presence;
    f.read = std::move(fn);
    return f;
}

// Parses a whole document (a leading UTF-8 byte order mark is skipped).
Result<::toml::table> parse_document(std::string_view text);

template <class T>
Result<T> parse(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    Path path;
    return read<T>(*doc, path);
}

template <class T>
Result<T> read_node(const ::toml::node& node) {
    Path path;
    return read<T>(node, path);
}

}  // namespace qf::toml_in
