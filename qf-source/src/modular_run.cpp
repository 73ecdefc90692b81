#include "qf/source/modular_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"

namespace fs = std::filesystem;

namespace qf::source::modular_run {

using qf::selfextract::header::ChunkMeta;
using qf::selfextract::header::FileMappingEntry;
using qf::text::debug_quote;

namespace {

constexpr unsigned kDiscoveryDepth = 4;

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A chunk id names a file in a chunks folder: one plain component.
bool is_plain_chunk_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_safe_map_path(std::string_view p) { return qf::safe_relative(p).has_value(); }

// Archive-map paths become paths under the game folder and chunk ids become
// file names: refuse a map that could lead elsewhere.
IoResult<void> check_map_names(const std::string& module_id, const ArchiveMap& map) {
    auto bad_path = [&](std::string_view p) {
        return std::unexpected(IoError::invalid_data(
            fmt::format("module {} manifest.toml: path {} is not a relative path inside the game folder", module_id,
                        debug_quote(p))));
    };
    for (const auto& [path, entry] : map.files) {
        if (!is_safe_map_path(path)) return bad_path(path);
        for (const auto& c : entry.chunks)
            if (!is_plain_chunk_id(c))
                return std::unexpected(IoError::invalid_data(fmt::format(
                    "module {} manifest.toml: chunk id {} is not a plain file name", module_id, debug_quote(c))));
    }
    for (const auto& [id, meta] : map.chunks) {
        if (!is_plain_chunk_id(id))
            return std::unexpected(IoError::invalid_data(fmt::format(
                "module {} manifest.toml: chunk id {} is not a plain file name", module_id, debug_quote(id))));
        for (const auto& f : meta.files)
            if (!is_safe_map_path(f)) return bad_path(f);
    }
    return {};
}

// The module files discovery could not read, as "module file {path}: {error}":
// those in a folder named like the module `want` (its id or the part after
// the game's), else (when `any`) all of them; none when there are none.
std::optional<std::string> unread_module_file(const std::vector<DiscoveryWarning>& warnings, const std::string& want,
                                              bool any = true) {
    constexpr std::string_view kInvalid = "invalid module.toml: ";  // as discovery words it
    const std::string local = want.substr(want.find('.') + 1);
    std::vector<std::string> named, all;
    for (const auto& w : warnings) {
        if (w.path.filename() != "module.toml" || !w.message.starts_with(kInvalid)) continue;
        const std::string text =
            fmt::format("module file {}: {}", debug_quote(qf::text::from_utf8_lossy(w.path.native())),
                        std::string_view(w.message).substr(kInvalid.size()));
        const std::string folder = w.path.parent_path().filename().string();
        (folder == want || folder == local ? named : all).push_back(text);
    }
    const auto& pick = named.empty() && any ? all : named;
    if (pick.empty()) return std::nullopt;
    std::string out;
    for (const auto& t : pick) out += (out.empty() ? "" : "; ") + t;
    return out;
}

// The most bytes one chunk may declare, stored or decoded, and all chunks of
// the package together: no game comes near it, a file's size and offsets
// (signed 64-bit) hold it with room to spare, and sums of declared sizes
// cannot wrap. A size above it is damaged data, refused before anything is
// written; one below it that no disk holds is the free-space check's to refuse.
constexpr std::uint64_t kMaxDeclaredSize = 1ull << 62;  // 4 EiB

struct DeclaredTotals {
    std::uint64_t compressed = 0;
    std::uint64_t decompressed = 0;
};

IoResult<void> check_map_sizes(const std::string& module_id, const fs::path& path, const ArchiveMap& map,
                               DeclaredTotals& totals) {
    const std::string file = fmt::format("module {} manifest.toml {}", module_id,
                                         debug_quote(qf::text::from_utf8_lossy(path.native())));
    for (const auto& [id, meta] : map.chunks) {
        const std::pair<const char*, std::uint64_t> declared[] = {{"size_compressed", meta.size_compressed},
                                                                  {"size_decompressed", meta.size_decompressed}};
        for (const auto& [field, size] : declared)
            if (size > kMaxDeclaredSize)
                return std::unexpected(IoError::invalid_data(fmt::format("{}: chunk {} declares {} = {}, over the limit {}",
                                                                         file, debug_quote(id), field, size,
                                                                         kMaxDeclaredSize)));
        totals.compressed += meta.size_compressed;
        totals.decompressed += meta.size_decompressed;
        for (const auto& [field, size] : {std::pair<const char*, std::uint64_t>{"size_compressed", totals.compressed},
                                          {"size_decompressed", totals.decompressed}})
            if (size > kMaxDeclaredSize)
                return std::unexpected(IoError::invalid_data(
                    fmt::format("{}: chunk {} brings the package's total {} to {}, over the limit {}", file,
                                debug_quote(id), field, size, kMaxDeclaredSize)));
    }
    return {};
}

// Reads a module's archive map a piece at a time, so the text of a large
// map (tens of MiB at a hundred thousand files) is never held whole; a map
// in another layout or not in UTF-8 is read again, whole. `text` is set to
// whether the bytes are UTF-8. A map larger than kMaxDescriptionSize is
// refused before it is read, and the reading stops one byte past the limit
// should the file grow meanwhile.
IoResult<qf::toml_in::Result<ArchiveMap>> read_manifest(const fs::path& path, bool& text) {
    const std::string shown = debug_quote(qf::text::from_utf8_lossy(path.native()));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > qf::kMaxDescriptionSize)
        return std::unexpected(
            qf::size_over_limit(shown, static_cast<std::uint64_t>(st.st_size), qf::kMaxDescriptionSize));
    {
        auto file = FileReader::open(path);
        if (!file) return std::unexpected(file.error());
        std::uint64_t taken = 0;
        auto map = qf::selfextract::header::read_archive_map_pieces([&](char* buf, std::size_t n) -> IoResult<std::size_t> {
            const std::uint64_t room = qf::kMaxDescriptionSize + 1 - taken;
            auto got = file->read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, room)));
            if (got) taken += *got;
            if (taken > qf::kMaxDescriptionSize)
                return std::unexpected(qf::size_over_limit(shown, taken, qf::kMaxDescriptionSize));
            return got;
        });
        if (!map) return std::unexpected(map.error());
        if (*map) {
            text = true;
            return qf::toml_in::Result<ArchiveMap>(std::move(**map));
        }
    }
    auto bytes = qf::read_file_bytes(path, qf::kMaxDescriptionSize);
    if (!bytes) return std::unexpected(bytes.error());
    // UTF-8 text was just found not to be in the packers' layout: the
    // general reader reads it as it is. Other bytes are decoded first.
    text = qf::text::is_utf8(*bytes);
    return text ? qf::toml_in::parse<ArchiveMap>(*bytes) : ArchiveMap::from_bytes(*bytes);
}

