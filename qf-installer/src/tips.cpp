/*
 * Supplies a shuffled, repeating sequence of tips for a language. collect_for looks for a tips
 * file in several folders, falls back to the carried tips, and draws a fixed number of rows
 * through next_tip. The seed inside Tips advances with every shuffle, so each round continues the
 * same random sequence, and with_seed makes the order reproducible.
 */
#include "qf/installer/tips.hpp"

#include <chrono>
#include <utility>

#include <unistd.h>

#include "qf/common/log.hpp"
#include "qf/installer/content.hpp"
#include "qf/selfextract/modular.hpp"

namespace qf::installer::tips {

namespace {

constexpr std::string_view kTarget = "qf_installer::tips";

void shuffle(std::vector<std::string>& list, std::uint64_t& seed) {
    // Needed for the empty list, where size() - 1 would wrap around to a huge index.
    if (list.size() < 2) return;
    for (std::size_t i = list.size() - 1; i >= 1; --i) {
        const std::uint64_t z = splitmix64(seed);
        // Fisher-Yates step: j falls in 0..i, so an entry may stay where it is. For four tips, i
        // runs 3, 2, 1.
        const auto j = static_cast<std::size_t>(z % (static_cast<std::uint64_t>(i) + 1));
        std::swap(list[i], list[j]);
    }
}

std::uint64_t clock_seed() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    const std::uint64_t now = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
    // The process id goes into the upper bits, so installers started at the same instant still get
    // different seeds.
    return now ^ (static_cast<std::uint64_t>(::getpid()) << 32);
}

}  // namespace

std::uint64_t splitmix64(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

Tips Tips::create(std::vector<std::string> tips) { return with_seed(std::move(tips), clock_seed()); }

Tips Tips::with_seed(std::vector<std::string> tips, std::uint64_t seed) {
    Tips t{std::move(tips), 0, seed};
    shuffle(t.tips, t.seed);
    return t;
}

Tips Tips::from_file(const std::filesystem::path& path) {
    auto text = content::read_text(path);
    if (!text) {
        qf::log::debug(kTarget, "tips: cannot read {}: {}", path.string(), text.error().to_string());
        return {};
    }
    return create(qf::selfextract::modular::parse_tips(*text));
}

// The returned view points into tips, and a later call may reshuffle the strings, so a caller that
// keeps a tip must copy it.
std::optional<std::string_view> Tips::next_tip() {
    if (tips.empty()) return std::nullopt;
    if (next >= tips.size()) {
        // A copy is required, as the shuffle moves the strings around.
        const std::string last = tips.back();
        if (tips.size() > 1) {
            shuffle(tips, seed);
            // Keeps a tip from showing twice in a row across rounds: after a round ending in C, a
            // new order C, A, B becomes B, A, C.
            if (tips.front() == last) std::swap(tips.front(), tips.back());
        }
        next = 0;
    }
    return std::string_view(tips[next++]);
}

std::vector<std::string> tip_model(const std::vector<std::string>& tips) { return tips; }

std::vector<std::string> collect_for(std::string_view code) {
    Tips tips;
    std::string source = "nowhere";
    if (auto name = content::language_file("tips.", code, ".txt")) {
        std::vector<std::filesystem::path> folders;
        if (auto dir = content::env_folder("QF_TIPS_DIR")) folders.push_back(*dir);
        folders.emplace_back("tips");
        folders.emplace_back("assets/tips");
        folders.emplace_back("../assets/tips");
        for (const auto& folder : folders) {
            const auto path = folder / *name;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            tips = Tips::from_file(path);
            source = path.string();
            // The first regular file ends the search, even if it turns out unreadable or holds no
            // tips; the carried tips then step in.
            break;
        }
    }
    if (tips.tips.empty()) {
        auto carried = content::carried_tips(code);
        if (!carried.empty()) {
            tips = Tips::create(std::move(carried));
            source = "the package";
        }
    }
    qf::log::info(kTarget, "tips: {} lines in {} from {}", tips.tips.size(), code, source);

    std::vector<std::string> rows;
    // Short lists repeat, reshuffled each round, until kTipRows is reached; an empty list stops at
    // once and gives no rows.
    while (rows.size() < kTipRows) {
        auto tip = tips.next_tip();
        if (!tip) break;
        rows.emplace_back(*tip);
    }
    return tip_model(rows);
}

}  // namespace qf::installer::tips
