// The wizard's steps: destination and folder browser, components and
// settings, ready step with its runtime row, Steam row and dependencies,
// the already-installed check, and the finish screen with its actions.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/config/game.hpp"
#include "qf/core/browse.hpp"
#include "qf/core/fix.hpp"
#include "qf/core/host.hpp"
#include "qf/core/preflight.hpp"
#include "qf/core/proton.hpp"
#include "qf/installer/content.hpp"
#include "qf/installer/driver/finish_fill.hpp"
#include "qf/installer/driver/wizard.hpp"
#include "qf/installer/gui/finish_focus.hpp"
#include "qf/installer/measure.hpp"
#include "qf/installer/summary.hpp"
#include "qf/library/db.hpp"
#include "qf/library/sidecar.hpp"

namespace qf::installer::driver {

namespace fs = std::filesystem;
namespace media = qf::core::media;
namespace browse = qf::core::browse;
using pages::ScreenKind;
using qf::installer::i18n::Catalog;

std::int32_t clamp32(std::size_t n, std::int32_t otherwise);

namespace {

constexpr std::uint64_t kFallbackNeeded = 7'400'000'000ULL;

std::string shown(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
    return out + "]";
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

const qf::source::module_discovery::DiscoveredModule* description(const summary::PackageSummary& pkg,
                                                                   std::string_view id) {
    for (const auto& m : pkg.discovered)
        if (m.id() == id) return &m;
    return nullptr;
}

// The game a fix mends, as the user knows it: the name its head gives the
// game it is made for, else the game's id.
std::string fix_game_name(const std::string& game_id) {
    if (auto meta = content::carried_meta())
        if (meta->run.game_id == game_id && !qf::text::trim(meta->run.game_name).empty()) return meta->run.game_name;
    return game_id;
}

// Why a fix finds no game to mend, in the window's language.
std::string fix_problem_words(const qf::core::fix::FixError& why, const Catalog& c) {
    using qf::core::fix::FixError;
    if (const auto* gone = why.get<FixError::FolderGone>())
        return i18n::fill(i18n::fill(c.get("ready.fix-folder-gone"), "{name}", fix_game_name(gone->game_id)), "{path}",
                          shown(gone->folder));
    if (const auto* lib = why.get<FixError::LibraryUnreadable>())
        return i18n::fill(c.get("ready.fix-library"), "{why}", lib->text);
    return i18n::fill(c.get("ready.fix-not-installed"), "{name}",
                      fix_game_name(why.get<FixError::NotInstalled>()->game_id));
}

// Why the package cannot be opened, in the window's language: the module
// folder that is missing and where it was looked for, else the open's own
// error.
std::string package_problem_words(const Options::PackageProblem& p, const Catalog& c) {
    std::error_code ec;
    const fs::path head = fs::absolute(p.head, ec).lexically_normal();
    if (p.missing_module.empty())
        return i18n::fill(i18n::fill(c.get("ready.pack-unreadable"), "{head}", shown(head)), "{why}", p.cause);
    std::string text = c.get("ready.pack-missing");
    text = i18n::fill(text, "{module}", p.missing_module);
    text = i18n::fill(text, "{folder}", shown(head.parent_path()));
    text = i18n::fill(text, "{sibling}", shown(fs::path(head).replace_extension()));
    return i18n::fill(text, "{head}", shown(head.filename()));
}

}  // namespace

std::string medium_size(std::uint64_t bytes, bool russian) { return asker::size_text(bytes, russian); }

AmountUnit amount_unit(std::uint64_t total, bool russian) {
    if (total >= 1'000'000'000ULL) return {1e9, 1, russian ? "ГБ" : "GB"};
    if (total >= 1'000'000ULL) return {1e6, 0, russian ? "МБ" : "MB"};
    return {1e3, 0, russian ? "КБ" : "KB"};
}

std::string amount_in(std::uint64_t bytes, const AmountUnit& unit) {
    const double n = static_cast<double>(bytes) / unit.divisor;
    return unit.decimals == 1 ? fmt::format("{:.1f}", n) : fmt::format("{:.0f}", n);
}

std::string progress_size(std::uint64_t done, std::uint64_t total, bool russian) {
    // A total under 500 bytes still reads as 1 KB, not as nothing.
    const AmountUnit unit = amount_unit(total, russian);
    const std::string whole = unit.divisor == 1e3 && total < 500 ? std::string("1") : amount_in(total, unit);
    return fmt::format("{} / {} {}", amount_in(std::min(done, total), unit), whole, unit.name);
}

std::string unusable_words(const media::Unusable& why, bool russian) {
    const auto c = Catalog::load(russian ? "ru" : "en");
    if (const auto* room = std::get_if<media::NoRoom>(&why)) {
        auto text = i18n::fill(c.get("unusable.no-room"), "{free}", medium_size(room->free, russian));
        return i18n::fill(std::move(text), "{needed}", medium_size(room->needed, russian));
    }
    return i18n::fill(c.get("unusable.not-writable"), "{why}", std::get<media::NotWritable>(why).why);
}

// --- destination -------------------------------------------------------------------

void Wizard::show_media() {
    const OnePick pick(*this);
    auto list = services_.candidates(w_.game_title(), room_needed());
    // Each medium's folder is asked what the install asks of it there (what
    // it holds is not asked again, what it replaces is), not a fresh
    // folder's room.
    // The disk check stood down (as the install's own check is) asks no
    // medium for room.
    const bool unchecked = std::getenv("QF_SKIP_DISK_PREFLIGHT") != nullptr;
    for (auto& m : list) {
        if (m.free == 0 || (m.unusable && !std::holds_alternative<media::NoRoom>(*m.unusable))) continue;
        const std::uint64_t room = room_needed(m.target);
        m.unusable = m.free < room && !unchecked ? std::optional<media::Unusable>(media::NoRoom{m.free, room})
                                                 : std::nullopt;
    }
    const bool ru = russian();
    const auto c = fixed_catalog();
    std::vector<gui::MediumView> rows;
    medium_prefixes_.clear();
    medium_why_.clear();
    medium_rows_.clear();
    medium_mounts_.clear();
    for (const auto& m : list) {
        gui::MediumView row;
        row.kind = c.get(m.removable ? "destination.removable" : "destination.internal");
        row.filesystem = m.fs_type;
        row.free_text = medium_size(m.free, ru);
        row.label = m.removable ? m.label : c.get("destination.internal-label");
        row.path = shown(m.target);
        row.problem = m.unusable ? unusable_words(*m.unusable, ru) : std::string();
        // What is left follows the measure of what is needed: an update's
        // changed files free the blocks of the files they replace.
        const std::uint64_t taken = room_taken(m.target);
        row.left_text = medium_size(m.free > taken ? m.free - taken : 0, ru);
        row.removable = m.removable;
        row.usable = m.usable();
        medium_rows_.push_back(row);
        rows.push_back(std::move(row));
        medium_prefixes_.push_back(shown(m.mount));
        medium_mounts_.push_back(m.mount);
        medium_why_.push_back(m.unusable);
    }
    w_.set_destination_caption(c.get("destination.caption"));
    w_.set_destination_title(c.get("destination.title"));
    w_.set_destination_installing_to(c.get("destination.installing-to"));
    w_.set_destination_checked(c.get("destination.checked"));
    w_.set_destination_best(c.get("destination.best"));
    w_.set_destination_free(c.get("destination.free"));
    w_.set_destination_remaining(c.get("destination.remaining"));
    w_.set_change_label(c.get("action.change"));
    const auto best = media::best(list);
    const auto configs = [] {
        std::vector<qf::config::module::ModuleConfig> out;
        if (auto pkg = summary::package())
            for (const auto& m : pkg->discovered) out.push_back(m.config);
        return out;
    }();
    if (summary::package() && qf::core::fix::is_fix(configs)) {
        // The reason is logged as the library tells it, and shown in the
        // window's language: which game the fix is for, that it is not
        // here, and what to do.
        auto fail = [&](const std::string& logged, std::string shown_text) {
            qf::log::warn(kLogTarget, "fix: {}", logged);
            w_.set_install_path("");
            w_.set_location_problem(std::move(shown_text));
        };
        if (auto target = qf::core::fix::target_of(configs)) {
            if (auto found = qf::core::fix::find_install(*target)) {
                qf::log::info(kLogTarget, "fix: install found at {}", shown(*found));
                w_.set_install_path(shown(*found));
                w_.set_location_problem("");
            } else {
                fail(found.error().to_string(), fix_problem_words(found.error(), c));
            }
        } else {
            fail("модули этой заплатки называют разные игры — чинить нечего", c.get("ready.fix-mixed"));
        }
    } else if (best) {
        w_.set_install_path(shown(list[*best].target));
    }
    qf::log::info(kLogTarget, "media: {} candidate(s)", list.size());
    w_.set_needed_size_text(medium_size(room_needed(fs::path(w_.install_path())), ru));
    w_.set_media(std::move(rows));
    w_.set_chosen_medium(best ? clamp32(*best, 0) : 0);
    w_.set_media_expanded(false);
    measure_choice();
}

void Wizard::ensure_destination() {
    if (!w_.media().empty() && !w_.install_path().empty()) return;
    const OnePick pick(*this);
    // A folder already settled (the earlier install found on disk) stays;
    // the media rows are filled around it.
    const std::string kept = w_.install_path();
    show_media();
    if (!kept.empty()) {
        w_.set_install_path(kept);
        remember_choice(kept);
        measure_choice();
    }
}

void Wizard::pick_medium(std::int32_t row) {
    w_.set_chosen_medium(row);
    const std::size_t at = row < 0 ? 0 : static_cast<std::size_t>(row);
    if (at < w_.media().size()) w_.set_install_path(w_.media()[at].path);
    measure_choice();
}

std::uint64_t Wizard::chosen_bytes() const {
    const auto pkg = summary::package();
    std::uint64_t total = 0;
    if (pkg)
        for (const auto& id : state_.components.active)
            if (auto it = pkg->sizes.find(id); it != pkg->sizes.end()) total = summary::saturating_add(total, it->second);
    return total != 0 ? total : summary::needed_bytes(kFallbackNeeded);
}

std::uint64_t Wizard::room_needed(const fs::path& folder) const {
    // The room the install's own check asks for, margin and all. The step's
    // "needs", every refusal for room and the question on Next say this one
    // figure; what is left afterwards counts only what is written.
    return qf::core::preflight::with_margin(picked_room(folder).wanted(), qf::core::preflight::kDefaultMargin);
}

measure::Room Wizard::picked_room(const fs::path& folder) const {
    if (pick_rooms_ && !folder.empty())
        if (auto it = pick_rooms_->find(folder); it != pick_rooms_->end()) return it->second;
    const auto room = folder_room(folder);
    if (pick_rooms_ && !folder.empty()) pick_rooms_->emplace(folder, room);
    return room;
}

std::uint64_t Wizard::room_taken(const fs::path& folder) const {
    const auto room = picked_room(folder);
    return room.needed > room.present ? room.needed - room.present : 0;
}

measure::Room Wizard::folder_room(const fs::path& folder) const {
    // An earlier install's files, or any other the folder holds, are asked
    // of the disk as the install itself asks them.
    const auto pkg = summary::package();
    if (pkg && !folder.empty() && !room_package_tried_) {
        room_package_tried_ = true;
        // The head the install opens: the command line's, else the window's.
        std::optional<fs::path> head = shared_->cli.pack;
        if (!head && shared_->package_path) head = fs::path(*shared_->package_path);
        if (head) {
            if (auto opened = qf::source::modular_run::ModularRun::open(*head))
                room_package_ = std::make_shared<const qf::source::modular_run::ModularRun>(std::move(*opened));
            else
                qf::log::warn(kLogTarget, "destination: cannot read the package {}: {}", shown(*head),
                              opened.error().to_string());
        }
    }
    if (!pkg || !room_package_ || folder.empty()) return measure::room(chosen_bytes(), folder);
    std::vector<qf::source::module_discovery::DiscoveredModule> active;
    for (const auto& m : pkg->discovered)
        if (contains(state_.components.active, m.id())) active.push_back(m);
    return services_.room(*room_package_, active, state_.installed, folder, shared_->cli.update);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Wizard::shortfall(const fs::path& folder) const {
    // The install's own check: nothing asked, nothing checked; else what is
    // asked must fit.
    if (std::getenv("QF_SKIP_DISK_PREFLIGHT") || folder.empty() || !summary::package()) return std::nullopt;
    const std::uint64_t required = room_needed(folder);
    if (required == 0) return std::nullopt;
    const auto free = services_.free_space(folder);
    if (!free || *free >= required) return std::nullopt;
    return std::pair{*free, required};
}

void Wizard::describe_holder(gui::MediumView& row, std::size_t at, const fs::path& folder) {
    if (at < medium_rows_.size()) {
        const auto& own = medium_rows_[at];
        row.kind = own.kind;
        row.label = own.label;
        row.filesystem = own.filesystem;
        row.removable = own.removable;
    }
    if (at >= medium_mounts_.size()) return;
    // A folder on a file system of its own below the row's medium (a small
    // tmpfs under the home) is not that medium: the row names the disk the
    // folder is on, not "Internal drive · ext4".
    const auto here = services_.medium_of(folder);
    const auto theirs = services_.medium_of(medium_mounts_[at]);
    if (!here || !theirs || here->mount_point == theirs->mount_point) return;
    const auto c = fixed_catalog();
    row.kind = c.get("destination.other");
    // Named as a removable medium is, by its mount folder's own name: the
    // heading says which disk it is, the path card says where.
    const fs::path name = here->mount_point.filename();
    row.label = i18n::fill(c.get("destination.other-label"), "{name}",
                           name.empty() ? shown(here->mount_point) : shown(name));
    row.filesystem = here->fs_type;
    row.removable = false;
}

void Wizard::measure_choice() {
    const OnePick pick(*this);
    const std::string folder = w_.install_path();
    const std::size_t at = w_.chosen_medium() < 0 ? 0 : static_cast<std::size_t>(w_.chosen_medium());
    if (qf::text::trim(folder).empty() || at >= w_.media().size()) return;
    // The folder's own file system (its nearest existing ancestor), not the
    // medium row it was matched to: a small disk mounted below a big one
    // once showed the big one's room.
    const auto free = services_.free_space(fs::path(folder));
    if (!free) return;
    const bool ru = russian();
    auto row = w_.media()[at];
    describe_holder(row, at, fs::path(folder));
    row.free_text = medium_size(*free, ru);
    const std::uint64_t taken = room_taken(fs::path(folder));
    row.left_text = medium_size(*free > taken ? *free - taken : 0, ru);
    const auto why = at < medium_why_.size() ? medium_why_[at] : std::optional<media::Unusable>();
    const bool unwritable = why && std::holds_alternative<media::NotWritable>(*why);
    if (auto lack = shortfall(fs::path(folder))) {
        row.problem = unusable_words(media::NoRoom{lack->first, lack->second}, ru);
        row.usable = false;
    } else if (!unwritable) {
        row.problem.clear();
        row.usable = true;
    }
    const std::string needs = medium_size(room_needed(fs::path(folder)), ru);
    qf::log::info(kLogTarget, "destination: {} free at {}, needs {}{}", row.free_text, folder, needs,
                  row.problem.empty() ? std::string() : " — " + row.problem);
    w_.set_needed_size_text(needs);
    w_.media().set(at, std::move(row));
}

bool Wizard::may_leave_step() {
    if (current_is(ScreenKind::Components) && summary::package() && state_.components.message) {
        // The page shows why; Next waits for a selection that can be installed.
        w_.set_components_problem(*state_.components.message);
        qf::log::info(kLogTarget, "components: next refused — {}", *state_.components.message);
        return false;
    }
    if (current_is(ScreenKind::Destination)) {
        const OnePick pick(*this);
        // No medium was usable, so none was chosen for the folder: the row
        // shown is the one Next goes on with, and is checked as any pick.
        const std::size_t at = w_.chosen_medium() < 0 ? 0 : static_cast<std::size_t>(w_.chosen_medium());
        if (qf::text::trim(w_.install_path()).empty() && at < w_.media().size())
            w_.set_install_path(w_.media()[at].path);
        if (qf::text::trim(w_.install_path()).empty()) {
            qf::log::info(kLogTarget, "destination: next refused, no folder is chosen");
            return false;
        }
        measure_choice();
        if (auto lack = shortfall(fs::path(w_.install_path()))) {
            const auto c = catalog();
            ask(modal::Question::no_room_before(c, medium_size(lack->first, c.russian()),
                                                medium_size(lack->second, c.russian()), w_.install_path()));
            w_.set_modal_cancel("danger");  // the back key stays, as "Stay here" does
            return false;
        }
    }
    return true;
}

void Wizard::remember_choice(const std::string& folder) {
    // Each row's prefix is its medium's mount point, matched on a whole
    // path component.
    std::optional<std::size_t> winner;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < medium_prefixes_.size() && i < w_.media().size(); ++i) {
        const std::string& prefix = medium_prefixes_[i];
        if (prefix.empty() || !folder.starts_with(prefix)) continue;
        const bool boundary = prefix.back() == '/' || folder.size() == prefix.size() || folder[prefix.size()] == '/';
        if (!boundary) continue;
        if (!winner || prefix.size() > longest) {
            winner = i;
            longest = prefix.size();
        }
    }
    if (!winner) return;
    auto row = w_.media()[*winner];
    row.path = folder;
    w_.media().set(*winner, std::move(row));
    if (*winner <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        w_.set_chosen_medium(static_cast<std::int32_t>(*winner));
}

// --- folder browser ------------------------------------------------------------------

namespace {

std::string refusal_words(const browse::Refusal& r, bool russian) {
    const auto c = Catalog::load(russian ? "ru" : "en");
    switch (r.kind) {
        case browse::Refusal::Kind::NoPermission: return c.get("refusal.no-permission");
        case browse::Refusal::Kind::ReadOnly: return c.get("refusal.read-only");
        default: return r.text;
    }
}

}  // namespace

void Wizard::show_folder(const fs::path& requested) {
    const fs::path start = qf::core::preflight::closest_existing_ancestor(requested);
    const auto c = catalog();
    const bool ru = russian();
    w_.set_browse_title(c.get("browse.title"));
    w_.set_browse_places(c.get("browse.places"));
    w_.set_browse_chosen(c.get("browse.chosen"));
    w_.set_browse_up(c.get("browse.up"));
    w_.set_browse_here(c.get("browse.here"));
    w_.set_browse_cancel(c.get("browse.cancel"));
    w_.set_browse_new_folder(c.get("browse.new-folder"));
    w_.set_new_folder_default("Games");
    const auto listing = browse::list(start, services_.probe_write);
    std::vector<gui::FolderRow> rows;
    folder_paths_.clear();
    for (const auto& e : listing.entries) {
        rows.push_back({e.name, e.refusal ? refusal_words(*e.refusal, ru) : std::string()});
        folder_paths_.push_back(e.path);
    }
    w_.set_browse_folders(fmt::format("{} · {}", c.get("browse.folders"), rows.size()));
    std::vector<gui::CrumbRow> crumbs;
    const fs::path& p = listing.path;
    crumb_paths_.clear();
    fs::path acc = p.root_path();
    if (!acc.empty()) {
        crumbs.push_back({shown(acc), shown(acc)});
        crumb_paths_.push_back(acc);
    }
    for (const auto& part : p.relative_path()) {
        if (part.empty() || part == "." || part == "..") continue;
        acc /= part;
        crumbs.push_back({shown(part), shown(acc)});
        crumb_paths_.push_back(acc);
    }
    browse_shown_ = p;
    browse_target_ = browse::destination(p, w_.game_title());
    w_.set_crumbs(std::move(crumbs));
    w_.set_browse_path(shown(p));
    w_.set_browse_parent(listing.parent ? shown(*listing.parent) : std::string());
    w_.set_folders(std::move(rows));
    // The heading in the window's language; the system's own words (often
    // English whatever the language) are the detail under it.
    w_.set_browse_error(listing.error ? c.get("browse.error") : std::string());
    w_.set_browse_error_detail(listing.error.value_or(""));
    w_.set_browse_destination(shown(browse_target_));
    const auto probe = services_.probe_write(p);
    w_.set_browse_refusal(probe ? std::string() : refusal_words(probe.error(), ru));
}

void Wizard::show_places() {
    const std::uint64_t needed = summary::needed_bytes(kFallbackNeeded);
    const auto list = services_.candidates(w_.game_title(), needed);
    const auto c = catalog();
    const bool ru = c.russian();
    std::vector<gui::PlaceRow> places;
    place_paths_.clear();
    for (const auto& m : list) {
        if (auto left = unfinished(m.target)) {
            places.push_back({i18n::fill(c.get("browse.unfinished-detail"), "{written}", medium_size(left->first, ru)),
                              c.get("browse.unfinished"), shown(m.target)});
            place_paths_.push_back(m.target);
        }
    }
    for (const auto& m : list) {
        const fs::path parent = m.target.has_parent_path() ? m.target.parent_path() : m.target;
        places.push_back({medium_size(m.free, ru), m.removable ? m.label : c.get("destination.internal-label"),
                          shown(parent)});
        place_paths_.push_back(parent);
    }
    w_.set_places(std::move(places));
}

void Wizard::browse_for_folder() {
    fs::path start = qf::core::host::Host::default_installdir();
    const std::size_t at = w_.chosen_medium() < 0 ? 0 : static_cast<std::size_t>(w_.chosen_medium());
    if (at < w_.media().size()) {
        const fs::path path(w_.media()[at].path);
        if (path.has_parent_path() && path.parent_path() != path) start = path.parent_path();
    }
    show_places();
    show_folder(start);
    w_.set_browser_open(true);
    w_.set_focus_index(0);
}

void Wizard::browse_make_folder(const std::string& typed) {
    std::string name(qf::text::trim(typed));
    std::replace(name.begin(), name.end(), '\\', '/');
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    name = std::string(qf::text::trim(name));
    if (name.empty() || name == "." || name == "..") {
        qf::log::warn(kLogTarget, "browse: unusable folder name: \"{}\"", typed);
        return;
    }
    const fs::path folder = browse_shown_ / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        qf::log::warn(kLogTarget, "browse: could not create {}: {}", shown(folder), ec.message());
        // The heading over the list says why, in the window's language (a
        // read-only folder once showed nothing a user saw: the system's
        // text lay under the folder rows).
        const auto c = catalog();
        const bool ru = c.russian();
        std::string heading = c.get("browse.make-failed");
        if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
            heading += ": " + refusal_words(browse::Refusal::no_permission(), ru);
        else if (ec == std::errc::read_only_file_system)
            heading += ": " + refusal_words(browse::Refusal::read_only(), ru);
        w_.set_browse_error(heading);
        w_.set_browse_error_detail(ec.message());
        return;
    }
    qf::log::info(kLogTarget, "browse: created {}", shown(folder));
    show_folder(folder);
}

void Wizard::focus_first_folder() {
    if (!w_.browser_open() || w_.mouse_mode()) return;
    // After the places come the folder rows, then cancel, up and choose: an
    // empty folder has no first row, and the slot after the places would be
    // cancel; choosing is what is left to do there.
    const std::size_t places = w_.places().size();
    const std::size_t first = w_.folders().empty() ? places + 2 : places;
    w_.set_focus_index(static_cast<std::int32_t>(std::min<std::size_t>(first, std::numeric_limits<std::int32_t>::max())));
}

void Wizard::browse_choose() {
    // The install folder keeps the real bytes of the chosen folder; the
    // display strings are only shown.
    w_.set_install_path(browse_target_.native());
    remember_choice(w_.install_path());
    measure_choice();
    qf::log::info(kLogTarget, "destination: {}", w_.install_path());
    w_.set_browser_open(false);
    w_.set_focus_index(0);
}

// --- components and settings -------------------------------------------------------

void Wizard::show_components() {
    // Sizes here, as on every screen, are the window's size text (decimal,
    // units in the interface language); the command line's binary English
    // text once read "10.0 KB" in the Russian interface.
    const auto& model = state_.components;
    const auto c = fixed_catalog();
    std::vector<gui::ChoiceRow> rows;
    bool any_locked = false;
    for (const auto& g : model.groups) {
        if (g.optional) {
            gui::ChoiceRow head;
            head.id = g.key;
            head.title = g.title;
            head.group = g.title;
            head.mode = "any";
            head.new_group = true;
            head.ticked = g.enabled;
            rows.push_back(std::move(head));
            if (!g.enabled) continue;
        }
        for (std::size_t i = 0; i < g.choices.size(); ++i) {
            const auto& ch = g.choices[i];
            gui::ChoiceRow row;
            row.id = ch.id;
            row.title = ch.title;
            row.description = ch.description;
            row.group = g.title;
            row.size_text = ch.size ? medium_size(ch.size, russian()) : std::string();
            row.mode = g.multi ? "any" : "one";
            row.locked = ch.locked;
            row.recommended = ch.recommended;
            row.ticked = ch.ticked;
            row.new_group = i == 0 && !g.optional;
            any_locked = any_locked || ch.locked;
            rows.push_back(std::move(row));
        }
    }
    std::uint64_t total = 0;
    if (auto pkg = summary::package()) {
        for (const auto& id : model.active)
            if (auto it = pkg->sizes.find(id); it != pkg->sizes.end()) total = summary::saturating_add(total, it->second);
    }
    w_.set_components_title(c.get("components.title"));
    w_.set_components_note(any_locked ? c.get("components.note") : std::string());
    w_.set_components_recommended(c.get("components.recommended"));
    w_.set_components_size(c.get("components.size"));
    w_.set_components_summary(fmt::format("{} · {}", medium_size(total, russian()), c.get("components.size")));
    w_.set_components_problem(model.message.value_or(""));
    for (const auto& r : rows)
        qf::log::info(kLogTarget, "components: [{}] {} — {}{}{}", r.mode, r.group, r.title, r.ticked ? " ✓" : "",
                      r.locked ? " (fixed)" : "");
    w_.set_components_rows(std::move(rows));
}

void Wizard::show_settings(const Catalog& c) {
    std::vector<gui::ChoiceRow> rows;
    if (auto meta = content::carried_meta()) {
        for (const auto& s : meta->run.settings) {
            if (s.kind != "bool") continue;
            std::string label = c.russian() ? s.label_ru : s.label_en;
            if (qf::text::trim(label).empty()) label = s.label_ru + s.label_en;
            const auto it = state_.answers.find(s.key);
            const std::string value = it != state_.answers.end() ? it->second : s.default_value;
            gui::ChoiceRow row;
            row.id = s.key;
            row.title = label;
            row.mode = "any";
            row.ticked = value == "1";
            rows.push_back(std::move(row));
        }
    }
    w_.set_settings_title(c.get("settings.title"));
    w_.set_settings_note(c.get("settings.note"));
    w_.set_settings_rows(std::move(rows));
}

void Wizard::publish_chosen() {
    shared_->picked_modules.set(state_.components.active);
    build_runtime_.reset();
    if (auto pkg = summary::package()) {
        for (const auto& m : pkg->discovered) {
            if (!contains(state_.components.active, m.id()) || !m.config.shortcut || !m.config.shortcut->runtime)
                continue;
            if (!qf::text::trim(*m.config.shortcut->runtime).empty()) build_runtime_ = *m.config.shortcut->runtime;
            break;
        }
    }
}

// Every re-resolution but a click's goes through here: the same ticks in
// the current language and against the modules now on disk, then handed to
// the install. (A re-resolve of the ticked rows alone once dropped the lone
// base game, so the install and the ready step went by different sets.)
void Wizard::reresolve_components(bool ru) {
    const auto pkg = summary::package();
    if (!pkg) return;
    state_.components = components::reresolve(state_.components, pkg->discovered, pkg->sizes, ru);
    publish_chosen();
}

void Wizard::component_pick(const std::string& id) {
    const auto pkg = summary::package();
    if (!pkg) return;
    state_.components = components::click(state_.components, pkg->discovered, pkg->sizes, id, russian());
    std::vector<std::string> gone;
    for (const auto& s : state_.installed)
        if (!contains(state_.components.active, s)) gone.push_back(s);
    if (!gone.empty()) {
        qf::log::info(kLogTarget, "components: {} removed — the base game returns", debug_list(gone));
        state_.installed.clear();
    }
    show_components();
    publish_chosen();
    shared_->skip_installed.set(state_.installed);
    components::remember_installed(state_.installed);
    qf::log::info(kLogTarget, "components: active {}", debug_list(state_.components.active));
}

void Wizard::setting_pick(const std::string& key) {
    std::optional<std::string> current;
    if (auto it = state_.answers.find(key); it != state_.answers.end()) current = it->second;
    else if (auto meta = content::carried_meta()) {
        for (const auto& s : meta->run.settings)
            if (s.key == key) {
                current = s.default_value;
                break;
            }
    }
    const std::string value = current == "1" ? "0" : "1";
    state_.answers[key] = value;
    qf::log::info(kLogTarget, "settings: {} = {}", key, value);
    shared_->plugin_values.set(state_.answers);
    show_settings(catalog());
}

// --- ready step ----------------------------------------------------------------------

void Wizard::show_summary() {
    const auto c = fixed_catalog();
    if (options_.package_problem) w_.set_location_problem(package_problem_words(*options_.package_problem, c));
    // A page that can install nothing is not "ready to install".
    const bool nothing = !w_.location_problem().empty();
    w_.set_ready_title(
        c.get(options_.package_problem ? "ready.pack-title" : nothing ? "ready.fix-title" : "ready.title"));
    w_.set_ready_contents(c.get("ready.contents"));
    w_.set_ready_changes(c.get("ready.changes"));
    w_.set_ready_verify(c.get("ready.verify"));
    w_.set_ready_verify_note(c.get("ready.verify-note"));
    w_.set_ready_close_steam(c.get("ready.close-steam"));
    w_.set_ready_close_steam_note(c.get("ready.close-steam-note"));
    w_.set_ready_blocked(c.get("ready.blocked"));
    const bool running = services_.steam_running();
    const bool must_close = running && !services_.debugger_answers();
    w_.set_steam_must_close(must_close);
    qf::log::info(kLogTarget, "ready: steam running = {}", must_close);
    if (nothing) {
        qf::log::info(kLogTarget, "ready: nothing to install, the page says: {}", w_.location_problem());
        // No figure, row or promise of an install that cannot start: the
        // page says why and nothing else of the package.
        w_.set_media({});
        w_.set_steam_row_shown(false);
        w_.set_ready_size_text("");
        w_.set_runtime_needed(false);
        w_.set_depots({});
        w_.set_ready_depots(c.get("ready.depots"));
        w_.set_ready_depots_note(c.get("ready.depots-note"));
        w_.set_already_installed_shown(false);
        w_.set_ready_contents_rows({});
        w_.set_ready_change_rows({});
        return;
    }

    const std::uint64_t needed = summary::needed_bytes(kFallbackNeeded);
    const bool ru = russian();
    std::vector<gui::ReadyRow> contents;
    std::uint64_t total = 0;
    const auto pkg = summary::package();
    if (pkg) {
        // The resolved selection and nothing else: a refused one lists
        // nothing (the install refuses it too), never the package's default
        // set. Names as the components rows give them.
        for (const auto& id : state_.components.active) {
            const auto* d = description(*pkg, id);
            const auto it = pkg->sizes.find(id);
            const std::uint64_t size = it != pkg->sizes.end() ? it->second : 0;
            contents.push_back({size ? medium_size(size, ru) : std::string(), d ? components::display_name(*d, ru) : id, ""});
            total = summary::saturating_add(total, size);
        }
        if (total == 0) total = needed;
    }
    if (contents.empty() && !pkg) {
        contents.push_back({medium_size(needed, ru), c.get("ready.demo-contents"), ""});
        total = needed;
    }
    // Steam's row, its promises and the shortcut rows only where there is
    // a Steam to work with, and shortcuts only of the modules chosen.
    const bool steam_found = services_.steam_root().has_value();
    std::vector<std::string> names;
    if (pkg)
        for (const auto& m : pkg->discovered)
            if (contains(state_.components.active, m.id()) && m.config.shortcut &&
                !qf::text::trim(m.config.shortcut->name).empty())
                names.push_back(m.config.shortcut->name);
    // A fix adds only its modules' own shortcuts: its game has its own already.
    bool fix = false;
    if (pkg) {
        std::vector<qf::config::module::ModuleConfig> configs;
        for (const auto& m : pkg->discovered) configs.push_back(m.config);
        fix = qf::core::fix::is_fix(configs);
    }
    const bool shortcuts = steam_found && (!fix || !names.empty());
    // The install of a package that writes a shortcut into Steam's files
    // does Steam work as much as one of a module that needs Steam closed: a
    // client whose debugger is silent is stood down for it, so the row and
    // the close-Steam card say so.
    w_.set_steam_row_shown(steam_found && (state_.components.steam_work || (pkg && shortcuts)));
    say_whether_steam_closes();
    std::vector<gui::ReadyRow> changes;
    if (w_.steam_row_shown())
        changes.push_back({"", c.get(must_close ? "ready.steam-restart" : running ? "ready.steam-live" : "ready.steam-start"),
                           "warn"});
    if (pkg) {
        const auto rs = runtime_state(0);
        bool prefix = false;
        for (const auto& m : pkg->discovered) {
            if (!contains(state_.components.active, m.id())) continue;
            const auto& cfg = m.config;
            const bool root_prefix = std::any_of(cfg.operations.begin(), cfg.operations.end(), [](const auto& op) {
                return op.where == qf::config::module::OperationRoot::Prefix;
            });
            if (cfg.shortcut || !cfg.content.reg_files.empty() || root_prefix ||
                cfg.module.type == qf::config::module::ModuleType::Prefix)
                prefix = true;
        }
        if (rs && rs->needed && prefix) changes.push_back({"", c.get("ready.change-prefix"), "warn"});
    }
    if (shortcuts) {
        if (names.empty() && !qf::text::trim(w_.game_title()).empty()) names.push_back(w_.game_title());
        for (const auto& n : names)
            changes.push_back({"", i18n::fill(c.get("ready.change-shortcut"), "{name}", n), "warn"});
        if (names.empty()) changes.push_back({"", c.get("ready.steam-shortcut"), "warn"});
    }
    if (auto meta = content::carried_meta())
        if (auto it = meta->run.scripts.find(w_.lang()); it != meta->run.scripts.end())
            for (const auto& s : it->second)
                changes.push_back({"", i18n::fill(c.get("ready.change-script"), "{name}", s), "warn"});

    const std::size_t at = w_.chosen_medium() < 0 ? 0 : static_cast<std::size_t>(w_.chosen_medium());
    if (at < w_.media().size() && !w_.media()[at].left_text.empty())
        w_.set_ready_size_text(
            fmt::format("{} · {} {}", medium_size(total, ru), c.get("destination.left"), w_.media()[at].left_text));
    else
        w_.set_ready_size_text(medium_size(total, ru));
    paint_runtime(c, false);
    // One row per dependency the package brings; a row keeps the tick of
    // the row shown before at its place.
    std::vector<gui::DepotChoice> depots;
    const auto ids = summary::depots();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        gui::DepotChoice row;
        row.name = ids[i];
        std::replace(row.name.begin(), row.name.end(), '/', ' ');
        row.ticked = i < w_.depots().size() ? w_.depots()[i].ticked : true;
        depots.push_back(std::move(row));
    }
    w_.set_depots(std::move(depots));
    w_.set_ready_depots(c.get("ready.depots"));
    w_.set_ready_depots_note(c.get("ready.depots-note"));
    remember_dependencies();
    const auto existing = already_installed();
    w_.set_already_installed_shown(existing.has_value());
    if (existing) {
        w_.set_base_skipped(!state_.installed.empty());
        w_.set_ready_base_label(c.get(w_.base_skipped() ? "ready.base-skipped" : "ready.base-fresh"));
        w_.set_ready_base_action(c.get(w_.base_skipped() ? "ready.base-skipped-action" : "ready.base-fresh-action"));
    }
    w_.set_ready_contents_rows(std::move(contents));
    w_.set_ready_change_rows(std::move(changes));
}

void Wizard::toggle_depot(std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= w_.depots().size()) return;
    auto r = w_.depots()[static_cast<std::size_t>(row)];
    r.ticked = !r.ticked;
    w_.depots().set(static_cast<std::size_t>(row), std::move(r));
    remember_dependencies();
}

void Wizard::remember_dependencies() {
    const auto ids = summary::depots();
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (i >= w_.depots().size() || w_.depots()[i].ticked) kept.push_back(ids[i]);
    shared_->depots.set(std::move(kept));
}

void Wizard::repaint_steam_row() {
    const auto c = catalog();
    if (w_.ready_change_rows().empty()) return;
    auto row = w_.ready_change_rows()[0];
    if (row.text != c.get("ready.steam-restart") && row.text != c.get("ready.steam-start") &&
        row.text != c.get("ready.steam-live"))
        return;
    row.text = c.get(w_.steam_must_close() ? "ready.steam-restart"
                     : services_.steam_running() ? "ready.steam-live"
                                                 : "ready.steam-start");
    w_.ready_change_rows().set(0, std::move(row));
}

// --- runtime row -----------------------------------------------------------------------

std::optional<std::string> Wizard::runtime_word() const {
    if (build_runtime_) return build_runtime_;
    if (auto meta = content::carried_meta()) {
        const auto word = qf::text::trim(meta->run.runtime);
        if (!word.empty()) return std::string(word);
    }
    return std::nullopt;
}

std::optional<std::string> Wizard::required_runtime() const {
    const auto word = runtime_word();
    if (!word) return std::nullopt;
    const auto parsed = qf::config::game::Runtime::parse(*word);
    using K = qf::config::game::Runtime::Kind;
    if (parsed.kind == K::Custom || parsed.kind == K::SteamRuntime) return parsed.text;
    return std::nullopt;
}

std::optional<RuntimeState> Wizard::runtime_state(std::size_t carried) const {
    const auto word = runtime_word();
    if (!word) return std::nullopt;
    const auto parsed = qf::config::game::Runtime::parse(*word);
    using K = qf::config::game::Runtime::Kind;
    RuntimeState s;
    if (parsed.kind != K::Custom && parsed.kind != K::SteamRuntime) {
        s.name = *word;
        s.present = true;
        return s;
    }
    const std::string lookup = qf::core::proton::normalize_name(*word).value_or(*word);
    bool found = false;
    if (auto root = services_.steam_root()) {
        s.installed = qf::core::proton::list_installed(*root);
        found = qf::core::proton::find_installed(lookup, *root).has_value();
    }
    s.name = qf::core::proton::display_name(*word);
    s.needed = true;
    s.carried = carried != 0;
    s.present = s.carried || found;
    return s;
}

namespace {

// The Proton builds the package carries.
std::size_t carried_runtimes() {
    std::size_t carried = 0;
    if (auto pkg = summary::package())
        for (const auto& m : pkg->discovered)
            if (m.config.module.type == qf::config::module::ModuleType::Proton) ++carried;
    return carried;
}

}  // namespace

void Wizard::paint_runtime(const Catalog& c, bool checked) {
    const auto s = runtime_state(carried_runtimes());
    painted_runtime_ = s;
    if (!s) {
        w_.set_runtime_needed(false);
        return;
    }
    std::string install_label;
    if (s->needed && !s->present && !s->carried) {
        if (auto word = required_runtime()) {
            const std::string canon = qf::core::proton::normalize_name(*word).value_or(*word);
            if (qf::core::proton::steam_appid(canon)) install_label = c.get("ready.runtime-install");
        }
    }
    w_.set_runtime_install_label(install_label);
    std::string status, detail;
    if (!s->needed) status = c.get("ready.runtime-native");
    else if (s->carried) status = i18n::fill(c.get("ready.runtime-carried"), "{runtime}", s->name);
    else if (s->present) status = i18n::fill(c.get("ready.runtime-ok"), "{runtime}", s->name);
    else {
        status = i18n::fill(c.get("ready.runtime-missing"), "{runtime}", s->name);
        if (s->installed.empty()) detail = c.get("ready.runtime-none-installed");
        else {
            std::string names;
            for (std::size_t i = 0; i < s->installed.size() && i < 3; ++i)
                names += (i ? ", " : "") + s->installed[i];
            if (s->installed.size() > 3) names += c.get("ready.runtime-more") + std::to_string(s->installed.size() - 3);
            detail = i18n::fill(c.get("ready.runtime-have"), "{installed}", names);
        }
        if (checked)
            detail = i18n::fill(c.get("ready.runtime-still-missing"), "{время}", services_.clock_stamp().substr(0, 5));
    }
    w_.set_runtime_status(status);
    w_.set_runtime_detail(detail);
    w_.set_runtime_check_label(c.get("ready.runtime-check"));
    w_.set_runtime_ready(s->present);
    w_.set_runtime_needed(true);
}

void Wizard::refresh_runtime() {
    // The row's answer to a button ("Steam has been asked", "checked at
    // ...") stays until the runtime itself changes; a repaint on every
    // tick wiped it within two seconds.
    if (runtime_state(carried_runtimes()) == painted_runtime_) return;
    paint_runtime(catalog(), false);
}

void Wizard::runtime_check() {
    paint_runtime(catalog(), true);
    qf::log::info(kLogTarget, "ready: runtime re-checked, ok={}", w_.runtime_ready());
}

void Wizard::runtime_install() {
    const auto c = catalog();
    const auto word = required_runtime();
    if (!word) return;
    const auto id = qf::core::proton::steam_appid(qf::core::proton::normalize_name(*word).value_or(*word));
    if (!id) return;
    const std::string link = open_link::steam_install_address(*id);
    qf::log::info(kLogTarget, "ready: runtime install asked, {}", link);
    open_link::open_in_browser(link, services_.open);
    w_.set_runtime_detail(c.get("ready.runtime-asked"));
}

void Wizard::chosen(std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= w_.choice_rows().size()) return;
    const std::string name = w_.choice_rows()[static_cast<std::size_t>(row)];
    qf::log::info(kLogTarget, "runtime: {} chosen instead", name);
    close_question();
    if (!install_question_open_ || !answer_tx_.receiver_alive()) {
        qf::log::warn(kLogTarget, "runtime choice: nobody is waiting for it any more");
        return;
    }
    install_question_open_ = false;
    answer_tx_.send(qf::installer::interruption::Use{name});
}

