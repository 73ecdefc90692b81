/*
 * Turns the plan, install and error results into TOML text. Each to_toml() starts a document with
 * the schema version, lets a fill function write one named table into it, and hands both to
 * finish(), which renders the document or passes on the first error. Counts go through set_u64 and
 * free text through set_text, so values TOML cannot hold are refused or repaired before rendering.
 * The error code names are kept in one table, read in both directions.
 */
#include "qf/core/output.hpp"

#include <array>
#include <limits>

#include "qf/common/text.hpp"
#include "qf/common/toml_write.hpp"

namespace qf::core {
namespace {

namespace tw = qf::toml_out;

// Indexed by the numeric value of ErrorCode, so the order here must follow the enum. A missing
// name at the end would still compile and leave an empty string.
constexpr std::array<std::string_view, kErrorCodeCount> kNames = {
    "MODULE_CONFLICT", "MODULE_NOT_FOUND", "RESOLVER_FAILURE", "DISK_SPACE_INSUFFICIENT",
    "PACK_CORRUPT",    "STEAM_RUNNING",    "PROTON_UNAVAILABLE", "IO_ERROR",
    "PLUGIN_FAILED",   "INVALID_FLAGS",    "INSTALLER_BUSY",   "INTERNAL_ERROR",
};

using Done = std::expected<void, OutputError>;

// TOML integers are signed 64-bit; a larger count is refused, not clamped.
Done set_u64(tw::Table& t, std::string_view key, std::uint64_t value) {
    // The largest value accepted is 9223372036854775807; one more is refused, since the cast below
    // would turn it negative.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(OutputError{"out-of-range value for u64 type"});
    t.set(key, static_cast<std::int64_t>(value));
    return {};
}

// An absent value leaves the key out of the table, so a reader can tell it from a written 0.
Done set_opt_u64(tw::Table& t, std::string_view key, const std::optional<std::uint64_t>& value) {
    if (!value) return {};
    return set_u64(t, key, *value);
}

// Texts held in std::string may carry stray bytes; the document stays UTF-8.
void set_text(tw::Table& t, std::string_view key, std::string_view value) {
    t.set(key, qf::text::from_utf8_lossy(value));
}

tw::Table header(std::uint32_t schema_version) {
    tw::Table doc;
    doc.set("schema_version", static_cast<std::int64_t>(schema_version));
    return doc;
}

// A failed fill may leave the document half written; it is dropped here and the error alone is
// returned.
DocumentText finish(const tw::Table& doc, const Done& filled) {
    if (!filled) return std::unexpected(filled.error());
    return tw::render(doc);
}

Done fill_plan(tw::Table& body, const PlanBody& plan) {
    const std::string& dir = plan.installdir.native();
    // A path is refused where other text is repaired: with bytes replaced it would name a
    // different folder.
    if (!qf::text::is_utf8(dir)) return std::unexpected(OutputError{"path contains invalid UTF-8 characters"});
    body.set("installdir", dir);
    if (auto r = set_u64(body, "total_size_compressed", plan.total_size_compressed); !r) return r;
    if (auto r = set_u64(body, "total_size_installed", plan.total_size_installed); !r) return r;
    // With no modules the loop below never pushes a row, so the key would be missing; this writes
    // it as an empty array. Shortcuts get no such line, and their key is absent when there are
    // none.
    if (plan.modules.empty()) body.set("modules", tw::array_of({}));
    for (const auto& m : plan.modules) {
        tw::Table& row = body.push("modules");
        set_text(row, "id", m.id);
        set_text(row, "type", m.type);
        row.set("selected", m.selected);
        row.set("required", m.required);
        if (auto r = set_u64(row, "size_compressed", m.size_compressed); !r) return r;
        if (auto r = set_u64(row, "size_installed", m.size_installed); !r) return r;
        // Any refused count ends the fill at once, leaving the rows after it unwritten.
        if (auto r = set_opt_u64(row, "shortcut_appid_predicted", m.shortcut_appid_predicted); !r) return r;
    }
    for (const auto& s : plan.shortcuts) {
        tw::Table& row = body.push("shortcuts");
        set_text(row, "name", s.name);
        set_text(row, "exe", s.exe);
        if (auto r = set_opt_u64(row, "appid_predicted", s.appid_predicted); !r) return r;
    }
    return {};
}

// Follows the same pattern as fill_plan: modules are written even when empty, while warnings and
// shortcuts appear only when there are some.
Done fill_install(tw::Table& body, const InstallBody& install) {
    set_text(body, "status", install.status);
    if (auto r = set_u64(body, "duration_seconds", install.duration_seconds); !r) return r;
    if (!install.warnings.empty()) {
        std::vector<std::string> texts;
        // Warnings go in as one array and not through set_text, so each is repaired to UTF-8 here.
        for (const auto& w : install.warnings) texts.push_back(qf::text::from_utf8_lossy(w));
        body.set("warnings", texts, true);
    }
    if (install.modules.empty()) body.set("modules", tw::array_of({}));
    for (const auto& m : install.modules) {
        tw::Table& row = body.push("modules");
        set_text(row, "id", m.id);
        set_text(row, "status", m.status);
        if (auto r = set_opt_u64(row, "appid", m.appid); !r) return r;
        if (m.shared_prefix_owner) set_text(row, "shared_prefix_owner", *m.shared_prefix_owner);
    }
    for (const auto& s : install.shortcuts) {
        tw::Table& row = body.push("shortcuts");
        set_text(row, "name", s.name);
        set_text(row, "exe", s.exe);
        // Required here, unlike a module's appid above: a 0 is written as 0.
        if (auto r = set_u64(row, "appid", s.appid); !r) return r;
    }
    return {};
}

// Holds no counts or paths that could be refused, so it always succeeds; it returns Done to fit
// finish().
Done fill_error(tw::Table& body, const ErrorBody& error) {
    body.set("code", error_code_name(error.code));
    set_text(body, "message", error.message);
    for (const auto& c : error.conflicts) {
        tw::Table& row = body.push("conflicts");
        set_text(row, "module", c.module);
        set_text(row, "conflicts_with", c.conflicts_with);
    }
    return {};
}

}  // namespace

std::string_view error_code_name(ErrorCode code) {
    const auto i = static_cast<std::size_t>(code);
    // A value outside the enum, such as one cast from a stray integer, gets the internal error
    // name instead of reading past the table.
    return i < kNames.size() ? kNames[i] : std::string_view("INTERNAL_ERROR");
}

// The match is exact, case included; an unknown name gives nothing, not a fallback code as in
// error_code_name.
std::optional<ErrorCode> error_code_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<ErrorCode>(i);
    return std::nullopt;
}

DocumentText PlanOutput::to_toml() const {
    tw::Table doc = header(schema_version);
    // The fill runs while the arguments are evaluated, and finish() takes the document by
    // reference, so it sees the filled table.
    return finish(doc, fill_plan(doc.table("plan"), plan));
}

DocumentText InstallOutput::to_toml() const {
    tw::Table doc = header(schema_version);
    return finish(doc, fill_install(doc.table("install"), install));
}

DocumentText ErrorOutput::to_toml() const {
    tw::Table doc = header(schema_version);
    return finish(doc, fill_error(doc.table("error"), error));
}

}  // namespace qf::core