// A chunk file is read as a regular file only (a FIFO or a link to a device
// would block or never end), and no further than the size the map records
// for it when it records one.
IoResult<FileReader> open_chunk(const ArchiveMap& map, const ChunkId& id, const fs::path& path) {
    auto meta = map.chunks.find(id);
    const std::uint64_t stored =
        meta == map.chunks.end() || meta->second.size_compressed == 0 ? UINT64_MAX : meta->second.size_compressed;
    return FileReader::open_regular(path, stored);
}

// The module folders of the head's game: those discovered beside it whose
// description names that game (a module that names none belongs to the
// game its id names). The others become warnings.
std::vector<DiscoveredModule> game_modules(const fs::path& head, const std::string& game_id,
                                           std::vector<DiscoveryWarning>& warnings) {
    auto found = module_discovery::discover_modules(head, kDiscoveryDepth);
    warnings = std::move(found.warnings);
    std::vector<DiscoveredModule> modules;
    for (auto& m : found.modules) {
        const std::string& named = m.config.compat.target_game;
        const std::string_view own = m.config.game_id();
        const bool keep = named.empty() ? (own.empty() || own == game_id) : (named == game_id || own == game_id);
        if (keep) {
            modules.push_back(std::move(m));
        } else {
            const std::string target = named.empty() ? std::string(own) : named;
            warnings.push_back(DiscoveryWarning{
                m.dir, fmt::format("module {} targets game {}; skipping for {}", debug_quote(m.id()),
                                   debug_quote(target), debug_quote(game_id))});
        }
    }
    return modules;
}

