#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/core/preflight.hpp"

namespace qf::core::install {

namespace fs = std::filesystem;
using qf::IoError;
using qf::IoResult;
using qf::selfextract::header::ChunkContainer;
using qf::selfextract::header::ChunkMeta;
using qf::selfextract::header::FileMappingEntry;
using qf::selfextract::header::FileMode;

std::string_view module_of(std::string_view p) {
    const auto slash = p.find('/');
    return slash == std::string_view::npos ? p : p.substr(0, slash);
}

std::string_view name_of(std::string_view p) {
    const auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

IoError link_refused(const fs::path& where) {
    return IoError{qf::IoErrorKind::InvalidData, 0,
                   fmt::format("refusing to write through {}: not a plain folder", where.string())};
}

// Opens (making when missing) one folder level below `parent` without
// following a link.
IoResult<Fd> open_dir_at(int parent, const std::string& name, const fs::path& shown) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last_os_error());
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR) return std::unexpected(link_refused(shown));
        return std::unexpected(IoError::from_errno(err));
    }
    return Fd(fd);
}

// Writes through a buffer of 8192 bytes; blocks at least that long go straight out.
class FileWriter {
public:
    explicit FileWriter(int fd) : fd_(fd) {}
    ~FileWriter() = default;

    IoResult<void> write(std::string_view data) {
        if (len_ + data.size() > sizeof buf_) {
            if (auto r = flush(); !r) return r;
        }
        if (data.size() >= sizeof buf_) return write_all(data);
        std::memcpy(buf_ + len_, data.data(), data.size());
        len_ += data.size();
        return {};
    }
    IoResult<void> flush() {
        if (len_ == 0) return {};
        auto r = write_all(std::string_view(buf_, len_));
        len_ = 0;
        return r;
    }
    IoResult<void> close() {
        if (auto r = flush(); !r) return r;
        if (::close(fd_.release()) != 0) return std::unexpected(IoError::last_os_error());
        return {};
    }

private:
    IoResult<void> write_all(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(IoError::last_os_error());
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Fd fd_;
    char buf_[8192];
    std::size_t len_ = 0;
};

std::uint64_t size_of(const qf::source::ArchiveMap& map, const std::string& chunk) {
    auto it = map.chunks.find(chunk);
    return it == map.chunks.end() ? 0 : it->second.size_decompressed;
}

std::string id8(std::string_view id) { return std::string(id.substr(0, 8)); }

bool chosen(std::string_view path, const std::vector<std::string>& modules) {
    if (modules.empty()) return true;
    const auto m = module_of(path);
    return std::find(modules.begin(), modules.end(), m) != modules.end();
}

std::size_t module_index(std::string_view path, const std::vector<std::string>& modules) {
    const auto m = module_of(path);
    auto it = std::find(modules.begin(), modules.end(), m);
    return it == modules.end() ? 0 : static_cast<std::size_t>(it - modules.begin());
}

struct Labels {
    const char* chunk;
    const char* bundle;
    const char* block;
    const char* unpacked;
    const char* installed;
    const char* there;
    const char* assembled;
};

const Labels& labels(bool ru) {
    static const Labels kRu{"кусок", "пачка файлов", "блок", "уже распакован", "уже стоит", "уже на месте", "уже собран"};
    static const Labels kEn{"chunk",           "a bundle of files", "block",           "already unpacked",
                            "already installed", "already there",   "already assembled"};
    return ru ? kRu : kEn;
}

IoError interrupted() { return IoError{qf::IoErrorKind::Interrupted, 0, "install cancelled"}; }

bool is_set(const Flag& f) { return f && f->load(); }

}  // namespace

