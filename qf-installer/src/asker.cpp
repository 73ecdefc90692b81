/*
 * Carries a question from the calling thread to the window and brings the answer back. ask() posts
 * a closure that builds the question in the window's language and shows it, then blocks on the
 * answer channel until a Resolution arrives. question_for() maps each kind of interruption to its
 * modal question, with byte counts written by size_text(). A window that is gone or a channel that
 * yields nothing comes back as Abort.
 */
#include "qf/installer/asker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"

namespace qf::installer::asker {

namespace ir = qf::installer::interruption;

namespace {
constexpr std::string_view kTarget = "qf_installer::asker";
}

WizardAsker::WizardAsker(std::shared_ptr<WindowLink> window, qf::Receiver<Resolution> answers)
    : window_(std::move(window)), answers_(std::move(answers)) {}

Resolution WizardAsker::ask(Interruption interruption) {
    // Take the answer lock before showing anything: a second question waits
    // until the first one has its answer, so one answer never serves two.
    std::lock_guard lock(answers_mutex_);

    // The closure holds its own shared pointer, so the link stays alive however late the closure
    // runs.
    std::shared_ptr<WindowLink> window = window_;
    const bool posted = window && window->post([window, interruption = std::move(interruption)]() {
        auto lang = window->language();
        if (!lang) return;
        const auto catalog = i18n::Catalog::load(*lang);
        window->show(question_for(catalog, interruption));
    });
    if (!posted) {
        qf::log::warn(kTarget, "[ask] nobody to ask: the window is gone");
        return ir::Abort{};
    }

    // Blocks while answers_mutex_ is held. An empty result becomes Abort, so the caller gets a
    // decision either way.
    auto answer = answers_.recv();
    if (!answer) return ir::Abort{};
    return std::move(*answer);
}

std::string size_text(std::uint64_t bytes, bool russian) {
    const double n = static_cast<double>(bytes);
    if (bytes >= 1'000'000'000ULL) return fmt::format("{:.1f} {}", n / 1e9, russian ? "ГБ" : "GB");
    // A few bytes are not "0 MB": 851 written bytes once read as nothing.
    if (bytes > 0 && bytes < 1'000'000ULL) return russian ? "меньше 1 МБ" : "under 1 MB";
    return fmt::format("{:.0f} {}", n / 1e6, russian ? "МБ" : "MB");
}

std::string fine_size_text(std::uint64_t bytes, bool russian) {
    if (bytes == 0 || bytes >= 1'000'000ULL) return size_text(bytes, russian);
    // Rounds to the nearest thousand with a floor of 1: 1,499 bytes give 1 KB, 1,500 give 2 KB,
    // and 3 bytes still give 1 KB.
    const std::uint64_t kb = std::max<std::uint64_t>(1, (bytes + 500) / 1000);
    // 999,500 bytes and up round to 1000 KB: that is 1 MB.
    if (kb >= 1000) return russian ? "1 МБ" : "1 MB";
    return fmt::format("{} {}", kb, russian ? "КБ" : "KB");
}

modal::Question question_for(const i18n::Catalog& catalog, const Interruption& interruption) {
    using modal::Question;
    struct V {
        const i18n::Catalog& c;
        Question operator()(const ir::OutOfSpace& o) const {
            return Question::out_of_space(c, size_text(o.free, c.russian()), size_text(o.needed, c.russian()),
                                          qf::text::from_utf8_lossy(o.path.string()));
        }
        Question operator()(const ir::ChunkCorrupt& x) const {
            return Question::chunk_corrupt(c, x.chunk, x.expected, x.actual);
        }
        Question operator()(const ir::SteamWontClose&) const { return Question::steam_wont_close(c); }
        Question operator()(const ir::RuntimeMissing& r) const {
            return Question::runtime_missing(c, r.wanted, r.installed, r.situation);
        }
    };
    // An interruption kind without an overload in V fails to compile here.
    return std::visit(V{catalog}, interruption);
}

}  // namespace qf::installer::asker