void Wizard::choice_cancelled() {
    w_.set_choice_open(false);
    w_.set_focus_index(0);
    w_.set_modal_open(true);
}

// --- already installed --------------------------------------------------------------

std::optional<Existing> Wizard::already_installed() const {
    const auto pkg = summary::package();
    const auto meta = content::carried_meta();
    if (!pkg || !meta || !services_.identity) return std::nullopt;
    const std::string version(qf::text::trim(meta->run.version));
    if (version.empty()) return std::nullopt;
    const std::string& game = services_.identity->game_id;
    auto lib = qf::library::db::GameLibrary::open_default();
    if (!lib) return std::nullopt;
    auto row = lib->get_game(game);
    if (!row || !*row) return std::nullopt;
    const auto& r = **row;
    if (r.version != meta->run.version) {
        qf::log::info(kLogTarget, "installed: {} is here at {}, package is {} — not the same build", game, r.version,
                      meta->run.version);
        return std::nullopt;
    }
    const fs::path folder(r.installdir);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        qf::log::info(kLogTarget, "installed: {} is not reachable", r.installdir);
        return std::nullopt;
    }
    if (!fs::is_regular_file(folder / ".quenfax/install.toml", ec)) {
        qf::log::info(kLogTarget, "installed: no sidecar in {}", r.installdir);
        return std::nullopt;
    }
    std::vector<std::string> base_ids;
    const qf::source::module_discovery::DiscoveredModule* base = nullptr;
    for (const auto& m : pkg->discovered) {
        if (m.config.module.type != qf::config::module::ModuleType::Basegame) continue;
        if (!base) base = &m;
        base_ids.push_back(m.id());
    }
    if (base) {
        const std::string map = base->config.content.manifest.empty() ? "manifest.toml" : base->config.content.manifest;
        if (auto text = content::read_utf8(base->dir / map)) {
            std::size_t checked = 0;
            std::string_view rest = *text;
            while (!rest.empty() && checked < 5) {
                const auto nl = rest.find('\n');
                std::string_view line = rest.substr(0, nl);
                rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                constexpr std::string_view kPrefix = "[files.\"";
                if (!line.starts_with(kPrefix)) continue;
                std::string_view entry = line.substr(kPrefix.size());
                entry = entry.substr(0, entry.find('"'));
                if (auto slash = entry.find('/'); slash != std::string_view::npos) entry = entry.substr(slash + 1);
                if (entry.starts_with(".meta") || entry.starts_with(".plugins") || entry.starts_with(".media")) continue;
                if (!fs::exists(folder / entry, ec)) {
                    qf::log::info(kLogTarget, "installed: {} is missing — the install is gone", entry);
                    return std::nullopt;
                }
                ++checked;
            }
        }
    }
    auto listed = lib->list_components(game);
    if (!listed) return std::nullopt;
    std::vector<std::string> library_ids, record_ids, agreed, extras;
    for (const auto& c : *listed) library_ids.push_back(c.component_id);
    if (auto record = qf::library::sidecar::SidecarManifest::read(folder))
        for (const auto& c : record->components) record_ids.push_back(c.id);
    std::size_t both = 0;
    for (const auto& id : library_ids) {
        if (!contains(record_ids, id)) continue;
        ++both;
        if (contains(base_ids, id)) agreed.push_back(id);
    }
    if (both != library_ids.size() || both != record_ids.size())
        qf::log::info(kLogTarget, "installed: library says {}, the folder says {}", debug_list(library_ids),
                      debug_list(record_ids));
    if (agreed.empty()) return std::nullopt;
    // The other modules of the earlier install are handed on as well: left
    // unticked, a second run would go without them while their files stay.
    for (const auto& id : record_ids)
        if (contains(library_ids, id) && !contains(base_ids, id) && description(*pkg, id) && !contains(extras, id))
            extras.push_back(id);
    qf::log::info(kLogTarget, "installed: both records agree on {}{}", debug_list(agreed),
                  extras.empty() ? std::string() : fmt::format(", with {}", debug_list(extras)));
    return Existing{folder, agreed, extras};
}