IoResult<int> create_beneath(const fs::path& root, std::string_view rel) {
    auto safe = qf::safe_relative(rel);
    if (!safe) return std::unexpected(IoError::invalid_data(fmt::format("unsafe path in the package: {}", rel)));
    std::vector<std::string> parts;
    for (const auto& c : *safe) parts.push_back(c.string());
    if (parts.empty()) return std::unexpected(IoError::invalid_data(fmt::format("unsafe path in the package: {}", rel)));

    int rfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rfd < 0) return std::unexpected(IoError::last_os_error());
    Fd dir(rfd);
    fs::path shown = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        shown /= parts[i];
        auto next = open_dir_at(dir.get(), parts[i], shown);
        if (!next) return std::unexpected(next.error());
        dir = std::move(*next);
    }
    int fd = ::openat(dir.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) return std::unexpected(link_refused(shown / parts.back()));
        return std::unexpected(IoError::from_errno(err));
    }
    return fd;
}

void restore_permissions(const fs::path& path, std::optional<std::uint32_t> unix_mode) {
    if (!unix_mode) return;
    const std::uint32_t mode = *unix_mode & 0777;
    // The file was just created by us without following links; a link put
    // in its place since is still not followed.
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, 0) != 0) {
        qf::log::warn(kLogTarget, "could not set mode {:o} on {}: {}", mode, path.string(),
                      IoError::last_os_error().to_string());
    }
}

bool SkipPlan::file_present(std::string_view path, const std::vector<std::string>& chunks, const Owners& owners,
                            std::size_t index) const {
    if (chunks.empty() || !installed || installed->empty()) return false;
    for (const auto& c : chunks)
        if (!installed->contains(c)) return false;
    if (!resolve) return false;
    auto on_disk = resolve(path);
    if (!on_disk) return false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(*on_disk, ec))) return false;
    if (touched && touched->contains(*on_disk)) return false;
    auto o = owners.find(*on_disk);
    return o == owners.end() || o->second >= index;
}

bool SkipPlan::tar_present(const std::map<std::string, FileMappingEntry>& files, const std::string& chunk,
                           const Owners& owners, const std::vector<std::string>& modules) const {
    if (!installed || !installed->contains(chunk)) return false;
    for (const auto& [path, entry] : files) {
        if (entry.chunks.empty() || entry.chunks.front() != chunk) continue;
        if (!file_present(path, entry.chunks, owners, module_index(path, modules))) return false;
    }
    return true;
}