// The first expected module none of `modules` is.
std::optional<std::string> first_absent(const std::vector<std::string>& expected,
                                        const std::vector<DiscoveredModule>& modules) {
    for (const auto& want : expected)
        if (std::none_of(modules.begin(), modules.end(), [&](const auto& m) { return m.id() == want; })) return want;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ModularRun::unread_module_file(const std::string& id) const {
    return modular_run::unread_module_file(warnings_, id, false);
}

IoResult<ModularRun> ModularRun::open(const fs::path& head) {
    auto run = ModularRunFile::open(head);
    if (!run) return std::unexpected(run.error());
    const std::string game_id = run->meta.run.game_id;
    const std::vector<std::string> expected = run->meta.modules.expected;

    std::vector<DiscoveryWarning> warnings;
    std::vector<DiscoveredModule> modules = game_modules(head, game_id, warnings);

    // Expected modules.
    if (const auto absent = first_absent(expected, modules)) {
        const std::string& want = *absent;
        // A module file that could not be read is why, more often than a
        // missing folder: name it and its error.
        if (auto cause = modular_run::unread_module_file(warnings, want))
            return std::unexpected(IoError::invalid_data(
                fmt::format("expected module {} could not be read: {}", debug_quote(want), *cause)));
        return std::unexpected(IoError{
            IoErrorKind::NotFound, 0,
            fmt::format("expected module {} not found next to .run (place its folder alongside the .run or "
                        "under <run_basename>/)",
                        debug_quote(want))});
    }

    // Aggregation.
    ArchiveMap archive;
    archive.version = 3;
    std::unordered_map<ChunkId, fs::path> chunk_paths;
    std::unordered_map<ChunkId, std::string> chunk_modules;
    std::unordered_map<std::string, ModuleMapSizes> sizes;
    DeclaredTotals totals;
    for (const auto& m : modules) {
        const std::string& mid = m.id();
        const std::string name = m.config.content.manifest.empty() ? "manifest.toml" : m.config.content.manifest;
        const fs::path map_path = m.dir / name;
        // Size counts read the module's "manifest.toml" as UTF-8 text.
        const bool default_name = name == "manifest.toml";
        if (!regular_file(map_path)) {
            if (default_name) sizes.emplace(m.dir.native(), ModuleMapSizes{});
            warnings.push_back(DiscoveryWarning{
                map_path, fmt::format("module {} has no manifest.toml (content-less module)", debug_quote(mid))});
            continue;
        }
        bool text = true;
        auto read = read_manifest(map_path, text);
        if (!read) return std::unexpected(read.error());
        auto& map = *read;
        if (!map)
            return std::unexpected(
                IoError::invalid_data(fmt::format("module {} manifest.toml: {}", mid, map.error().message)));
        if (auto names = check_map_names(mid, *map); !names) return std::unexpected(names.error());
        if (auto declared = check_map_sizes(mid, map_path, *map, totals); !declared)
            return std::unexpected(declared.error());
        if (default_name) {
            ModuleMapSizes s;
            if (text) {
                s.chunks = map->chunks.size();
                for (const auto& [id, meta] : map->chunks) {
                    s.compressed += meta.size_compressed;
                    s.installed += meta.size_decompressed;
                }
            }
            sizes.emplace(m.dir.native(), s);
        }

        const fs::path chunk_dir = m.dir / "chunks";
        if (archive.files.empty()) {
            archive.files = std::move(map->files);
        } else {
            while (!map->files.empty()) {
                auto node = map->files.extract(map->files.begin());
                auto at = archive.files.find(node.key());
                if (at != archive.files.end()) {
                    warnings.push_back(DiscoveryWarning{
                        m.dir, fmt::format("file {} declared by multiple active modules", debug_quote(node.key()))});
                    at->second = std::move(node.mapped());
                } else {
                    archive.files.insert(std::move(node));
                }
            }
        }
        for (auto& [id, meta] : map->chunks) {
            archive.chunks.insert_or_assign(id, std::move(meta));
            fs::path file_path = chunk_dir / (id + ".zst");
            auto it = chunk_paths.find(id);
            if (it == chunk_paths.end()) {
                chunk_paths.emplace(id, file_path);
                chunk_modules.insert_or_assign(id, mid);
            } else if (!regular_file(it->second) && regular_file(file_path)) {
                it->second = file_path;
                chunk_modules.insert_or_assign(id, mid);
            }
        }
    }

    if (auto valid = archive.validate(); !valid)
        return std::unexpected(IoError::invalid_data(fmt::format("aggregated archive map invalid: {}", valid.error())));

    ModularRun out;
    // A module folder removed or replaced after this is told apart from a
    // damaged package when its chunks cannot be read.
    for (const auto& m : modules)
        if (auto id = identity_of(m.dir)) out.module_dirs_.emplace(m.dir.native(), *id);
    out.root_ = head.has_parent_path() ? head.parent_path() : fs::path(".");
    out.run_ = std::move(*run);
    out.modules_ = std::move(modules);
    out.warnings_ = std::move(warnings);
    out.chunk_paths_ = std::move(chunk_paths);
    out.in_flight_ = std::make_shared<InFlight>();
    out.chunk_modules_ = std::move(chunk_modules);
    out.archive_ = std::move(archive);
    out.map_sizes_ = std::move(sizes);
    out.once_ = std::make_unique<Once>();
    out.verify_chunks_ = true;
    return out;
}

std::optional<ModuleMapSizes> ModularRun::map_sizes(const fs::path& module_dir) const {
    auto it = map_sizes_.find(module_dir.native());
    if (it == map_sizes_.end()) return std::nullopt;
    return it->second;
}

IoResult<fs::path> ModularRun::chunk_path(const ChunkId& id) const {
    auto it = chunk_paths_.find(id);
    if (it == chunk_paths_.end())
        return std::unexpected(IoError{IoErrorKind::NotFound, 0, fmt::format("chunk {} not found in any module", id)});
    return it->second;
}

void ModularRun::modules_to_install(const std::vector<std::string>& ids) {
    std::lock_guard lock(once_->mutex);
    if (!once_->install_modules) once_->install_modules = std::set<std::string>(ids.begin(), ids.end());
}

std::optional<std::set<std::string>> ModularRun::install_modules() const {
    std::lock_guard lock(once_->mutex);
    return once_->install_modules;
}

const std::vector<ChunkId>& ModularRun::chunk_order() const {
    std::lock_guard lock(once_->mutex);
    if (!once_->chunk_order) {
        std::vector<ChunkId> order;
        std::unordered_set<ChunkId> met;
        const auto& wanted = once_->install_modules;
        for (const auto& [path, entry] : archive_.files) {
            for (const auto& c : entry.chunks) {
                if (wanted && !chunk_modules_.empty()) {
                    auto owner = chunk_modules_.find(c);
                    if (owner != chunk_modules_.end() && !wanted->contains(owner->second)) continue;
                }
                if (met.insert(c).second) order.push_back(c);
            }
        }
        once_->chunk_order = std::move(order);
    }
    return *once_->chunk_order;
}

std::optional<std::string> missing_module(const fs::path& head) {
    auto run = ModularRunFile::open(head);
    if (!run) return std::nullopt;
    std::vector<DiscoveryWarning> warnings;
    const auto modules = game_modules(head, run->meta.run.game_id, warnings);
    auto absent = first_absent(run->meta.modules.expected, modules);
    // A folder whose module file cannot be read is there: it is not missing.
    if (absent && modular_run::unread_module_file(warnings, *absent)) return std::nullopt;
    return absent;
}

IoResult<std::string> relative(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;  // trailing separator of the root
        if (p == path.end() || *p != part) return std::unexpected(IoError::other("чанк лежит вне папки пакета"));
        ++p;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    std::string text = qf::text::from_utf8_lossy(rest.string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// ---- chunk access ------------------------------------------------------------

std::optional<TakenAway> ModularRun::away(const ChunkId& id) const {
    auto path = chunk_paths_.find(id);
    if (path == chunk_paths_.end()) return std::nullopt;
    const fs::path dir = path->second.parent_path().parent_path();
    auto was = module_dirs_.find(dir.native());
    if (was == module_dirs_.end()) return std::nullopt;
    auto name = modular_run::relative(root_, path->second);
    return folder_taken_away(dir, was->second, name ? *name : qf::text::from_utf8_lossy(path->second.native()));
}

std::optional<IoError> ModularRun::taken_away(const ChunkId& id) const {
    auto gone = away(id);
    if (!gone) return std::nullopt;
    return std::move(gone->error);
}

IoError ModularRun::told_away(const ChunkId& id, IoError e) const {
    if (e.stopped_or_full()) return e;
    auto gone = away(id);
    if (!gone) return e;
    // Told already (by the download that found the folder gone).
    if (e.kind == gone->error.kind &&
        e.message.find(debug_quote(qf::text::from_utf8_lossy(gone->folder.native()))) != std::string::npos)
        return e;
    return std::move(gone->error);
}

IoResult<fetched::OpenedChunk> ModularRun::ensure(const ChunkId& id, bool follow, bool alone,
                                                  bool single_use) const {
    if (!delivery_) {
        auto path = chunk_path(id);
        if (!path) return std::unexpected(path.error());
        auto file = open_chunk(archive_, id, *path);
        if (!file) return std::unexpected(told_away(id, file.error()));
        return fetched::OpenedChunk{std::move(*path), std::move(*file)};
    }
    return told_away(id, delivery_->ensure(
        id, [this](const ChunkId& c) { return chunk_path(c); },
        [this, alone]() -> const std::vector<ChunkId>& {
            // Nothing follows the chunk in an empty order: nothing is prefetched.
            static const std::vector<ChunkId> none;
            return alone ? none : chunk_order();
        },
        [this](const ChunkId& c) { return checked_digest(archive_, verify_chunks_, c); },
        [this](const ChunkId& c) -> std::optional<std::uint64_t> {
            auto meta = archive_.chunks.find(c);
            if (meta == archive_.chunks.end() || meta->second.size_compressed == 0) return std::nullopt;
            return meta->second.size_compressed;
        },
        [this, &id](const fs::path& p) { return open_chunk(archive_, id, p); }, follow, single_use,
        [this](const ChunkId& c) { return unpacks(c); }));
}

void ModularRun::will_unpack(const ChunkId& id) const {
    std::lock_guard lock(once_->mutex);
    if (!once_->unpacked) once_->unpacked.emplace();
    once_->unpacked->insert(id);
}

bool ModularRun::unpacks(const ChunkId& id) const {
    std::lock_guard lock(once_->mutex);
    return !once_->unpacked || once_->unpacked->contains(id);
}

ModularRun& ModularRun::with_delivery(fetched::Access access) {
    delivery_.reset();
    delivery_ = std::make_unique<fetched::Delivery>(std::move(access), root_, in_flight_);
    return *this;
}

void ModularRun::exhausted(const fs::path& path) const {
    if (streaming()) delivery_->exhausted(path);
}

void ModularRun::used_earlier(const ChunkId& id) const {
    if (!streaming()) return;
    auto path = chunk_path(id);
    if (!path) return;
    delivery_->used_earlier(id, *path);
}

IoResult<void> ModularRun::check_digest(const ChunkId& id, std::string_view actual) const {
    return qf::source::check_digest(archive_, verify_chunks_, id, actual);
}

std::shared_ptr<Sha256> ModularRun::digest_state(const ChunkId& id, const fetched::OpenedChunk& opened) const {
    // Bytes checked since they came, or a chunk not checked at all: nothing to hash.
    if (opened.checked || !checked_digest(archive_, verify_chunks_, id)) return nullptr;
    return std::make_shared<Sha256>();
}

IoResult<void> ModularRun::check_digest(const ChunkId& id, const std::shared_ptr<Sha256>& state) const {
    if (!state) return {};
    return check_digest(id, state->finish_hex());
}

bool ModularRun::restore_name_tails(const ChunkId& id, const fs::path& dest) const {
    return qf::source::restore_name_tails(archive_, id, dest);
}

IoResult<std::string> ModularRun::decode_checked(const ChunkId& id, fs::path* path) const {
    auto opened = ensure(id);
    if (!opened) return std::unexpected(opened.error());
    auto bytes = opened->file.read_all();
    if (!bytes) return std::unexpected(bytes.error());
    // The stored bytes are held to the chunk's digest before they are
    // decoded, as on the roads that decode while they read.
    if (auto state = digest_state(id, *opened)) {
        state->update(*bytes);
        if (auto checked = check_digest(id, state); !checked) return std::unexpected(checked.error());
    }
    auto plain = decode_zstd_all(*bytes, decoded_limit(archive_, id));
    if (!plain) return std::unexpected(plain.error());
    if (path) *path = std::move(opened->path);
    return plain;
}

IoResult<std::string> ModularRun::decompress_chunk(const ChunkId& id) const {
    fs::path path;
    auto plain = decode_checked(id, &path);
    if (!plain) return std::unexpected(told_away(id, plain.error()));
    exhausted(path);
    return plain;
}

IoResult<void> ModularRun::extract_chunk_to(const ChunkId& id, const fs::path& dest) const {
    auto plain = decompress_chunk(id);  // used up there
    if (!plain) return std::unexpected(plain.error());
    return unpack_decoded(id, *plain, dest);
}

IoResult<void> ModularRun::extract_chunk_keep(const ChunkId& id, const fs::path& dest) const {
    auto plain = decode_checked(id, nullptr);
    if (!plain) return std::unexpected(told_away(id, plain.error()));
    return unpack_decoded(id, *plain, dest);
}

IoResult<void> ModularRun::unpack_decoded(const ChunkId& id, const std::string& plain, const fs::path& dest) const {
    // The bytes matched their digest before they were decoded; the pass is
    // still held to what the map says its entries are.
    MemoryReader in(plain);
    return unpack_tar_checked(in, dest, {}, nullptr, decoded_limit(archive_, id), nullptr,
                              [&](const fs::path& pass) -> IoResult<void> {
                                  restore_name_tails(id, pass);
                                  return check_entry_kinds(id, pass);
                              });
}

std::vector<ChunkId> ModularRun::chunk_ids() const {
    std::vector<ChunkId> ids;
    ids.reserve(archive_.chunks.size());
    for (const auto& [id, meta] : archive_.chunks) ids.push_back(id);
    return ids;
}

std::uint64_t ModularRun::fetch_weight(const ChunkId& id) const {
    if (!streaming() || chunk_paths_.empty()) return 0;
    auto it = chunk_paths_.find(id);
    if (it == chunk_paths_.end() || regular_file(it->second)) return 0;
    auto meta = archive_.chunks.find(id);
    if (meta == archive_.chunks.end()) return 0;
    return meta->second.size_compressed != 0 ? meta->second.size_compressed : meta->second.size_decompressed;
}

namespace {

// Reads the rest of a chunk followed as it downloads, to its end: a
// failure of the download, or nothing.
IoResult<void> drain(FileReader& file) {
    std::vector<char> rest(kBlockSize);
    while (true) {
        auto got = file.read(rest.data(), rest.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
    }
}

IoResult<void> read_blocks(FileReader& file, const BlockSink& sink) {
    std::vector<char> block(kBlockSize);
    while (true) {
        auto got = file.read(block.data(), block.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        if (auto r = sink(std::string_view(block.data(), *got)); !r) return r;
    }
}

}  // namespace

IoResult<void> ModularRun::read_chunk_compressed(const ChunkId& id, const BlockSink& sink) const {
    auto opened = ensure(id);
    if (!opened) return std::unexpected(opened.error());
    return told_away(id, read_blocks(opened->file, sink));
}

IoResult<void> ModularRun::read_chunk_first(const ChunkId& id, const BlockSink& sink, bool* checked) const {
    // Fetched (and checked) with no prefetch sharing the line or the disk:
    // the prefetches start with the next chunk asked for, once what waited
    // for this one (the description, the ledger's first save) is done.
    auto opened = ensure(id, false, true);
    if (!opened) return std::unexpected(opened.error());
    if (checked) *checked = opened->checked;
    return told_away(id, read_blocks(opened->file, sink));
}

ChunkOrigin ModularRun::chunk_origin(const ChunkId& id) const {
    ChunkOrigin o;
    auto path = chunk_paths_.find(id);
    if (path == chunk_paths_.end()) {
        o.location = id + " (not found in any module)";
    } else {
        o.location = qf::text::from_utf8_lossy(path->second.string());
        struct stat st {};
        if (::stat(path->second.c_str(), &st) == 0) o.size = static_cast<std::uint64_t>(st.st_size);
    }
    auto owner = chunk_modules_.find(id);
    o.module = owner == chunk_modules_.end() ? "(unknown module)" : owner->second;
    return o;
}

IoResult<void> ModularRun::decompress_chunk_streaming(const ChunkId& id, const BlockSink& sink) const {
    return told_away(id, decode_chunk(id, sink, false));
}

IoResult<void> ModularRun::decompress_chunk_following(const ChunkId& id, const BlockSink& sink) const {
    return told_away(id, decode_chunk(id, sink, true));
}

IoResult<void> ModularRun::decode_chunk(const ChunkId& id, const BlockSink& sink, bool follow) const {
    auto opened = ensure(id, follow, false, true);
    if (!opened) return std::unexpected(opened.error());
    const auto state = digest_state(id, *opened);
    bool sink_failed = false;
    const BlockSink told = [&](std::string_view block) -> IoResult<void> {
        auto r = sink(block);
        if (!r) sink_failed = true;
        return r;
    };
    if (auto r = stream_zstd(state, opened->file, told, decoded_limit(archive_, id)); !r) {
        if (follow && streaming() && !sink_failed && !r.error().fetch_again) {
            // Bytes that do not decode may be a damaged download: its end
            // tells, and then the chunk is fetched anew when asked again.
            if (auto end = drain(opened->file); !end && end.error().fetch_again) return end;
        }
        return r;
    }
    auto checked = check_digest(id, state);
    if (checked) exhausted(opened->path);
    // Bytes read as they came may differ from the file the download left
    // (it started over): asked for again, the chunk is read from that file
    // or fetched anew.
    if (!checked && follow && streaming()) checked.error().fetch_again = true;
    return checked;
}

IoResult<void> ModularRun::extract_chunk_to_progress(const ChunkId& id, const fs::path& dest, const ByteCount& on_bytes,
                                                     FolderModes* later, WrittenPaths* wrote) const {
    // Fetched, the chunk is unpacked as it comes, and may turn out damaged
    // or broken off: nothing of that pass is placed, and the chunk is
    // unpacked once more from a new download. Bytes told on the first pass
    // are not told again.
    std::uint64_t told = 0;
    for (int pass = 1;; ++pass) {
        // What a failed pass listed was never placed: the list starts over,
        // and the pass compares as the first one did.
        if (wrote && pass > 1) wrote->restart();
        std::uint64_t seen = 0;
        auto r = told_away(id, unpack_tar_chunk(
            id, dest,
            [&](std::uint64_t n) {
                const std::uint64_t before = seen;
                seen += n;
                if (seen <= told) return;
                if (on_bytes) on_bytes(seen - std::max(before, told));
                told = seen;
            },
            later, wrote));
        if (r || pass > 1 || !worth_a_new_download(r.error()) || !streaming()) return r;
        qf::log::warn(fetched::kStreamLogTarget, "[stream] tar chunk {}: {} — unpacking it again from a new download", id,
                      r.error().to_string());
    }
}

IoResult<void> ModularRun::unpack_tar_chunk(const ChunkId& id, const fs::path& dest, const ByteCount& on_bytes,
                                            FolderModes* later, WrittenPaths* wrote) const {
    auto opened = ensure(id, true, false, true);
    if (!opened) return std::unexpected(opened.error());
    const auto state = digest_state(id, *opened);

    // The decoded stream, tar end marker and what follows it included, is
    // held to the size the map records.
    const std::uint64_t most = decoded_limit(archive_, id);
    TappedReader tap(opened->file, state);
    ZstdReader decoder(tap, most);
    CountingReader counted(decoder, on_bytes);

    EntryFilter filter;
    if (!archive_.files.empty()) {
        filter = [this, &id](const std::string& name) {
            // The unpack gives the name as it writes it ("a//b" and "a/./b"
            // come as "a/b"). The map holds safe paths only, so a name that
            // is no safe path is not found here and the unpack refuses it.
            auto it = archive_.files.find(name);
            if (it == archive_.files.end()) return true;
            const auto& chunks = it->second.chunks;
            return std::find(chunks.begin(), chunks.end(), id) != chunks.end();
        };
    }
    // The pass's entries stay in a folder of its own until the chunk's
    // digest matched and they are what the map says they are; only then
    // are they moved into place.
    const PassCheck check = [&](const fs::path& pass) -> IoResult<void> {
        // A file given back its full name is no longer where the list says.
        if (restore_name_tails(id, pass) && wrote) wrote->give_up();
        // Whatever follows the tar end marker still belongs to the chunk file.
        char sink[8192];
        while (true) {
            auto got = counted.read(sink, sizeof sink);
            if (!got) {
                if (got.error().kind == IoErrorKind::Interrupted) continue;
                return std::unexpected(got.error());
            }
            if (*got == 0) break;
        }
        if (auto checked = check_digest(id, state); !checked) {
            if (streaming()) checked.error().fetch_again = true;
            return checked;
        }
        return check_entry_kinds(id, pass);
    };
    if (auto r = unpack_tar_checked(counted, dest, filter, later, most, wrote, check); !r) {
        const IoError& e = r.error();
        const bool bad_bytes = e.corrupt_data || e.kind == IoErrorKind::InvalidData || e.kind == IoErrorKind::UnexpectedEof;
        if (streaming() && bad_bytes && !e.fetch_again) {
            // A stream that does not unpack may be a damaged download: its
            // end tells, and then the chunk is unpacked once more from a new one.
            if (auto end = drain(opened->file); !end && end.error().fetch_again) return end;
        }
        return r;
    }
    exhausted(opened->path);
    return {};
}

IoResult<void> ModularRun::check_entry_kinds(const ChunkId& id, const fs::path& pass) const {
    // The files the map places in the chunk, and the installer's own files
    // wherever the chunk holds them (the game's description, read by the
    // installer and the game's tools), are regular files: a link there
    // would have them read from anywhere.
    constexpr std::string_view kRecipe = ".meta/game.toml";
    auto not_a_file = [&](const std::string& path, std::string_view what) {
        IoError e = IoError::invalid_data(fmt::format("tar: chunk {} leaves {} {} as something other than a regular file",
                                                      id, what, debug_quote(path)));
        e.corrupt_data = true;
        return std::unexpected(std::move(e));
    };
    auto kind_of = [&](const std::string& path) -> std::optional<mode_t> {
        struct stat st {};
        if (::lstat((pass / path).c_str(), &st) != 0) return std::nullopt;  // missing: told apart later
        return st.st_mode & S_IFMT;
    };
    for (const auto& [path, entry] : archive_.files) {
        if (entry.chunks.empty() || entry.chunks.front() != id) continue;
        if (auto kind = kind_of(path); kind && *kind != S_IFREG) return not_a_file(path, "the mapped file");
    }
    const std::string top(kRecipe);
    std::vector<std::string> recipes{top};
    std::error_code ec;
    for (fs::directory_iterator it(pass, ec), end; !ec && it != end; it.increment(ec))
        recipes.push_back(it->path().filename().string() + "/" + top);
    for (const auto& path : recipes)
        if (auto kind = kind_of(path); kind && *kind != S_IFREG) return not_a_file(path, "the game's description");
    return {};
}

}  // namespace qf::source::modular_run
