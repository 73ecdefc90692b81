/*
 * Builds a summary of the package from its discovered modules: sizes, the bytes needed by the
 * selected ones and the redistributable depots they contain. from_modules resolves the selection,
 * then reads each module's manifest for chunk sizes and file paths. publish stores the result in a
 * per-thread slot, which package, needed_bytes and depots read. Those readers see nothing until
 * publish or set_package has run on the same thread.
 */
#include "qf/installer/summary.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/installer/components.hpp"
#include "qf/selfextract/header.hpp"

namespace qf::installer::summary {

namespace {

constexpr std::string_view kTarget = "qf_installer::summary";

// thread_local gives each thread its own slot, so a summary published on one thread is not visible
// from another. The pointee is const, and a caller holding a shared_ptr keeps its summary alive
// after the slot is replaced.
std::shared_ptr<const PackageSummary>& slot() {
    thread_local std::shared_ptr<const PackageSummary> current;
    return current;
}

// An empty manifest name means "manifest.toml". A directory or a missing file gives nullopt
// without a log line, while other read errors and parse errors are logged as warnings.
std::optional<qf::selfextract::header::ArchiveMap> read_map(const std::filesystem::path& folder,
                                                            std::string_view manifest) {
    const auto path = folder / (manifest.empty() ? std::string_view("manifest.toml") : manifest);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    // The package's file: a regular file of bounded size only, so a FIFO
    // or a link to a device there holds nothing up.
    auto bytes = qf::read_file_bytes(path, qf::kMaxDescriptionSize);
    if (!bytes) {
        if (bytes.error().kind != qf::IoErrorKind::NotFound)
            qf::log::warn(kTarget, "summary: module manifest {} is not read: {}",
                          qf::text::debug_quote(qf::text::from_utf8_lossy(path.native())), bytes.error().to_string());
        return std::nullopt;
    }
    auto map = qf::selfextract::header::ArchiveMap::from_bytes(*bytes);
    if (!map) {
        qf::log::warn(kTarget, "summary: module manifest {} is not read: {}",
                      qf::text::debug_quote(qf::text::from_utf8_lossy(path.native())), map.error().to_string());
        return std::nullopt;
    }
    return std::move(*map);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && qf::text::ascii_lower(a) == qf::text::ascii_lower(b);
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // Comparing against max - b avoids the overflow itself: for a = max - 1 and b = 5, a exceeds
    // max - 5, so the result is max instead of wrapping to 3.
    return a > max - b ? max : a + b;
}

// Adds up decompressed chunk sizes, not file sizes, and a manifest that cannot be read counts as
// 0.
std::uint64_t module_bytes(const std::filesystem::path& folder, std::string_view manifest) {
    auto map = read_map(folder, manifest);
    if (!map) return 0;
    std::uint64_t total = 0;
    for (const auto& [id, chunk] : map->chunks) total = saturating_add(total, chunk.size_decompressed);
    return total;
}

std::vector<std::string> module_paths(const std::filesystem::path& folder, std::string_view manifest) {
    auto map = read_map(folder, manifest);
    if (!map) return {};
    std::vector<std::string> paths;
    paths.reserve(map->files.size());
    for (const auto& [path, entry] : map->files) paths.push_back(path);
    return paths;
}

// Reduces install script paths to the folder below the redistributables:
// "x/_CommonRedist/vcredist/2019/installscript.vdf" gives "vcredist/2019". The result is sorted
// and free of duplicates.
std::vector<std::string> depots_in(const std::vector<std::string>& paths) {
    constexpr std::string_view kRedist = "_CommonRedist/";
    std::vector<std::string> depots;
    // The path is copied because its backslashes are rewritten, and the views below point into
    // that copy.
    for (std::string path : paths) {
        std::replace(path.begin(), path.end(), '\\', '/');
        const auto slash = path.rfind('/');
        const std::string_view last = slash == std::string::npos ? std::string_view(path)
                                                                 : std::string_view(path).substr(slash + 1);
        if (!ascii_iequal(last, "installscript.vdf")) continue;
        const std::string_view folder =
            slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
        const auto at = folder.find(kRedist);
        // The search text ends in a slash, so a script lying directly in _CommonRedist has no
        // depot name and is passed over.
        if (at == std::string_view::npos) continue;
        depots.emplace_back(folder.substr(at + kRedist.size()));
    }
    std::sort(depots.begin(), depots.end());
    depots.erase(std::unique(depots.begin(), depots.end()), depots.end());
    return depots;
}

std::expected<PackageSummary, qf::source::modular_run::ResolverError> PackageSummary::from_modules(
    std::vector<DiscoveredModule> discovered, std::string runtime) {
    auto selected = qf::source::modular_run::resolve_active(discovered);
    if (!selected) {
        qf::log::warn(kTarget, "summary: resolve — {}", selected.error().to_string());
        return std::unexpected(selected.error());
    }
    PackageSummary s;
    s.runtime = std::move(runtime);
    // Sizes cover every discovered module, selected or not, whereas needed and depots below count
    // only the selected ones.
    for (const auto& m : discovered) s.sizes[m.id()] = module_bytes(m.dir, m.config.content.manifest);
    std::vector<std::string> paths;
    for (const auto& m : *selected) {
        const auto bytes = s.sizes.count(m.id()) ? s.sizes[m.id()] : module_bytes(m.dir, m.config.content.manifest);
        s.modules.push_back({m.id(), m.config.module.name,
                             std::string(components::type_name(m.config.module.type)), bytes});
        s.needed = saturating_add(s.needed, bytes);
        auto module_files = module_paths(m.dir, m.config.content.manifest);
        paths.insert(paths.end(), std::make_move_iterator(module_files.begin()),
                     std::make_move_iterator(module_files.end()));
    }
    s.depots = depots_in(paths);
    // Moved last, because the size loop above still reads discovered.
    s.discovered = std::move(discovered);
    qf::log::info(kTarget, "summary: {} module(s), {} byte(s) to write", s.modules.size(), s.needed);
    return s;
}

bool publish(std::vector<DiscoveredModule> discovered, std::string runtime) {
    auto summary = PackageSummary::from_modules(std::move(discovered), std::move(runtime));
    if (!summary) {
        // A failed resolve clears the slot, so no summary of an earlier package remains.
        slot().reset();
        return false;
    }
    slot() = std::make_shared<const PackageSummary>(std::move(*summary));
    return true;
}

void set_package(std::shared_ptr<const PackageSummary> summary) { slot() = std::move(summary); }

std::shared_ptr<const PackageSummary> package() { return slot(); }

std::uint64_t needed_bytes(std::uint64_t fallback) {
    const auto& s = slot();
    // A total of 0 also yields the fallback, since unreadable manifests add up to 0 as well.
    return s && s->needed != 0 ? s->needed : fallback;
}

std::vector<std::string> depots() {
    const auto& s = slot();
    return s ? s->depots : std::vector<std::string>{};
}

}  // namespace qf::installer::summary