namespace {

bool is_tar_stream(const qf::source::ArchiveMap& map, const FileMappingEntry& e) {
    if (e.mode != FileMode::Stream || e.chunks.empty()) return false;
    auto it = map.chunks.find(e.chunks.front());
    return it != map.chunks.end() && it->second.container == ChunkContainer::Tar;
}

SkipPlan::Owners owners_of(const qf::source::ArchiveMap& map, const SkipPlan& plan,
                           const std::vector<std::string>& modules) {
    SkipPlan::Owners next;
    while (true) {
        const SkipPlan::Owners current = next;
        std::map<std::string, bool> tar_decided;
        for (const auto& [path, entry] : map.files) {
            if (!chosen(path, modules)) continue;
            const std::size_t index = module_index(path, modules);
            bool present;
            if (is_tar_stream(map, entry)) {
                const auto& c = entry.chunks.front();
                auto d = tar_decided.find(c);
                if (d == tar_decided.end()) d = tar_decided.emplace(c, plan.tar_present(map.files, c, current, modules)).first;
                present = d->second;
            } else {
                present = plan.file_present(path, entry.chunks, current, index);
            }
            if (present) continue;
            if (auto on_disk = plan.resolve ? plan.resolve(path) : std::nullopt) {
                auto [it, inserted] = next.emplace(*on_disk, index);
                if (!inserted) it->second = std::min(it->second, index);
            }
        }
        if (next == current) return next;
    }
}

using Fault = std::optional<qf::source::verify::VerifyError>;

// A failure of the source while it read `chunk`. A full disk, a cancel or an
// interrupted call is passed on as it is; for anything else the chunk is
// looked at, and when it is at fault the error is marked as damaged data and
// the fault kept for the caller.
IoError source_failure(const UnpackSource& source, const std::string& chunk, IoError e, Fault* fault) {
    if (e.kind == qf::IoErrorKind::Interrupted) return e;
    switch (e.os_errno) {
        case EINTR:
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return e;
        default: break;
    }
    if (auto f = qf::source::verify::chunk_fault(source, chunk, e)) {
        e.corrupt_data = true;
        if (fault) *fault = std::move(*f);
    }
    return e;
}

// Every path the map places in a tar chunk, by chunk id.
std::map<std::string, std::vector<const std::string*>> tar_members(const qf::source::ArchiveMap& map) {
    std::map<std::string, std::vector<const std::string*>> out;
    for (const auto& [path, entry] : map.files) {
        if (entry.mode != FileMode::Stream || entry.chunks.empty()) continue;
        auto it = map.chunks.find(entry.chunks.front());
        if (it != map.chunks.end() && it->second.container == ChunkContainer::Tar) out[it->first].push_back(&path);
    }
    return out;
}

bool present_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The first path of `members` that is not on disk below `dir` after its
// chunk was unpacked. A long name the tar writer cut and the name repair
// could not give back (two names sharing their cut form) stays under its cut
// name and is not missing.
const std::string* first_missing(const fs::path& dir, const std::vector<const std::string*>& members) {
    for (const std::string* path : members) {
        if (present_no_follow(dir / *path)) continue;
        if (path->size() > 100) {
            std::size_t cut = 100;
            while (cut > 0 && (static_cast<unsigned char>((*path)[cut]) & 0xC0) == 0x80) --cut;
            if (present_no_follow(dir / path->substr(0, cut))) continue;
        }
        return path;
    }
    return nullptr;
}

// Streams the chunks of one file into it; the digest when `sha` is given.
IoResult<void> write_chunks(const UnpackSource& source, const fs::path& install_dir, const std::string& path,
                            const std::vector<std::string>& chunks, ByteMeter& meter, const Flag& cancel,
                            qf::source::Sha256* sha, const Labels& l, bool batch, Fault* fault) {
    auto fd = create_beneath(install_dir, path);
    if (!fd) return std::unexpected(fd.error());
    FileWriter out(*fd);
    const auto& map = source.archive_map();
    const std::string name(name_of(path));
    const std::size_t n = chunks.size();
    for (std::size_t k = 0; k < n; ++k) {
        const auto& c = chunks[k];
        const std::uint64_t size = size_of(map, c);
        if (batch) {
            emit(meter.progress(), progress::Note{fmt::format("{} {} · {} {}/{} · {}", l.chunk, id8(c), l.block, k + 1, n, name)});
            meter.chunk(c, size, fmt::format("{} {}/{} · {}", l.block, k + 1, n, name));
        } else {
            emit(meter.progress(), progress::Note{fmt::format("{} {} · {} · {}", l.chunk, id8(c),
                                                              qf::core::preflight::format_bytes(size), name)});
            meter.chunk(c, size, name);
        }
        bool sink_failed = false;
        auto r = source.decompress_chunk_streaming(c, [&](std::string_view block) -> IoResult<void> {
            if (is_set(cancel)) {
                sink_failed = true;
                return std::unexpected(interrupted());
            }
            if (sha) sha->update(block);
            if (auto w = out.write(block); !w) {
                sink_failed = true;
                return w;
            }
            meter.add(block.size());
            return {};
        });
        if (!r) {
            if (sink_failed) return r;
            return std::unexpected(source_failure(source, c, std::move(r.error()), fault));
        }
        if (batch) meter.tally().credit(c, UINT64_MAX);
    }
    return out.close();
}

// One raw file or tar chunk written by the pool, with what came of it.
struct Unit {
    bool tar = false;
    std::string path;  // the archive path of a raw file
    std::string chunk;
    std::optional<std::uint32_t> unix_mode;
    std::uint64_t size = 0;
    const std::vector<const std::string*>* members = nullptr;  // of a tar chunk

    bool done = false;  // guarded by the pool's lock
    IoResult<void> result;
    bool sink_failed = false;  // the write failed or stopped, not the source
    std::uint64_t seen = 0;    // decompressed bytes the tar extraction reported
    const std::string* missing = nullptr;  // a file the tar chunk should have held
};

// Raw files and tar chunks are independent of each other: a few worker
// threads (at most one per core) write them while the pipeline thread walks
// the map, keeps the events in path order and settles each unit in turn.
// Memory stays bounded by the workers: a queued unit holds no buffer.
class UnitPool {
public:
    using Work = std::function<void(Unit&)>;

