// Verification and the unpack driver: the up-front digest pass, the byte
// meter and tally, the resume ledger, and what a failed unpack becomes.

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/core/preflight.hpp"
#include "qf/core/resume.hpp"
#include "qf/source/verify.hpp"

namespace qf::core::install {

namespace fs = std::filesystem;
using qf::core::preflight::format_bytes;
using qf::selfextract::header::ChunkContainer;
using qf::selfextract::header::FileMode;
using qf::source::verify::VerifyPlan;

namespace {

// The entries an unpack first narrows to when the disk fills.
constexpr std::size_t kNarrowFrom = 4;

std::uint64_t size_of(const qf::source::ArchiveMap& map, const std::string& chunk) {
    auto it = map.chunks.find(chunk);
    return it == map.chunks.end() ? 0 : it->second.size_decompressed;
}

bool chosen(std::string_view path, const std::vector<std::string>& modules) {
    if (modules.empty()) return true;
    return std::find(modules.begin(), modules.end(), module_of(path)) != modules.end();
}

// The question about a corrupt chunk: its id and, for a digest mismatch,
// the recorded and the actual digest.
question::ChunkCorrupt corrupt_question(const qf::source::verify::VerifyError& err) {
    namespace v = qf::source::verify;
    question::ChunkCorrupt q;
    if (const auto* c = err.get<v::ChunkCorrupt>()) {
        q = {c->chunk, c->expected, c->actual};
    } else if (const auto* h = err.get<v::ChunkHashMissing>()) {
        q.chunk = h->chunk;
    } else if (const auto* u = err.get<v::ChunkUnreadable>()) {
        q.chunk = u->chunk;
    } else if (const auto* i = err.get<v::ChunkIncomplete>()) {
        q.chunk = i->chunk;
    }
    return q;
}

// An unpack failure that is no fault of a chunk. One the operating system
// reported (a read-only or unwritable folder, a link in the way) is an I/O
// error; the text keeps its "<what>: " start either way.
CoreError unpack_error(std::string_view what, const qf::IoError& e) {
    std::string text = fmt::format("{}: {}", what, e.to_string());
    if (e.os_errno == 0) return CoreError::other(std::move(text));
    return CoreError::io(qf::IoError{e.kind, e.os_errno, std::move(text)});
}

}  // namespace

std::expected<void, CoreError> InstallPipeline::verify_then_unpack(UnpackSource& source, const fs::path& install_dir,
                                                                   const std::string& game_id,
                                                                   const std::vector<std::string>& modules,
                                                                   bool ru_flag, const ProgressSender* progress,
                                                                   const SkipPlan* skip,
                                                                   std::chrono::system_clock::time_point* begun,
                                                                   const Placement* place) {
    const auto& map = source.archive_map();
    using Form = ChunkVerification::Form;
    source.set_chunk_verification(chunk_verification.form != Form::Off);

    VerifyPlan plan;
    if (chunk_verification.form == Form::AllFirst) plan = VerifyPlan::of_modules(source, modules);
    if (chunk_verification.form == Form::AllExcept) plan = VerifyPlan::skipping(source, chunk_verification.except);

    const bool files_road = map.version >= 3 && !map.files.empty();
    std::uint64_t unpack_total = 0;
    std::map<std::string, std::uint64_t> weights;
    const auto weigh = [&](const std::string& c) {
        if (weights.contains(c)) return;
        if (auto w = source.fetch_weight(c); w > 0) weights.emplace(c, w);
    };
    if (files_road) {
        std::set<std::string> tars;
        for (const auto& [path, entry] : map.files) {
            if (!chosen(path, modules)) continue;
            for (const auto& c : entry.chunks) weigh(c);
            if (entry.mode == FileMode::Batch) {
                for (const auto& c : entry.chunks) unpack_total += size_of(map, c);
                continue;
            }
            if (entry.chunks.empty()) continue;
            auto meta = map.chunks.find(entry.chunks.front());
            if (meta == map.chunks.end()) continue;
            if (meta->second.container == ChunkContainer::Raw || tars.insert(meta->first).second)
                unpack_total += meta->second.size_decompressed;
        }
    } else {
        for (const auto& c : source.chunk_ids()) {
            unpack_total += size_of(map, c);
            weigh(c);
        }
    }
    // The bar counts what the install writes (after what an up-front check
    // reads): a chunk fetched from the share is unpacked as it arrives, so
    // its download is not counted a second time (a 601 MB game once ran to
    // 1.2 GB, and a stop said twice what stood on disk).
    const bool fetched = !weights.empty();
    auto tally = std::make_shared<Tally>(progress, std::map<std::string, std::uint64_t>{}, plan.total_bytes + unpack_total);
    // The ledger lives in the inner call below, so on every way out it is
    // dropped (and checkpointed) before the meter removes its listener.
    ByteMeter meter(tally, progress, clock);

    const std::string digest = resume::package_digest(source.chunk_ids());

    auto result = [&]() -> std::expected<void, CoreError> {
        std::optional<resume::Ledger> stored = resume::Ledger::read(install_dir, clock);
        std::optional<resume::Ledger> ledger;
        if (stored && stored->matches(game_id, digest)) {
            qf::log::info(kLogTarget, "[resume] continuing: {} entr(ies), {} already written", stored->done.size(),
                          format_bytes(stored->bytes));
            step_note(progress, ru_flag, fmt::format("продолжаем: уже распаковано {}", format_bytes(stored->bytes)),
                      fmt::format("carrying on: {} already unpacked", format_bytes(stored->bytes)));
            ledger = std::move(stored);
            // A unit counts as done while every file it wrote waits where it
            // wrote it: one whose file is gone (moved to its place by a merge
            // that then failed, or taken away) is written again.
            std::vector<resume::Ledger::UnitFile> files;
            const auto unit_bytes = [&](const std::string& c) {
                auto it = map.chunks.find(c);
                return it == map.chunks.end() ? std::uint64_t{0} : it->second.size_decompressed;
            };
            if (files_road) {
                for (const auto& [path, entry] : map.files) {
                    if (entry.chunks.empty() || !chosen(path, modules)) continue;
                    auto meta = map.chunks.find(entry.chunks.front());
                    if (meta == map.chunks.end()) continue;
                    if (entry.mode != FileMode::Batch && meta->second.container == ChunkContainer::Tar) {
                        files.push_back({meta->first, path, meta->second.size_decompressed});
                    } else {
                        std::uint64_t n = 0;
                        for (const auto& c : entry.chunks) n += unit_bytes(c);
                        files.push_back({path, path, n});
                    }
                }
            } else {
                for (const auto& [id, chunk] : map.chunks)
                    for (const auto& f : chunk.files) files.push_back({id, std::string(f), chunk.size_decompressed});
            }
            if (const auto gone = ledger->keep_waiting(install_dir, files); gone != 0)
                qf::log::info(kLogTarget, "[resume] {} entr(ies) no longer wait where they were unpacked: written again",
                              gone);
        } else {
            // The ledger the recipe step starts for this game carries no
            // package digest yet: it is ours, taken over as a fresh one
            // that began when it did.
            const bool recipe_step_own = stored && stored->game_id == game_id && stored->package.empty();
            if (stored && !recipe_step_own)
                qf::log::info(kLogTarget, "[resume] a ledger is here but describes another package");
            ledger = resume::Ledger::fresh(install_dir, game_id, digest, unpack_total, clock);
            ledger->started = recipe_step_own && stored->started ? stored->started : time().wall_now();
        }
        if (begun && ledger->started) *begun = *ledger->started;
        // Chunks fetched for this run wait in the file system as temporary
        // files while the unpack goes on: its checkpoints leave them alone.
        ledger->prefer_file_syncs(fetched);

        // Up-front verification.
        if (!plan.chunks.empty()) {
            while (true) {
                const std::size_t n = plan.chunks.size();
                qf::log::info(kLogTarget, "[phase] unpack — verifying {} chunk(s), {} byte(s)", n, plan.total_bytes);
                emit(progress, progress::PhaseStarted{InstallPhase::Verify});
                step_note(progress, ru_flag,
                          fmt::format("Проверка архивов: {} кусков, {} сжатых данных", n, format_bytes(plan.total_bytes)),
                          fmt::format("Checking the archives: {} chunk(s), {} of compressed data", n,
                                      format_bytes(plan.total_bytes)));
                std::size_t counter = 0;
                auto v = qf::source::verify::verify_plan_watching(
                    source, plan, [&](std::uint64_t b) { meter.add(b); },
                    [&](const std::string& id) {
                        ++counter;
                        tally->credit(id, UINT64_MAX);
                        const std::string short_id = id.substr(0, 8);
                        step_note(progress, ru_flag, fmt::format("сверен кусок {} · {}/{}", short_id, counter, n),
                                  fmt::format("chunk {} checked · {}/{}", short_id, counter, n));
                    },
                    cancel);
                if (v) {
                    qf::log::info(kLogTarget, "[phase] unpack — {} chunk(s) verified, {} byte(s) hashed", v->chunks,
                                  v->bytes);
                    meter.add(plan.total_bytes > v->bytes ? plan.total_bytes - v->bytes : 0);
                    step_note(progress, ru_flag, fmt::format("Все {} кусков совпали с записанными цифрами", v->chunks),
                              fmt::format("All {} chunk(s) matched their recorded digests", v->chunks));
                    break;
                }
                const auto& err = v.error();
                if (err.get<qf::source::verify::Cancelled>()) return std::unexpected(CoreError(CoreError::Cancelled{}));
                // A module folder taken away under the install: no fault of the package.
                const auto* unread = err.get<qf::source::verify::ChunkUnreadable>();
                const auto* corrupt = err.get<qf::source::verify::ChunkCorrupt>();
                if (unread || corrupt) {
                    if (auto gone = source.taken_away(unread ? unread->chunk : corrupt->chunk))
                        return std::unexpected(unpack_error("verification failed", *gone));
                }
                emit(progress, progress::Failed{err.to_string(), "PACK_CORRUPT"});
                if (std::holds_alternative<answer::Retry>(ask(corrupt_question(err)))) {
                    meter.rewind();
                    continue;
                }
                return std::unexpected(CoreError::pack_corrupt(err));
            }
        }

        if (!files_road) {
            const auto ids = source.chunk_ids();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const auto& c = ids[i];
                if (cancelled()) return std::unexpected(CoreError(CoreError::Cancelled{}));
                if (auto r = source.extract_chunk_to(c, install_dir); !r) {
                    const qf::IoError& e = r.error();
                    const bool disk = e.os_errno == ENOSPC || e.os_errno == EDQUOT || e.os_errno == EFBIG;
                    auto fault = disk ? std::nullopt : qf::source::verify::chunk_fault(source, c, e);
                    if (!fault) return std::unexpected(unpack_error("chunk extract failed", e));
                    emit(progress, progress::Failed{fault->to_string(), "PACK_CORRUPT"});
                    if (std::holds_alternative<answer::Retry>(ask(corrupt_question(*fault)))) {
                        meter.rewind();
                        i = static_cast<std::size_t>(-1);  // every chunk again
                        continue;
                    }
                    return std::unexpected(CoreError::pack_corrupt(std::move(*fault)));
                }
                tally->credit(c, UINT64_MAX);
                meter.add(size_of(map, c));
            }
            qf::source::clear_stale_passes(install_dir);
            meter.report_now();
            return {};
        }

        // On a disk that fills, the unpack goes on with fewer entries written
        // at once (what each holds back for its check stands beside what it
        // replaces), down to one; what was settled stays done.
        UnpackRoom room;
        std::size_t widest = kNarrowFrom;
        while (true) {
            std::optional<qf::source::verify::VerifyError> fault;
            room.left.reset();
            auto r = unpack_v3(source, install_dir, meter, cancel, modules, ru_flag, *ledger, skip, &fault, &room, place);
            if (r) break;
            const qf::IoError& e = r.error();
            if (e.kind == qf::IoErrorKind::Interrupted || e.os_errno == EINTR)
                return std::unexpected(CoreError(CoreError::Cancelled{}));
            if (fault) {
                // A chunk read for unpacking is damaged: the same road as a
                // chunk the up-front pass finds corrupt.
                emit(progress, progress::Failed{fault->to_string(), "PACK_CORRUPT"});
                if (std::holds_alternative<answer::Retry>(ask(corrupt_question(*fault)))) {
                    meter.rewind();
                    continue;
                }
                return std::unexpected(CoreError::pack_corrupt(std::move(*fault)));
            }
            if (e.os_errno != ENOSPC && e.os_errno != EDQUOT) return std::unexpected(unpack_error("unpack failed", e));
            if (room.width != 1) {
                room.width = room.width == 0 ? widest : std::max<std::size_t>(room.width / 2, 1);
                widest = room.width;
                qf::log::info(kLogTarget, "[unpack] the disk at {} is full: going on with {} entr(ies) at once",
                              install_dir.string(), room.width);
                meter.rewind();
                continue;
            }

            // The disk as the failed unpack left it (what it held back for
            // its check removed), and what is left to write there, the
            // entries it was writing counted whole: their difference is
            // what must be freed.
            std::uint64_t free = 0;
            if (auto space = preflight::check_disk_space_with_margin(install_dir, 0, 1.0)) free = space->available;
            const std::uint64_t needed =
                room.left ? *room.left : (unpack_total > meter.counted() ? unpack_total - meter.counted() : 0);
            if (!asker) {
                // Nobody to ask: say what is missing, so that the caller can
                // tell a full disk from a cancelled install.
                return std::unexpected(CoreError::other(fmt::format("not enough disk space to unpack: need {}, have {} at {}",
                                                                    format_bytes(needed), format_bytes(free),
                                                                    install_dir.string())));
            }
            const Resolution a = ask(question::OutOfSpace{install_dir, free, needed});
            if (std::holds_alternative<answer::Retry>(a)) {
                meter.rewind();
                continue;
            }
            if (std::holds_alternative<answer::Alternative>(a))
                return std::unexpected(CoreError(CoreError::PickAnotherMedium{}));
            return std::unexpected(CoreError(CoreError::Cancelled{}));
        }
        meter.report_now();
        return {};
    }();
    return result;
}

}  // namespace qf::core::install