// The earlier install's other modules start ticked, as a click would tick
// them, in the record's order (the latest run first). One that the package's
// rules refuse beside the others, or that would untick one already taken
// (two languages of one group), is left as the components page has it.
void Wizard::tick_installed(const std::vector<std::string>& ids) {
    const auto pkg = summary::package();
    if (!pkg) return;
    std::vector<std::string> taken;
    for (const auto& id : ids) {
        if (contains(components::ticked_choice_ids(state_.components), id)) {
            taken.push_back(id);
            continue;
        }
        auto next = components::click(state_.components, pkg->discovered, pkg->sizes, id, russian());
        const auto ticked = components::ticked_choice_ids(next);
        const bool keeps = std::all_of(taken.begin(), taken.end(), [&](const std::string& t) { return contains(ticked, t); });
        if (next.message || !contains(ticked, id) || !keeps) {
            qf::log::info(kLogTarget, "installed: {} left as it was", id);
            continue;
        }
        state_.components = std::move(next);
        taken.push_back(id);
    }
    if (!taken.empty()) qf::log::info(kLogTarget, "installed: ticked again {}", debug_list(taken));
}

void Wizard::ask_installed() {
    auto found = already_installed();
    if (!found) return;
    const auto c = catalog();
    // Every module on disk the question names: the base game's, then the
    // others in the record's order (it once named the base game alone).
    std::vector<std::string> ids = found->agreed;
    ids.insert(ids.end(), found->extras.begin(), found->extras.end());
    std::vector<std::string> names;
    const auto pkg = summary::package();
    if (pkg)
        for (const auto& id : ids)
            for (const auto& m : pkg->discovered)
                if (m.id() == id) {
                    names.push_back(components::display_name(m, c.russian()));
                    break;
                }
    w_.set_install_path(shown(found->folder));
    state_.installed = found->agreed;
    components::remember_installed(state_.installed);
    tick_installed(found->extras);
    // The modules on disk change what the chosen set asks of Steam; the
    // install gets the set the screens now show.
    reresolve_components(russian());
    auto join = [](const std::vector<std::string>& v) {
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
        return out;
    };
    const auto meta = content::carried_meta();
    const std::string version = meta ? std::string(qf::text::trim(meta->run.version)) : std::string();
    ask(modal::Question::already_installed(c, w_.game_title(), version,
                                           names.empty() ? join(ids) : join(names), shown(found->folder)));
}

