#include "qf/installer/recipe.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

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

// The members of the recipe's chunk this step uses: the recipe and whatever
// lies in a ".plugins" folder.
bool needed_member(std::string_view name) {
    if (name.ends_with(kRecipe)) return true;
    return name == ".plugins" || name.starts_with(".plugins/") || name.find("/.plugins/") != std::string_view::npos ||
           name.ends_with("/.plugins");
}

// Unpacks the members the step needs from the chunk into `dir` while every
// stored byte of the chunk is hashed (unless it was checked as it was
// fetched). The decoding stops once the archive
// map's members of interest are all out; the rest is read for the digest
// only. Returns whether the members are out; `corrupt` receives what is
// wrong with a chunk that does not match its digest or does not decode.
bool unpack_checked(const UnpackSource& source, const std::string& chunk, const fs::path& dir,
                    std::optional<qf::source::verify::VerifyError>& corrupt) {
    namespace v = qf::source::verify;
    const auto& map = source.archive_map();
    std::set<std::string> wanted;
    bool recipe_listed = false;
    auto want = [&](const std::string& path) {
        if (!needed_member(path)) return;
        wanted.insert(path);
        if (path.ends_with(kRecipe)) recipe_listed = true;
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
                if (!needed_member(name)) return false;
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
    if (!read) return false;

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
        for (const auto& [path, entry] : map.files) {
            if (path.size() >= 16 && path.ends_with("/.meta/game.toml")) {
                ids = entry.chunks;
                break;
            }
        }
    }
    return ids;
}

std::optional<fs::path> find_first_file(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code sec;
        const auto st = it->symlink_status(sec);
        if (sec) continue;
        if (fs::is_regular_file(st)) {
            std::string text = qf::text::from_utf8_lossy(it->path().native());
            std::replace(text.begin(), text.end(), '\\', '/');
            if (text.size() >= 15 && text.ends_with(kRecipe)) return it->path();
        } else if (fs::is_directory(st)) {
            if (auto found = find_first_file(it->path())) return found;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_first_dir(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code sec;
        const auto st = it->symlink_status(sec);
        if (sec || !fs::is_directory(st)) continue;
        if (it->path().filename() == ".plugins") return it->path();
        if (auto found = find_first_dir(it->path())) return found;
    }
    return std::nullopt;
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
                                              std::optional<std::string>* refused, const Admit& admit, bool* waits) {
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
    if (tmp.path().empty()) return std::nullopt;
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
    std::optional<qf::source::verify::VerifyError> fault;
    const bool out = unpack_checked(source, chunk, tmp.path(), fault);
    if (fault && corrupt) *corrupt = std::move(fault);
    if (!out) return std::nullopt;
    const auto found = find_first_file(tmp.path());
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
        const auto shown = [](const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); };
        auto own = qf::open_folder_beneath(game_dir, root.parent_path().lexically_relative(game_dir));
        if (!own) {
            qf::log::warn("qf_installer", "[meta] {}: {}", shown(root.parent_path()), own.error().to_string());
            return std::nullopt;
        }
        ::close(*own);
        fs::remove_all(root, ec);
        if (ec) {
            qf::log::warn("qf_installer", "[meta] could not clear {}: {}", shown(root), ec.message());
            return std::nullopt;
        }
        if (waits) *waits = true;
    }
    // The recipe and the plugins go only into real folders of the game
    // folder: a ".meta" or ".plugins" planted there as a link is replaced.
    const fs::path meta_at = root / kRecipe;
    if (auto meta = qf::open_folder_beneath(game_dir, meta_at.parent_path().lexically_relative(game_dir))) {
        std::error_code pe;
        qf::copy_file_at(*found, *meta, meta_at.filename().string(), fs::status(*found, pe).permissions());
        ::close(*meta);
    }
    if (auto plugins = find_first_dir(tmp.path())) {
        const fs::path into = qf::core::plugin_runner::plugins_dir(root);
        if (auto dir = qf::open_folder_beneath(game_dir, into.lexically_relative(game_dir))) {
            qf::copy_tree_at(*plugins, *dir, into);
            ::close(*dir);
        }
    }
    if (!cfg) return std::nullopt;
    return std::move(*cfg);
}

}  // namespace qf::installer::recipe
