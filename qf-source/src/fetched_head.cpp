// The download of a package head and the description files of its module
// folders into a local cache folder.

#include <sys/stat.h>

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
    for (const auto& e : *top) {
        if (!e.is_dir || e.name.find('.') == std::string::npos || e.name.front() == '.') continue;
        if (!plain_component(e.name)) {
            qf::log::warn(kLogTarget, "skipping listed name {}: not a plain file name", qf::text::debug_quote(e.name));
            continue;
        }
        auto inner = access.list(e.name);
        if (!inner) return std::unexpected(inner.error());
        for (const auto& f : *inner) {
            if (f.is_dir || !ends_with(f.name, ".toml")) continue;
            if (!plain_component(f.name)) {
                qf::log::warn(kLogTarget, "skipping listed name {}: not a plain file name",
                              qf::text::debug_quote(e.name + "/" + f.name));
                continue;
            }
            items.push_back({e.name + "/" + f.name, fs::path(e.name) / f.name, f.size});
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