void Wizard::toggle_skip() {
    if (!state_.installed.empty()) {
        state_.installed.clear();
        components::remember_installed({});
        const bool has_destination =
            std::any_of(state_.screens.begin(), state_.screens.end(),
                        [](const pages::Screen& s) { return s.kind == ScreenKind::Destination; });
        if (!has_destination) {
            auto ready = std::find_if(state_.screens.begin(), state_.screens.end(),
                                      [](const pages::Screen& s) { return s.kind == ScreenKind::Ready; });
            if (ready != state_.screens.end()) {
                const auto at = static_cast<std::size_t>(ready - state_.screens.begin());
                state_.screens.insert(ready, pages::Screen::of(ScreenKind::Destination));
                if (state_.screen_index >= at) ++state_.screen_index;
            }
        }
    } else if (auto found = already_installed()) {
        w_.set_install_path(shown(found->folder));
        state_.installed = found->agreed;
        components::remember_installed(state_.installed);
    }
    shared_->skip_installed.set(state_.installed);
    reresolve_components(russian());
    qf::log::info(kLogTarget, "ready: base game {}", state_.installed.empty() ? "will be unpacked" : "kept");
    show_screen();
}

// --- finish screen -----------------------------------------------------------------------

void Wizard::show_finish() {
    const auto c = fixed_catalog();
    const bool failed = !w_.install_error().empty();
    const bool stopped = w_.install_stopped();
    // "In the library" only when the run reports its shortcut there
    // (without Steam none is written, and a running client with a silent
    // debugger writes over it; the finish once said it anyway).
    const bool in_library = view_.outcome && view_.outcome->in_library && !view_.outcome->app_ids.empty();
    const bool removed = stopped && !failed && shared_->delete_on_cancel->load();
    finish_fill::texts(w_, c, {failed, stopped, w_.install_error(), in_library, removed, installs_a_fix()});
    finish_fill::links(w_, c, russian() ? "ru" : "en");
    w_.set_finish_extra_a("");
    w_.set_finish_extra_b("");
    finish_fill::more(w_, c);
    count_finish_focus();
    w_.set_finish_close_label(c.get("action.close-installer"));
    // After a failure the hint points at the saved log, but only at one
    // this run really saved ("finish.log-saved" claimed a save that had not
    // happened); before any save it stays empty.
    if (!failed && !stopped && in_library) w_.set_finish_hint(c.get("finish.hint"));
    else if (!failed && !stopped) w_.set_finish_hint("");
    else if (saved_log_) w_.set_finish_hint(i18n::fill(c.get("error.saved"), "{path}", shown(*saved_log_)));
    else w_.set_finish_hint("");
    w_.set_finish_report_label(failed ? c.get("finish.report") : std::string());
    w_.set_finish_error_text(failed ? w_.install_error() : std::string());
}