    UnitPool(std::size_t threads, Work work) : work_(std::move(work)) {
        try {
            for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked (none at all: units run on the caller).
        }
    }
    ~UnitPool() {
        {
            std::lock_guard lk(mu_);
            closing_ = true;
        }
        jobs_.notify_all();
        for (auto& t : threads_) t.join();
    }
    UnitPool(const UnitPool&) = delete;
    UnitPool& operator=(const UnitPool&) = delete;

    std::size_t threads() const { return threads_.size(); }

    void push(Unit& u) {
        if (threads_.empty()) {
            work_(u);
            u.done = true;
            return;
        }
        {
            std::lock_guard lk(mu_);
            queue_.push_back(&u);
        }
        jobs_.notify_one();
    }
    // True once the unit is done; false when `wait` passed first.
    bool wait(const Unit& u, std::chrono::milliseconds wait) {
        std::unique_lock lk(mu_);
        return finished_.wait_for(lk, wait, [&] { return u.done; });
    }

private:
    void run() {
        while (true) {
            Unit* u = nullptr;
            {
                std::unique_lock lk(mu_);
                jobs_.wait(lk, [&] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                u = queue_.front();
                queue_.pop_front();
            }
            work_(*u);
            {
                std::lock_guard lk(mu_);
                u->done = true;
            }
            finished_.notify_all();
        }
    }

    Work work_;
    std::mutex mu_;
    std::condition_variable jobs_;
    std::condition_variable finished_;
    std::deque<Unit*> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

std::size_t pool_threads() {
    // Each working thread holds one decoder and its block buffers.
    constexpr std::size_t kMost = 8;
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores == 0 ? 1 : cores, 1, kMost);
}

// Writes one unit on a worker thread; `stop` is the cancel flag or the
// pipeline's own stop, tested before the unit and before every block.
void write_unit(const UnpackSource& source, const fs::path& install_dir, Unit& u, const Flag& cancel,
                const std::atomic<bool>& stop, std::atomic<std::uint64_t>& fresh) {
    if (stop.load() || is_set(cancel)) {
        u.sink_failed = true;
        u.result = std::unexpected(interrupted());
        return;
    }
    if (u.tar) {
        auto r = source.extract_chunk_to_progress(u.chunk, install_dir, [&](std::uint64_t n) {
            u.seen += n;
            fresh.fetch_add(n, std::memory_order_relaxed);
        });
        if (!r) {
            u.result = std::move(r);
            return;
        }
        if (u.members) u.missing = first_missing(install_dir, *u.members);
        return;
    }
    auto fd = create_beneath(install_dir, u.path);
    if (!fd) {
        u.sink_failed = true;
        u.result = std::unexpected(fd.error());
        return;
    }
    FileWriter out(*fd);
    auto r = source.decompress_chunk_streaming(u.chunk, [&](std::string_view block) -> IoResult<void> {
        if (stop.load(std::memory_order_relaxed) || is_set(cancel)) {
            u.sink_failed = true;
            return std::unexpected(interrupted());
        }
        if (auto w = out.write(block); !w) {
            u.sink_failed = true;
            return w;
        }
        fresh.fetch_add(block.size(), std::memory_order_relaxed);
        return {};
    });
    if (!r) {
        u.result = std::move(r);
        return;
    }
    if (auto c = out.close(); !c) {
        u.sink_failed = true;
        u.result = std::move(c);
        return;
    }
    restore_permissions(install_dir / u.path, u.unix_mode);
}

// Lets the ledger flush in the background for one unpack; on the way out
// a flush still running is waited for.
class BackgroundFlush {
public:
    explicit BackgroundFlush(resume::Ledger& l) : ledger_(l) { ledger_.flush_in_background(true); }
    ~BackgroundFlush() { ledger_.flush_in_background(false); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

private:
    resume::Ledger& ledger_;
};

}  // namespace

IoResult<void> unpack_v3(const UnpackSource& source, const fs::path& install_dir, ByteMeter& meter, const Flag& cancel,
                         const std::vector<std::string>& modules, bool ru_flag, resume::Ledger& ledger,
                         const SkipPlan* skip, Fault* fault) {
    const auto& map = source.archive_map();
    const Labels& l = labels(ru_flag);
    const ProgressSender* progress = meter.progress();
    const SkipPlan::Owners owners = skip ? owners_of(map, *skip, modules) : SkipPlan::Owners{};
    std::set<std::string> tars_met;
    const auto members = tar_members(map);
    // The checkpoints' flushes run beside the units: nothing waits for them.
    const BackgroundFlush background(ledger);

    // Units handed to the pool, in path order. The oldest is settled first:
    // its bytes, credit and ledger entry, or its failure. A unit counts only
    // when the cancel flag was still clear once everything before it was
    // settled, as if the units had been written one after the other
    // (`head_reached`: the oldest unit has passed that test).
    std::atomic<std::uint64_t> fresh{0};
    std::atomic<bool> stop{false};
    std::deque<std::unique_ptr<Unit>> in_flight;
    std::unique_ptr<UnitPool> pool;
    std::size_t most_in_flight = 0;
    bool head_reached = false;

    auto pump = [&] {
        if (const std::uint64_t n = fresh.exchange(0, std::memory_order_relaxed)) meter.add(n);
    };
    auto settle = [&](Unit& u) -> IoResult<void> {
        if (!u.result) {
            if (u.sink_failed) return std::move(u.result);
            return std::unexpected(source_failure(source, u.chunk, std::move(u.result.error()), fault));
        }
        if (u.missing) {
            auto f = qf::source::verify::chunk_incomplete(source, u.chunk, *u.missing);
            IoError e = IoError::invalid_data(f.to_string());
            e.corrupt_data = true;
            if (fault) *fault = std::move(f);
            return std::unexpected(std::move(e));
        }
        if (u.tar) meter.add(u.size > u.seen ? u.size - u.seen : 0);
        meter.tally().credit(u.chunk, UINT64_MAX);
        ledger.finished(u.tar ? u.chunk : u.path, u.size);
        return {};
    };
    // Waits for the oldest unit and settles it.
    auto settle_head = [&]() -> IoResult<void> {
        Unit& u = *in_flight.front();
        while (!pool->wait(u, std::chrono::milliseconds(25))) pump();
        pump();
        if (!head_reached && is_set(cancel)) return std::unexpected(interrupted());
        auto r = settle(u);
        in_flight.pop_front();
        head_reached = false;
        return r;
    };
    auto settle_all = [&]() -> IoResult<void> {
        while (!in_flight.empty())
            if (auto r = settle_head(); !r) return r;
        return {};
    };
    // Every way out waits for the units still running; none of them counts.
    auto leave = [&](IoResult<void> r) -> IoResult<void> {
        if (!r) stop.store(true);
        while (!in_flight.empty()) {
            while (!pool->wait(*in_flight.front(), std::chrono::milliseconds(25))) {
            }
            in_flight.pop_front();
        }
        fresh.store(0);
        return r;
    };
    auto dispatch = [&](std::unique_ptr<Unit> u) -> IoResult<void> {
        if (!pool) {
            pool = std::make_unique<UnitPool>(pool_threads(), [&](Unit& unit) {
                write_unit(source, install_dir, unit, cancel, stop, fresh);
            });
            most_in_flight = 2 * std::max<std::size_t>(pool->threads(), 1);
        }
        if (in_flight.empty()) head_reached = true;
        in_flight.push_back(std::move(u));
        pool->push(*in_flight.back());
        while (in_flight.size() >= most_in_flight)
            if (auto r = settle_head(); !r) return r;
        return {};
    };

    for (const auto& [path, entry] : map.files) {
        if (!chosen(path, modules)) continue;
        if (is_set(cancel)) {
            // The unit being written still counts when it ends well.
            if (!in_flight.empty() && head_reached) {
                if (auto r = settle_head(); !r) return leave(std::move(r));
            }
            return leave(std::unexpected(interrupted()));
        }
        const std::string name(name_of(path));
        const std::size_t index = module_index(path, modules);

        if (entry.mode == FileMode::Batch) {
            if (!entry.final_sha256)
                return leave(std::unexpected(
                    IoError::other(fmt::format("file {} has mode=batch without final_sha256", path))));
            std::uint64_t size = 0;
            for (const auto& c : entry.chunks) size += size_of(map, c);
            const bool in_ledger = ledger.done.contains(path);
            if (in_ledger || (skip && skip->file_present(path, entry.chunks, owners, index))) {
                emit(progress, progress::Note{fmt::format("{} · {}", name, in_ledger ? l.assembled : l.installed)});
                for (const auto& c : entry.chunks) meter.tally().credit(c, UINT64_MAX);
                meter.add(size);
                continue;
            }
            // A batch file is written here, once everything before it is settled.
            if (auto r = settle_all(); !r) return leave(std::move(r));
            if (is_set(cancel)) return leave(std::unexpected(interrupted()));
            qf::source::Sha256 sha;
            if (auto r = write_chunks(source, install_dir, path, entry.chunks, meter, cancel, &sha, l, true, fault); !r)
                return leave(std::move(r));
            const std::string got = sha.finish_hex();
            if (got != *entry.final_sha256) {
                std::error_code ec;
                fs::remove(install_dir / path, ec);
                return leave(std::unexpected(IoError::other(fmt::format(
                    "batch file {} sha256 mismatch after reassembly: expected {}, got {}", path, *entry.final_sha256, got))));
            }
            restore_permissions(install_dir / path, entry.unix_mode);
            ledger.finished(path, size);
            continue;
        }

        if (entry.chunks.empty())
            return leave(std::unexpected(IoError::other(fmt::format("file {} references missing chunk {}", path, ""))));
        const std::string& chunk = entry.chunks.front();
        auto meta = map.chunks.find(chunk);
        if (meta == map.chunks.end())
            return leave(
                std::unexpected(IoError::other(fmt::format("file {} references missing chunk {}", path, chunk))));
        const std::uint64_t size = meta->second.size_decompressed;

        if (meta->second.container == ChunkContainer::Raw) {
            const bool in_ledger = ledger.done.contains(path);
            if (in_ledger || (skip && skip->file_present(path, entry.chunks, owners, index))) {
                emit(progress, progress::Note{fmt::format("{} · {}", name, in_ledger ? l.there : l.installed)});
                meter.tally().credit(chunk, UINT64_MAX);
                meter.add(size);
                continue;
            }
            emit(progress, progress::Note{fmt::format("{} {} · {} · {}", l.chunk, id8(chunk),
                                                      qf::core::preflight::format_bytes(size), name)});
            meter.chunk(chunk, size, name);
            auto u = std::make_unique<Unit>();
            u->path = path;
            u->chunk = chunk;
            u->unix_mode = entry.unix_mode;
            u->size = size;
            if (auto r = dispatch(std::move(u)); !r) return leave(std::move(r));
            continue;
        }

        // A tar chunk: written or skipped once, however many files it holds.
        if (!tars_met.insert(chunk).second) continue;
        const bool in_ledger = ledger.done.contains(chunk);
        if (in_ledger || (skip && skip->tar_present(map.files, chunk, owners, modules))) {
            emit(progress, progress::Note{fmt::format("{} {} · {}", l.chunk, id8(chunk), in_ledger ? l.unpacked : l.installed)});
            meter.tally().credit(chunk, UINT64_MAX);
            meter.add(size);
            continue;
        }
        emit(progress, progress::Note{fmt::format("{} {} · {} · {}", l.chunk, id8(chunk),
                                                  qf::core::preflight::format_bytes(size), l.bundle)});
        meter.chunk(chunk, size, l.bundle);
        auto u = std::make_unique<Unit>();
        u->tar = true;
        u->chunk = chunk;
        u->size = size;
        if (auto m = members.find(chunk); m != members.end()) u->members = &m->second;
        if (auto r = dispatch(std::move(u)); !r) return leave(std::move(r));
    }
    return leave(settle_all());
}

}  // namespace qf::core::install
