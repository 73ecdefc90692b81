/*
 * Turns the TOML description of a module into a ModuleConfig and rejects one that breaks the rules
 * for ids, paths, operations and shortcuts. The tables in the first half tie TOML keys and words
 * to struct fields and enum values, and the same word tables serve in reverse to print enum values
 * in messages. Control runs from from_file to from_str, which parses through those tables and then
 * calls validate, which hands the operation list to validate_operations. The first broken rule
 * ends the run and comes back as a ConfigError. A ModuleConfig filled in by hand has passed none
 * of these checks until validate is called on it.
 */
#include "qf/config/module.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "qf/common/text.hpp"
#include "qf/config/game.hpp"
#include "qf/config/regex.hpp"
#include "read_text.hpp"

namespace qf::config::module {

namespace tr = qf::toml_in;

// ---------------------------------------------------------------------------
// Reading hooks

const tr::Words<ModuleType>& toml_words(std::type_identity<ModuleType>) {
    // The function-local static is built once, on the first call, and later calls return the same
    // object, so references and views into the table stay usable afterwards. The unused
    // type_identity parameter carries only a type: it lets one function name serve several enums,
    // with overload resolution picking the table.
    static const tr::Words<ModuleType> w{"ModuleType",
                                         {{"basegame", ModuleType::Basegame},
                                          {"localization", ModuleType::Localization},
                                          {"voiceover", ModuleType::Voiceover},
                                          {"patch", ModuleType::Patch},
                                          {"proton", ModuleType::Proton},
                                          {"prefix", ModuleType::Prefix},
                                          {"mod", ModuleType::Mod},
                                          {"fix", ModuleType::Fix}}};
    return w;
}

const tr::Words<Platform>& toml_words(std::type_identity<Platform>) {
    static const tr::Words<Platform> w{
        "Platform",
        {{"any", Platform::Any}, {"linux", Platform::Linux}, {"windows", Platform::Windows}}};
    return w;
}

// A new OperationKind needs a row here as well as a case in the switch of validate_operations.
// Without the row, word() would give an empty view for it and messages would lose the kind.
const tr::Words<OperationKind>& toml_words(std::type_identity<OperationKind>) {
    static const tr::Words<OperationKind> w{"OperationKind",
                                            {{"copy", OperationKind::Copy},
                                             {"remove", OperationKind::Remove},
                                             {"replace", OperationKind::Replace},
                                             {"extract", OperationKind::Extract},
                                             {"rename", OperationKind::Rename}}};
    return w;
}

// The root decides how validate_operations judges a target: for Install the installer's own folder
// is off limits, while for Prefix that test is skipped and messages speak of the prefix's drive C.
const tr::Words<OperationRoot>& toml_words(std::type_identity<OperationRoot>) {
    static const tr::Words<OperationRoot> w{
        "OperationRoot", {{"install", OperationRoot::Install}, {"prefix", OperationRoot::Prefix}}};
    return w;
}

namespace {
// Reads the table backwards with a linear scan, which is enough for a handful of rows. If two
// words named the same value, the first row would win. A value without a row yields an empty view,
// not an error.
template <class E>
std::string_view word_of(E value) {
    for (const auto& [w, v] : toml_words(std::type_identity<E>{}).words)
        if (v == value) return w;
    return {};
}
}  // namespace

// These overloads give callers outside this unit the lookup without exposing the template, which
// sits in an unnamed namespace.
std::string_view word(ModuleType type) { return word_of(type); }
std::string_view word(OperationKind kind) { return word_of(kind); }
std::string_view word(OperationRoot root) { return word_of(root); }

// Each row pairs a TOML key with a pointer to the member that receives it, so a renamed key
// changes the file format while a renamed member does not. Emptiness is a separate matter:
// validate refuses a blank name or version later on.
const tr::Record<ModuleSection>& toml_record(std::type_identity<ModuleSection>) {
    using S = ModuleSection;
    static const tr::Record<S> r{"ModuleSection",
                                 {tr::required("id", &S::id),
                                  tr::required("name", &S::name),
                                  tr::required("type", &S::type),
                                  tr::required("version", &S::version),
                                  tr::defaulted("author", &S::author),
                                  tr::defaulted("created", &S::created),
                                  tr::defaulted("order", &S::order),
                                  tr::defaulted("needs_steam_closed", &S::needs_steam_closed)}};
    return r;
}

// The member is called requires_ because requires is a C++ keyword; the TOML key keeps the plain
// word.
const tr::Record<CompatSection>& toml_record(std::type_identity<CompatSection>) {
    using S = CompatSection;
    static const tr::Record<S> r{"CompatSection",
                                 {tr::defaulted("target_game", &S::target_game),
                                  tr::defaulted("target_version", &S::target_version),
                                  tr::defaulted("requires", &S::requires_),
                                  tr::defaulted("conflicts_with", &S::conflicts_with),
                                  tr::defaulted("platform", &S::platform)}};
    return r;
}

const tr::Record<DisplaySection>& toml_record(std::type_identity<DisplaySection>) {
    using S = DisplaySection;
    static const tr::Record<S> r{"DisplaySection",
                                 {tr::defaulted("description_ru", &S::description_ru),
                                  tr::defaulted("description_en", &S::description_en),
                                  tr::defaulted("name_en", &S::name_en),
                                  tr::defaulted("after_install_ru", &S::after_install_ru),
                                  tr::defaulted("after_install_en", &S::after_install_en),
                                  tr::defaulted("language", &S::language),
                                  tr::defaulted("group", &S::group),
                                  tr::defaulted("group_optional", &S::group_optional),
                                  tr::defaulted("selected_by_default", &S::selected_by_default),
                                  tr::defaulted("recommended", &S::recommended)}};
    return r;
}

const tr::Record<ModuleLaunchSection>& toml_record(std::type_identity<ModuleLaunchSection>) {
    using S = ModuleLaunchSection;
    static const tr::Record<S> r{"ModuleLaunchSection",
                                 {tr::defaulted("launch_options", &S::launch_options),
                                  tr::defaulted("launch_options_append", &S::launch_options_append),
                                  tr::defaulted("steam_input", &S::steam_input)}};
    return r;
}

const tr::Record<ContentSection>& toml_record(std::type_identity<ContentSection>) {
    using S = ContentSection;
    static const tr::Record<S> r{"ContentSection",
                                 {tr::defaulted("manifest", &S::manifest),
                                  tr::defaulted("reg_files", &S::reg_files),
                                  tr::defaulted("edits", &S::edits)}};
    return r;
}

// Members registered with optional are tested for presence before use in validate, so a key that
// was left out can be told apart from one given as an empty string. A blank prefix is an error,
// for instance, while an absent one is fine.
const tr::Record<ShortcutSection>& toml_record(std::type_identity<ShortcutSection>) {
    using S = ShortcutSection;
    static const tr::Record<S> r{"ShortcutSection",
                                 {tr::defaulted("name", &S::name),
                                  tr::defaulted("exe", &S::exe),
                                  tr::optional("runtime", &S::runtime).also("proton"),
                                  tr::optional("shared_prefix_owner", &S::shared_prefix_owner),
                                  tr::optional("prefix", &S::prefix),
                                  tr::optional("icon", &S::icon),
                                  tr::optional("launch_options", &S::launch_options),
                                  tr::defaulted("merge", &S::merge),
                                  tr::optional("start_dir", &S::start_dir)}};
    return r;
}

// Only type and target are marked required, because the need for the other keys depends on the
// kind of operation. A source matters to copy, extract and rename, and find matters to replace;
// validate_operations enforces that per kind.
const tr::Record<Operation>& toml_record(std::type_identity<Operation>) {
    using S = Operation;
    static const tr::Record<S> r{"Operation",
                                 {tr::defaulted("id", &S::id),
                                  tr::required("type", &S::type),
                                  tr::defaulted("where", &S::where),
                                  tr::required("target", &S::target),
                                  tr::defaulted("source", &S::source),
                                  tr::defaulted("find", &S::find),
                                  tr::defaulted("replace", &S::replace),
                                  tr::defaulted("regex", &S::regex),
                                  tr::defaulted("backup", &S::backup),
                                  tr::defaulted("required", &S::required)}};
    return r;
}

// The top-level table. Its members are the sections described by the records above, so a new
// section needs its own toml_record overload and a row here.
const tr::Record<ModuleConfig>& toml_record(std::type_identity<ModuleConfig>) {
    using S = ModuleConfig;
    static const tr::Record<S> r{"ModuleConfig",
                                 {tr::required("schema_version", &S::schema_version),
                                  tr::required("module", &S::module),
                                  tr::defaulted("compat", &S::compat),
                                  tr::defaulted("content", &S::content),
                                  tr::defaulted("display", &S::display),
                                  tr::defaulted("launch", &S::launch),
                                  tr::optional("shortcut", &S::shortcut),
                                  tr::defaulted("operations", &S::operations)}};
    return r;
}

// ---------------------------------------------------------------------------
// Small helpers on a loaded record

namespace {

// Text made only of whitespace counts as blank, so a name of three spaces is refused just like an
// empty one.
bool blank(std::string_view s) { return qf::text::trim(s).empty(); }

// Compares against ASCII ranges directly, so the result does not depend on the locale and
// non-ASCII bytes are refused.
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// YYYY-MM-DD by form only; the values are not range-checked.
bool is_date_form(std::string_view s) {
    const auto parts = qf::text::split(s, '-');
    if (parts.size() != 3) return false;
    // The expected lengths of year, month and day, matched by position. For 2024-1-05 the second
    // part has one character against a width of 2, so the form is refused; 2024-99-99 passes.
    constexpr std::size_t widths[] = {4, 2, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        if (parts[i].size() != widths[i]) return false;
        for (const char c : parts[i])
            if (c < '0' || c > '9') return false;
    }
    return true;
}

// A target or source of an operation: relative, forward slashes, no "..".
bool bad_operation_path(std::string_view p) {
    // An empty path is not judged here, since source may rightly be left out, for example by a
    // remove. Callers that need a value test for blank themselves.
    if (p.empty()) return false;
    // The two dots are searched for as plain text, not as a whole path component, so a name such
    // as a..b is refused too.
    return p.front() == '/' || p.find("..") != std::string_view::npos ||
           p.find('\\') != std::string_view::npos;
}

// What an operation path names once "." and empty parts are dropped: the
// root itself (nullopt), or its first component.
std::optional<std::string_view> first_part(std::string_view p) {
    // For ./bin//x the parts . and the empty one are skipped and the result is bin. For . or ./
    // nothing is left, which is how the caller recognises the root itself.
    for (std::string_view part : qf::text::split(p, '/'))
        if (!part.empty() && part != ".") return part;
    return std::nullopt;
}

// A path inside the module folder: relative and without "..".
bool bad_module_path(std::string_view p) {
    // As with operation paths, empty passes and the caller decides whether a value is needed.
    // Unlike there, a backslash is not refused.
    if (p.empty()) return false;
    return p.front() == '/' || p.find("..") != std::string_view::npos;
}

std::string q(std::string_view s) { return qf::text::debug_quote(s); }

// std::unexpected converts to a std::expected of whatever value type the caller returns, so one
// helper can end different functions with a plain return.
std::unexpected<ConfigError> invalid(std::string message) {
    return std::unexpected(ConfigError::validation(std::move(message)));
}

}  // namespace

bool is_valid_module_id(std::string_view id) {
    if (id.empty()) return false;
    for (std::string_view seg : qf::text::split(id, '.')) {
        if (seg.empty() || !is_lower_alnum(seg.front())) return false;
        // The substr(1) call is safe because empty segments were turned away just above.
        for (const char c : seg.substr(1))
            if (!is_lower_alnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

// The label used in error messages. An operation without a usable id is named by kind and target,
// for instance remove:bin/old.dll, so the author can still find it.
std::string Operation::name() const {
    if (!blank(id)) return id;
    return fmt::format("{}:{}", word(type), target);
}

// Splits at the first dot only: a.b.c gives a here and b.c from local_id. Without a dot this is
// empty and local_id is the whole id; validate refuses such an id. Both return views into
// module.id, so they must not outlive this object or a change to the id.
std::string_view ModuleConfig::game_id() const {
    const std::string_view id = module.id;
    const auto dot = id.find('.');
    return dot == std::string_view::npos ? std::string_view{} : id.substr(0, dot);
}

std::string_view ModuleConfig::local_id() const {
    const std::string_view id = module.id;
    const auto dot = id.find('.');
    return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

// ---------------------------------------------------------------------------
// Loading and validation

std::expected<ModuleConfig, ConfigError> ModuleConfig::from_file(const std::filesystem::path& path) {
    // A read failure is passed on with its own error, before any parsing is tried.
    auto text = detail::read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    return from_str(*text);
}

std::expected<ModuleConfig, ConfigError> ModuleConfig::from_str(std::string_view text) {
    auto read = tr::parse<ModuleConfig>(text);
    // The parser's error is wrapped as a ConfigError, so callers handle one error type whether
    // reading, parsing or validation failed.
    if (!read) return std::unexpected(ConfigError::toml(std::move(read.error())));
    // Validation comes last because it relies on the fields already being filled in. Only a config
    // that passes is moved out to the caller.
    if (auto ok = read->validate(); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(*read);
}

// Checks the operations in list order and stops at the first fault. For each one the path form is
// tested first, then the needs of its kind, then where the paths lead. It works on the text alone
// and touches no files.
std::expected<void, ConfigError> ModuleConfig::validate_operations() const {
    for (const Operation& op : operations) {
        const std::string label = op.name();
        auto bad_path = [&](std::string_view field, std::string_view value) {
            return invalid(fmt::format(
                "operation {}: {} {} must be a relative path inside the module or the target root, "
                "with forward slashes and no '..'",
                label, field, q(value)));
        };
        // The form is checked before first_part is used further down, so that step can rely on
        // relative paths with forward slashes and no parent references.
        if (bad_operation_path(op.target)) return bad_path("target", op.target);
        if (bad_operation_path(op.source)) return bad_path("source", op.source);
        switch (op.type) {
            case OperationKind::Copy:
            case OperationKind::Extract:
            case OperationKind::Rename:
                if (blank(op.source))
                    return invalid(fmt::format("operation {}: {} needs a source", label, word(op.type)));
                break;
            case OperationKind::Replace:
                // Tests for empty and not for blank, because whitespace can be a legitimate text
                // to search for.
                if (op.find.empty())
                    return invalid(fmt::format("operation {}: replace needs something to find", label));
                if (op.regex) {
                    // The pattern is checked only when regex is set; otherwise find is not held to
                    // regex syntax. Checking at load time reports a bad pattern before any
                    // operation is run.
                    if (auto re = check_regex(op.find); !re)
                        return invalid(fmt::format("operation {}: {} is not a valid regex: {}", label,
                                                   q(op.find), re.error()));
                }
                break;
            case OperationKind::Remove: break;
        }
        // An empty target got through bad_operation_path, and first_part would then read it as the
        // root, which a copy or extract is allowed to name. This test makes the author write .
        // when the root is really meant.
        if (blank(op.target)) return invalid(fmt::format("operation {}: target must not be empty", label));
        // An operation acts on a path inside its root, never on the root
        // itself (a remove of "." would empty the game folder, the user's
        // files among it), and never on the installer's own folder. A copy
        // or an extract may write into the root: their target is the folder
        // that receives the files.
        auto own_folder = [&](std::string_view field, std::string_view value, bool install_root,
                              bool root_receives = false) -> std::optional<std::unexpected<ConfigError>> {
            // An empty optional means the path is acceptable; otherwise it holds the error to
            // return. Only the first component is compared with kInstallerFolder, so ./ in front
            // of that folder does not hide it, while the same name deeper in the path is allowed.
            const auto first = first_part(value);
            if (!first && root_receives) return std::nullopt;
            if (!first)
                return invalid(fmt::format("operation {}: {} {} names the {} itself, not a path inside it", label,
                                           field, q(value), install_root ? "install folder" : "prefix's drive C"));
            if (install_root && *first == kInstallerFolder)
                return invalid(fmt::format("operation {}: {} {} lies in the installer's own folder {}", label, field,
                                           q(value), kInstallerFolder));
            return std::nullopt;
        };
        const bool receives = op.type == OperationKind::Copy || op.type == OperationKind::Extract;
        // For a copy with target . receives is true and the path is accepted, while a remove,
        // replace or rename with the same target is refused.
        if (auto bad = own_folder("target", op.target, op.where == OperationRoot::Install, receives)) return *bad;
        // A rename's source lies in the operation's root; a copy's or an
        // extract's in the game folder.
        if (op.type == OperationKind::Rename)
            if (auto bad = own_folder("source", op.source, op.where == OperationRoot::Install)) return *bad;
        // The install root is passed as true even when where is Prefix, because these sources come
        // from the game folder. The last argument keeps its default, so a source of . is refused
        // although the same target would be fine.
        if (op.type == OperationKind::Copy || op.type == OperationKind::Extract)
            if (auto bad = own_folder("source", op.source, true)) return *bad;
    }
    return {};
}

// Cheap checks on the module's own fields run first, then lists, operations and content paths, and
// the shortcut last. Only the first fault is reported, so a file with several needs several rounds
// to correct.
std::expected<void, ConfigError> ModuleConfig::validate() const {
    const std::string id = q(module.id);
    // Tested before the rest, so a file in another schema is reported as such and not through some
    // rule it breaks by accident.
    if (schema_version != 1)
        return invalid(fmt::format(
            "module.toml schema_version {} not supported (this installer accepts 1)", schema_version));
    if (!is_valid_module_id(module.id))
        return invalid(fmt::format(
            "module.id {} is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
            "separated by '.')",
            id));
    if (module.id.find('.') == std::string::npos)
        return invalid(fmt::format("module.id {} must be in <game_id>.<module_id> form (missing '.')", id));
    if (blank(module.name)) return invalid("module.name must not be empty");
    if (blank(module.version)) return invalid("module.version must not be empty");
    // created may be left out, so only a non-empty value has to look like a date.
    if (!module.created.empty() && !is_date_form(module.created))
        return invalid(
            fmt::format("module.created {} is not an ISO 8601 date (YYYY-MM-DD)", q(module.created)));
    for (const std::string& e : compat.requires_)
        if (!is_valid_module_id(e))
            return invalid(fmt::format("compat.requires entry {} is not a valid module ID", q(e)));
    for (const std::string& e : compat.conflicts_with)
        if (!is_valid_module_id(e))
            return invalid(fmt::format("compat.conflicts_with entry {} is not a valid module ID", q(e)));
    // Exact comparison is enough, since ids are lowercase by rule and both sides have already
    // passed is_valid_module_id.
    const auto holds_own = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), module.id) != list.end();
    };
    if (holds_own(compat.requires_)) return invalid(fmt::format("module {} cannot require itself", id));
    if (holds_own(compat.conflicts_with))
        return invalid(fmt::format("module {} cannot conflict with itself", id));
    // The message says that merge puts files into the game root, so a base game module using it
    // must belong to a choice group through display.group; otherwise two builds would overwrite
    // each other. Testing shortcut first keeps the later shortcut->merge from reading an empty
    // optional.
    if (shortcut && module.type == ModuleType::Basegame && shortcut->merge && blank(display.group))
        return invalid(fmt::format(
            "module {}: shortcut.merge кладёт файлы в корень игры, поэтому модуль обязан стоять в "
            "группе выбора — добавь [display].group, иначе две сборки перепишут друг друга",
            id));
    if (auto ops = validate_operations(); !ops) return ops;
    for (const std::string& e : content.reg_files)
        if (bad_module_path(e))
            return invalid(fmt::format(
                "content.reg_files entry {} must be a relative path inside the module folder (no '..' "
                "or leading '/')",
                q(e)));
    // An empty manifest is accepted here, as the key may be left out.
    if (bad_module_path(content.manifest))
        return invalid(fmt::format("content.manifest {} must be relative inside the module folder",
                                   q(content.manifest)));
    // From here on the rules concern the shortcut alone. A check that must also hold for modules
    // without one has to go above this line.
    if (!shortcut) return {};
    const ShortcutSection& sc = *shortcut;
    if (blank(sc.name))
        return invalid(fmt::format("module {} shortcut.name must not be empty when [shortcut] is present", id));
    // Needed alongside the path check that follows, because bad_module_path lets an empty string
    // through.
    if (blank(sc.exe))
        return invalid(fmt::format("module {} shortcut.exe must not be empty when [shortcut] is present", id));
    if (bad_module_path(sc.exe))
        return invalid(fmt::format(
            "module {} shortcut.exe {} must be a relative path inside the module folder (no '..' or "
            "leading '/')",
            id, q(sc.exe)));
    if (!game::fits_shortcut_program(sc.exe))
        return invalid(fmt::format(
            "module {} shortcut.exe {} holds a double quote or a control character, which a Steam shortcut "
            "cannot hold",
            id, q(sc.exe)));
    if (!game::fits_shortcut_name(sc.name))
        return invalid(fmt::format("module {} shortcut.name {} holds a NUL character, which a Steam shortcut cannot hold",
                                   id, q(sc.name)));
    // Checks only the form of the id and that it is not the module's own; whether a module with
    // that id exists is not looked up here.
    if (sc.shared_prefix_owner) {
        if (!is_valid_module_id(*sc.shared_prefix_owner))
            return invalid(fmt::format("module {} shortcut.shared_prefix_owner {} is not a valid module ID",
                                       id, q(*sc.shared_prefix_owner)));
        if (*sc.shared_prefix_owner == module.id)
            return invalid(
                fmt::format("module {} shortcut.shared_prefix_owner cannot reference itself", id));
    }
    // An absent prefix is valid and means sharing the game's prefix, as the message explains. A
    // blank one is refused so that it cannot be mistaken for that choice.
    if (sc.prefix && blank(*sc.prefix))
        return invalid(fmt::format(
            "module {} shortcut.prefix must not be empty when given{}(leave it out to share the game's "
            "prefix)",
            id, std::string(26, ' ')));
    if (sc.icon && bad_module_path(*sc.icon))
        return invalid(fmt::format(
            "module {} shortcut.icon {} must be a relative path inside the module folder (no '..' or "
            "leading '/')",
            id, q(*sc.icon)));
    return {};
}

}  // namespace qf::config::module