void Wizard::open_qr(std::int32_t index, bool next_label_always, std::int32_t opener) {
    const auto c = catalog();
    w_.set_qr_opener(std::max(0, opener));
    w_.set_qr_index(index);
    w_.set_qr_open(true);
    w_.set_qr_hint(c.get("finish.qr-hint"));
    w_.set_qr_next_label(w_.mouse_mode() && !next_label_always ? std::string() : c.get("action.qr-next"));
    w_.set_qr_close_label(c.get("action.close"));
    w_.set_focus_index(0);
}

void Wizard::finish_action(const std::string& id, std::int32_t index) {
    const std::size_t at = index < 0 ? 0 : static_cast<std::size_t>(index);
    const std::size_t n = w_.finish_links().size();
    if (id == "close" || id == "primary") {
        port_.quit();
    } else if (id == "open") {
        // Links come from the package: only http(s) addresses are opened,
        // as for the notes (a tile once handed any text to the opener).
        if (at < n) open_link::open_url(w_.finish_links()[at].url, services_.open);
    } else if (id == "note-main" || id == "note-alt") {
        const std::string target = at < w_.finish_notes().size() ? w_.finish_notes()[at].target : std::string();
        if (target.empty()) qf::log::info(kLogTarget, "finish: note {} pressed, nothing to open", index);
        else open_link::open_url(target, services_.open);
    } else if (id == "qr") {
        open_qr(index, false, gui::finish_focus::position(gui::finish_focus::Shape::of(w_), gui::finish_focus::Item::Tile, index));
    } else if (id == "more") {
        // The first link without a tile (the third with fewer links).
        const std::size_t limit = static_cast<std::size_t>(std::max(2, w_.finish_number_a()));
        if (n >= 3)
            open_qr(static_cast<std::int32_t>(n > limit ? limit : 2), true,
                    gui::finish_focus::position(gui::finish_focus::Shape::of(w_), gui::finish_focus::Item::More));
    } else if (id == "qr-wallet") {
        const auto c = catalog();
        w_.set_qr_index(-1);
        w_.set_qr_opener(std::max(0, gui::finish_focus::position(gui::finish_focus::Shape::of(w_),
                                                                 gui::finish_focus::Item::Wallet)));
        // The wallet's code has no next: the label a link's overlay left
        // would offer the links from it.
        w_.set_qr_next_label("");
        w_.set_qr_open(true);
        w_.set_qr_hint(c.get("finish.qr-hint"));
        w_.set_qr_close_label(c.get("action.close"));
        w_.set_focus_index(0);
    } else if (id == "copy-address") {
        // The copy button by keys: the address goes on the clipboard as the
        // button's own click puts it there.
        if (w_.wallet_address().empty()) return;
        w_.set_clipboard_text(w_.wallet_address());
        if (port_.copy_to_clipboard()) {
            w_.set_wallet_copies(w_.wallet_copies() + 1);
            qf::log::info(kLogTarget, "finish: wallet address copied to the clipboard");
        } else {
            qf::log::warn(kLogTarget, "finish: the clipboard did not accept the wallet address");
        }
    } else if (id == "qr-next") {
        const std::int64_t divisor = n < 2 ? 1 : static_cast<std::int64_t>(n);
        std::int64_t next = (static_cast<std::int64_t>(w_.qr_index()) + 1) % divisor;
        if (next < 0) next += divisor;
        w_.set_qr_index(static_cast<std::int32_t>(next));
    } else if (id == "qr-close") {
        // The focus goes back to the tile or pill that opened the overlay
        // (left on the primary, the next Return ended the program).
        w_.set_qr_open(false);
        w_.set_focus_index(w_.qr_opener());
    } else if (id == "activate") {
        // Return does what a click on the lit item does, by the same map the
        // screens light their items with (the old numbering sent the lit
        // save-log pill to the first link's QR code and the close button's
        // position to the wallet); a position that lights nothing does
        // nothing.
        if (w_.qr_open()) {
            w_.set_qr_open(false);
            w_.set_focus_index(w_.qr_opener());
        } else if (auto click = gui::finish_focus::click_of(
                       gui::finish_focus::at(gui::finish_focus::Shape::of(w_), index))) {
            finish_action(click->first, click->second);
        }
    } else if (id == "save-log") {
        save_log();
    } else {
        qf::log::info(kLogTarget, "finish: {} pressed, not wired yet", id);
    }
}

}  // namespace qf::installer::driver
