#pragma once

// Install tips: handed out in a shuffled order, every tip once per pass,
// never the same tip twice in a row across the end of a pass.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::installer::tips {

struct Tips {
    std::vector<std::string> tips;  // current order
    std::size_t next = 0;
    std::uint64_t seed = 0;

    // Seeded from the clock and the process id, then shuffled.
    static Tips create(std::vector<std::string> tips);
    // The same with a given seed.
    static Tips with_seed(std::vector<std::string> tips, std::uint64_t seed);
    // The file's tip lines; empty when it cannot be read.
    static Tips from_file(const std::filesystem::path& path);

    // The next tip; nothing only for an empty list.
    std::optional<std::string_view> next_tip();
};

// One SplitMix64 draw.
std::uint64_t splitmix64(std::uint64_t& state);

// The model rows of the install screens' tips list.
std::vector<std::string> tip_model(const std::vector<std::string>& tips);

// At most this many tips go into the install screens' list.
inline constexpr std::size_t kTipRows = 64;

// The tips of a language: "tips.<code>.txt" from $QF_TIPS_DIR, tips,
// assets/tips, ../assets/tips (the first existing file ends the search),
// else the package's tips of that code; then up to kTipRows of them in
// handing-out order.
std::vector<std::string> collect_for(std::string_view code);

}  // namespace qf::installer::tips
