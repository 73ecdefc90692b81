#include "qf/installer/recipe.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/install.hpp"
#include "qf/core/plugin_runner.hpp"
#include "qf/core/resume.hpp"
#include "qf/selfextract/progress.hpp"

namespace qf::installer::recipe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecipe = ".meta/game.toml";

// A private folder: made by mkdtemp (mode 0700), so nobody else can have
// made it first or look into it.
class MetaDir {
public:
    MetaDir() {
        std::string tmpl = (qf::temp_dir() / fmt::format("qf-meta-{}-XXXXXX", ::getpid())).string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~MetaDir() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    MetaDir(const MetaDir&) = delete;
    MetaDir& operator=(const MetaDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Where the unpack places what this step takes from the chunk: the recipe
// and the plugins stand at the top of the chunk's module (the module's
// folder lands in the game folder, its ".meta" and ".plugins" in the game
// folder's own) or at the top of the chunk itself. A name in the
// installer's own folder is never taken: the unpack places none.
class Tops {
public:
    // `module`: the id of the module whose chunk it is (its folder's name);
    // one that is no single plain name has no folder, so only the chunk's
    // top counts.
    explicit Tops(std::string module) {
        if (auto rel = qf::safe_relative_name(module); rel && rel->find('/') == std::string::npos) module_ = *rel;
    }

    bool recipe(std::string_view name) const {
        const auto rest = below_top(name);
        return rest && *rest == kRecipe;
    }
    bool plugins(std::string_view name) const {
        const auto rest = below_top(name);
        return rest && (*rest == kPlugins || (rest->starts_with(kPlugins) && (*rest)[kPlugins.size()] == '/'));
    }
    bool needed(std::string_view name) const { return recipe(name) || plugins(name); }

    // The tops below `dir` in the order the unpack's moves place them: the
    // chunk's own first, then the module's folder, moved over it.
    std::vector<fs::path> in(const fs::path& dir) const {
        std::vector<fs::path> out{dir};
        if (!module_.empty()) out.push_back(dir / module_);
        return out;
    }

private:
    static constexpr std::string_view kPlugins = ".plugins";

    std::optional<std::string_view> below_top(std::string_view name) const {
        if (qf::source::in_installer_folder(name)) return std::nullopt;
        const std::size_t n = module_.size();
        if (n != 0 && name.size() > n && name.starts_with(module_) && name[n] == '/') return name.substr(n + 1);
        return name;
    }

    std::string module_;
};

// `rel` below `dir` when each part on the way is a plain folder (no link)
// and the last one is a plain file or folder as asked.
std::optional<fs::path> plain_below(const fs::path& dir, const fs::path& rel, fs::file_type last) {
    fs::path at = dir;
    for (auto part = rel.begin(); part != rel.end(); ++part) {
        at /= *part;
        std::error_code ec;
        const auto type = fs::symlink_status(at, ec).type();
        if (ec || type != (std::next(part) == rel.end() ? last : fs::file_type::directory)) return std::nullopt;
    }
    return at;
}

// The failure a copy that returned false left in errno (an I/O error when
// it left none).
qf::IoError last_failure() { return qf::IoError::from_errno(errno != 0 ? errno : EIO); }

// Unpacks the members the step needs from the chunk into `dir` while every
// stored byte of the chunk is hashed (unless it was checked as it was
// fetched). The decoding stops once the archive
// map's members of interest are all out; the rest is read for the digest
// only. Returns whether the members are out; when not, `corrupt` receives
// what is wrong with a chunk that does not match its digest or does not
// decode, and `failed` any other failure (a download refused or broken off,
// a chunk file that cannot be read, the private folder not written), as the
// unpack's own read of the chunk would meet it.
bool unpack_checked(const UnpackSource& source, const std::string& chunk, const fs::path& dir, const Tops& tops,
                    std::optional<qf::source::verify::VerifyError>& corrupt, std::optional<qf::IoError>& failed) {
    namespace v = qf::source::verify;
    const auto& map = source.archive_map();
    std::set<std::string> wanted;
    bool recipe_listed = false;
    auto want = [&](const std::string& path) {
        if (!tops.needed(path)) return;
        wanted.insert(path);
        if (tops.recipe(path)) recipe_listed = true;
    };
    for (const auto& [path, entry] : map.files)
        if (std::find(entry.chunks.begin(), entry.chunks.end(), chunk) != entry.chunks.end()) want(path);
    if (auto it = map.chunks.find(chunk); it != map.chunks.end())
        for (const auto& f : it->second.files) want(std::string(f));
    // Without the recipe among the listed members the map cannot tell when
    // everything needed is out: the whole chunk is decoded then.
    std::size_t left = recipe_listed ? wanted.size() : std::numeric_limits<std::size_t>::max();

    // The chunk decodes to no more than the map records for it.
    const std::uint64_t most = qf::source::decoded_limit(map, chunk);

    qf::source::BlockPipe pipe;
    qf::IoResult<void> unpacked;
    std::thread unpacker([&] {
        qf::source::ZstdReader decoder(pipe, most);
        unpacked = qf::source::unpack_tar(
            decoder, dir,
            [&](std::string_view name) {
                if (!tops.needed(name)) return false;
                if (left != std::numeric_limits<std::size_t>::max() && wanted.erase(std::string(name))) --left;
                return true;
            },
            [&] { return left == 0; }, nullptr, most);
        pipe.abandon();
    });
    // A chunk whose bytes were checked as they were fetched is not hashed again.
    qf::source::Sha256 sha;
    bool arrived_checked = false;
    bool feeding = true;
    auto read = source.read_chunk_first(
        chunk,
        [&](std::string_view block) -> qf::IoResult<void> {
            if (!arrived_checked) sha.update(block);
            if (feeding) feeding = pipe.push(block);
            return {};
        },
        &arrived_checked);
    pipe.close();
    unpacker.join();
    if (!read) {
        // Damaged bytes are the chunk's fault; anything else fails the read
        // as it stands (a stop or a full disk is never blamed on the chunk).
        if (!read.error().stopped_or_full()) corrupt = v::chunk_fault(source, chunk, read.error());
        if (!corrupt) failed = std::move(read.error());
        return false;
    }

    if (!arrived_checked) {
        const std::string actual = sha.finish_hex();
        if (auto checked = qf::source::check_digest(map, true, chunk, actual); !checked) {
            const auto origin = source.chunk_origin(chunk);
            corrupt = v::VerifyError(
                v::ChunkCorrupt{chunk, origin.module, origin.location, map.chunks.at(chunk).sha256, actual});
            return false;
        }
    }
    if (!unpacked) {
        if (unpacked.error().corrupt_data) {
            const auto origin = source.chunk_origin(chunk);
            corrupt = v::VerifyError(v::ChunkUnreadable{chunk, origin.module, origin.location, unpacked.error()});
        } else {
            failed = std::move(unpacked.error());
        }
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> recipe_chunks(const qf::source::ArchiveMap& map) {
    std::vector<std::string> ids;
    if (auto it = map.files.find(std::string(kRecipe)); it != map.files.end()) {
        ids = it->second.chunks;
    } else {
        for (const auto& [id, chunk] : map.chunks) {
            bool has = false;
            for (const auto& f : chunk.files)
                if (f == kRecipe) has = true;
            if (has) {
                ids = {id};
                break;
            }
        }
    }
    if (ids.empty()) {
        // At a module's top: a module folder's name, then the recipe.
        for (const auto& [path, entry] : map.files) {
            const auto slash = path.find('/');
            if (slash != 0 && slash != std::string::npos && std::string_view(path).substr(slash + 1) == kRecipe &&
                !qf::source::in_installer_folder(path)) {
                ids = entry.chunks;
                break;
            }
        }
    }
    return ids;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    const int dir = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    qf::copy_tree_at(from, dir, to);
    ::close(dir);
}

std::optional<GameConfig> extract_game_config(const UnpackSource& source, const fs::path& game_dir, bool for_install,
                                              bool machine_line, std::optional<qf::source::verify::VerifyError>* corrupt,
                                              std::optional<std::string>* refused, const Admit& admit, bool* waits,
                                              std::optional<qf::IoError>* failed) {
    const auto shown = [](const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); };
    const auto fail = [&](qf::IoError e) -> std::optional<GameConfig> {
        if (failed) *failed = std::move(e);
        return std::nullopt;
    };
    const auto fail_at = [&](std::string_view what, const fs::path& where, const qf::IoError& e) {
        return fail(qf::IoError{e.kind, e.os_errno, fmt::format("{} {}: {}", what, shown(where), e.to_string())});
    };
    // A recipe whose shortcut texts cannot be written is refused as a whole.
    const auto fits = [&](const GameConfig& cfg) {
        auto ok = cfg.check_shortcut_texts();
        if (!ok && refused) *refused = "the game description .meta/game.toml: " + ok.error().to_string();
        return ok.has_value();
    };
    const auto ids = recipe_chunks(source.archive_map());
    if (ids.empty()) return std::nullopt;
    const fs::path placed = game_dir / kRecipe;
    const fs::path record = game_dir / ".quenfax/install.toml";

    if (for_install) {
        std::error_code ec;
        const bool recipe_there = qf::check_no_links(game_dir, kRecipe).has_value() &&
                                  fs::is_regular_file(fs::symlink_status(placed, ec));
        if (recipe_there && !exists_no_follow(record)) {
            const std::string digest = qf::core::resume::package_digest(source.chunk_ids());
            if (auto ledger = qf::core::resume::Ledger::read(game_dir); ledger && ledger->package == digest) {
                if (auto cfg = GameConfig::from_file(placed)) {
                    if (!fits(*cfg)) return std::nullopt;
                    qf::log::info("qf_installer", "[meta] continuing: the recipe is already in the game folder");
                    return std::move(*cfg);
                }
            }
        }
    }

    MetaDir tmp;
    if (tmp.path().empty())
        return fail_at("the game's description has no private folder in", qf::temp_dir(), qf::IoError::last_os_error());
    const std::string& chunk = ids.front();
    if (const auto weight = source.fetch_weight(chunk); weight != 0 && machine_line) {
        qf::selfextract::progress::Event ev;
        ev.stage = "chunk";
        ev.level = qf::selfextract::progress::EventLevel::Info;
        ev.of = weight;
        ev.message = chunk + " · описание игры";
        std::fputs((ev.line() + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    const Tops tops(source.chunk_origin(chunk).module);
    std::optional<qf::source::verify::VerifyError> fault;
    std::optional<qf::IoError> unread;
    const bool out = unpack_checked(source, chunk, tmp.path(), tops, fault, unread);
    if (fault && corrupt) *corrupt = std::move(fault);
    if (unread)
        return fail(qf::IoError{unread->kind, unread->os_errno,
                                fmt::format("the game's description (chunk {}) could not be read: {}", chunk,
                                            unread->to_string())});
    if (!out) return std::nullopt;
    // The recipe the unpack leaves last at its place, and the plugins
    // folders in the order it moves them there.
    std::optional<fs::path> found;
    std::vector<fs::path> plugins;
    for (const fs::path& top : tops.in(tmp.path())) {
        if (auto at = plain_below(top, fs::path(kRecipe), fs::file_type::regular)) found = std::move(at);
        if (auto at = plain_below(top, ".plugins", fs::file_type::directory)) plugins.push_back(std::move(*at));
    }
    if (!found) return std::nullopt;
    if (!for_install) {
        auto cfg = GameConfig::from_file(*found);
        if (!cfg || !fits(*cfg)) return std::nullopt;
        return std::move(*cfg);
    }
    auto cfg = GameConfig::from_file(*found);
    if (cfg && !fits(*cfg)) return std::nullopt;
    if (admit && !admit(cfg ? &*cfg : nullptr)) return std::nullopt;
    if (!exists_no_follow(record) && !qf::core::resume::Ledger::read(game_dir)) {
        auto ledger = qf::core::resume::Ledger::fresh(game_dir, cfg ? cfg->game.id : std::string(), std::string(), 0);
        ledger.started = std::chrono::system_clock::now();
        ledger.save();
    }
    // Over an installed release they wait in a folder of the installer's
    // own until the new release's files are all checked: a run that ends
    // before leaves that release's description and plugins as they are.
    const bool installed = exists_no_follow(record);
    const fs::path root = installed ? qf::core::install::waiting_description(game_dir) : game_dir;
    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (installed) {
        // What an earlier run that did not end left there goes first, below
        // the installer's folder reached as a real folder (a link planted
        // on the way is replaced, never followed).
        auto own = qf::open_folder_beneath(game_dir, root.parent_path().lexically_relative(game_dir));
        if (!own) return fail_at("the game's description cannot wait in", root.parent_path(), own.error());
        ::close(*own);
        fs::remove_all(root, ec);
        if (ec) return fail_at("could not clear", root, qf::IoError::from_errno(ec.value()));
        if (waits) *waits = true;
    }
    // The recipe and the plugins go only into real folders of the game
    // folder: a ".meta" or ".plugins" planted there as a link is replaced.
    // A copy that cannot be made is said; the recipe read stands, and the
    // unpack places the chunk's files all the same.
    const auto unplaced = [&](std::string_view what, const fs::path& where, const qf::IoError& e) {
        qf::log::warn("qf_installer", "[meta] {} {}: {}", what, shown(where), e.to_string());
    };
    const fs::path meta_at = root / kRecipe;
    if (auto meta = qf::open_folder_beneath(game_dir, meta_at.parent_path().lexically_relative(game_dir))) {
        std::error_code pe;
        if (!qf::copy_file_at(*found, *meta, meta_at.filename().string(), fs::status(*found, pe).permissions()))
            unplaced("could not write", meta_at, last_failure());
        ::close(*meta);
    } else {
        unplaced("the game's description cannot be placed in", meta_at.parent_path(), meta.error());
    }
    if (!plugins.empty()) {
        const fs::path into = qf::core::plugin_runner::plugins_dir(root);
        if (auto dir = qf::open_folder_beneath(game_dir, into.lexically_relative(game_dir))) {
            for (const auto& from : plugins)
                if (!qf::copy_tree_at(from, *dir, into))
                    unplaced("could not write the game's plugins into", into, last_failure());
            ::close(*dir);
        } else {
            unplaced("the game's plugins cannot be placed in", into, dir.error());
        }
    }
    if (!cfg) return std::nullopt;
    return std::move(*cfg);
}

}  // namespace qf::installer::recipe
