// The download of a package head and the description files of its module
// folders into a local cache folder.

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/source/fetched.hpp"

namespace qf::source::fetched {

namespace fs = std::filesystem;

namespace {

// A listed name used as a local file or folder name must be one plain path
// component: the listing comes from the server, and nothing it says may
// place a file outside the cache folder.
bool plain_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Item {
    std::string name;  // relative to the game folder, "/" between folder and file
    fs::path local;    // relative to the cache folder
    std::uint64_t size = 0;
};

// How deep module folders are looked for below the game folder and below
// the head's sibling folder: as deep as discovery looks on disk.
constexpr unsigned kModuleDepth = 4;
// Folder listings asked for while looking for module folders: a game
// folder holds a few dozen; a share listing more is not followed further.
constexpr std::size_t kMaxListings = 1000;

void skipped(const std::string& name) {
    qf::log::warn(kLogTarget, "skipping listed name {}: not a plain file name", qf::text::debug_quote(name));
}

// Finds the module folders of the game folder on the share the way
// discovery finds them on disk beside a head: a folder holding a
// "module.toml" is a module folder, whose ".toml" files are fetched and
// below which nothing is looked at; any other folder is looked into, down
// to kModuleDepth levels. Hidden folders and names that are no single
// plain path component are passed over.
class ModuleWalk {
public:
    ModuleWalk(const Access& access, std::vector<Item>& items) : access_(access), items_(items) {}

    // `folder` ("" for the game folder itself, else "a/b") with its listing.
    IoResult<void> walk(const std::string& folder, const std::vector<Entry>& listing, unsigned depth,
                        const std::optional<std::string>& pass_over) {
        auto joined = [&](const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
        const bool module = std::any_of(listing.begin(), listing.end(),
                                        [](const Entry& e) { return !e.is_dir && e.name == "module.toml"; });
        if (module) {
            for (const auto& f : listing) {
                if (f.is_dir || !ends_with(f.name, ".toml")) continue;
                if (!plain_component(f.name)) {
                    skipped(joined(f.name));
                    continue;
                }
                items_.push_back({joined(f.name), fs::path(joined(f.name)), f.size});
            }
            return {};
        }
        if (depth >= kModuleDepth) return {};
        std::vector<std::string> subs;
        for (const auto& e : listing) {
            if (!e.is_dir) continue;
            if (!plain_component(e.name)) {
                skipped(joined(e.name));
                continue;
            }
            if (e.name.front() == '.' || !qf::text::is_utf8(e.name)) continue;
            if (pass_over && joined(e.name) == *pass_over) continue;
            subs.push_back(e.name);
        }
        std::sort(subs.begin(), subs.end());
        subs.erase(std::unique(subs.begin(), subs.end()), subs.end());
        for (const auto& sub : subs) {
            auto inner = list(joined(sub));
            if (!inner) return std::unexpected(inner.error());
            if (!*inner) return {};
            if (auto r = walk(joined(sub), **inner, depth + 1, pass_over); !r) return r;
        }
        return {};
    }

    // The listing of a folder; nullopt once the listing budget is spent.
    IoResult<std::optional<std::vector<Entry>>> list(const std::string& folder) {
        if (listings_ >= kMaxListings) {
            if (listings_++ == kMaxListings)
                qf::log::warn(kLogTarget, "stopped looking for module folders after {} folder listings", kMaxListings);
            return std::optional<std::vector<Entry>>();
        }
        ++listings_;
        auto r = access_.list(folder);
        if (!r) return std::unexpected(r.error());
        return std::optional<std::vector<Entry>>(std::move(*r));
    }

private:
    const Access& access_;
    std::vector<Item>& items_;
    std::size_t listings_ = 0;
};

}  // namespace

IoResult<fs::path> download_head(const Access& access, std::string_view head_name, const fs::path& cache,
                                 const HeadProgress& progress) {
    {
        std::error_code ec;
        fs::create_directories(cache, ec);
        if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    }
    auto top = access.list("");
    if (!top) return std::unexpected(top.error());

    const Entry* head = nullptr;
    for (const auto& e : *top) {
        if (e.name == head_name) {
            head = &e;
            break;
        }
    }
    if (!head) return std::unexpected(IoError{IoErrorKind::NotFound, 0, "на раздаче нет " + std::string(head_name)});
    if (!plain_component(head_name)) {
        qf::log::warn(kLogTarget, "skipping listed name {}: not a plain file name", qf::text::debug_quote(head_name));
        return std::unexpected(IoError{IoErrorKind::NotFound, 0, "на раздаче нет " + std::string(head_name)});
    }

    std::vector<Item> items;
    items.push_back({std::string(head_name), fs::path(std::string(head_name)), head->size});
    // Beside the head (its sibling folder passed over), then in the sibling
    // folder named like the head without its extension, as on disk.
    const std::string sibling = fs::path(std::string(head_name)).replace_extension().string();
    ModuleWalk modules(access, items);
    if (auto r = modules.walk("", *top, 0, sibling); !r) return std::unexpected(r.error());
    const bool sibling_listed = sibling != head_name && std::any_of(top->begin(), top->end(), [&](const Entry& e) {
        return e.is_dir && e.name == sibling;
    });
    if (sibling_listed) {
        auto inner = modules.list(sibling);
        if (!inner) return std::unexpected(inner.error());
        if (*inner) {
            if (auto r = modules.walk(sibling, **inner, 0, std::nullopt); !r) return std::unexpected(r.error());
        }
    }

    std::uint64_t total = 0;
    for (const auto& it : items) total += it.size;
    std::uint64_t done = 0;
    for (const auto& it : items) {
        if (progress) progress(done, total, it.name);
        const fs::path target = cache / it.local;
        bool reuse = false;
        if (it.size != 0 && !ends_with(it.name, ".toml")) {
            struct stat st {};
            reuse = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    static_cast<std::uint64_t>(st.st_size) == it.size;
        }
        if (!reuse) {
            const std::uint64_t base = done;
            const std::uint64_t listed = it.size;
            auto r = fetch_watching(access, it.name, target, [&](std::uint64_t got, std::uint64_t) {
                if (progress) progress(base + std::min(got, listed), total, it.name);
            });
            if (!r) return std::unexpected(r.error());
        }
        done += it.size;
    }
    if (progress) progress(total, total, "");
    return cache / fs::path(std::string(head_name));
}

}  // namespace qf::source::fetched
