// The bound on what the copies and extracts of one run write.

#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/core/ops.hpp"
#include "qf/core/preflight.hpp"

namespace qf::core::ops {

namespace fs = std::filesystem;

// Builds the budget from the variable's text. With the variable unset, or its text unusable, the
// result is the default-constructed budget, so a bad value costs a warning and does not stop the
// run.
WriteBudget WriteBudget::from_environment() {
    const char* value = std::getenv(kWriteLimitVariable);
    if (value == nullptr) return WriteBudget();
    const std::string_view text(value);
    std::uint64_t limit = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    // The end pointer must reach the end of the text: "500MB" parses as 500 but stops at the M, so
    // it is refused whole. A number too large for 64 bits sets ec.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        qf::log::warn("qf_core::ops", "{} = {} is not a whole number of bytes: not used", kWriteLimitVariable,
                      qf::text::debug_quote(text));
        return WriteBudget();
    }
    return WriteBudget(limit);
}

WriteBudget::Meter WriteBudget::start(const fs::path& folder) {
    namespace pf = qf::core::preflight;
    std::uint64_t bound = UINT64_MAX;
    std::string why;
    if (limit_) {
        // Clamped at zero because the subtraction is unsigned: a limit of 100 with 70 spent leaves
        // 30, with 120 spent it leaves 0.
        bound = *limit_ > spent_ ? *limit_ - spent_ : 0;
        why = fmt::format("what is left of the {} that {} allows the operations", pf::format_bytes(*limit_),
                          kWriteLimitVariable);
    }
    if (auto space = pf::check_disk_space_with_margin(folder, 0, 1.0); !space) {
        qf::log::warn("qf_core::ops", "free space below {} unknown: {}", folder.string(), space.error().to_string());
    } else {
        const std::uint64_t room = space->available > kKeepFree ? space->available - kKeepFree : 0;
        // The smaller bound wins and brings its own reason, which fits() puts into its error.
        if (room < bound) {
            bound = room;
            why = fmt::format("the free space on its disk ({}) less {} kept for the rest of the install",
                              pf::format_bytes(space->available), pf::format_bytes(kKeepFree));
        }
    }
    return Meter(*this, bound, std::move(why));
}

qf::IoResult<void> WriteBudget::Meter::fits(std::uint64_t bytes) const {
    // Testing bytes against the bound first keeps the unsigned subtraction from wrapping. With a
    // bound of 100 and 80 used, 20 more fits (80 <= 80) and 30 does not (80 > 70).
    if (bytes <= bound_ && used_ <= bound_ - bytes) return {};
    return std::unexpected(qf::IoError::other(
        fmt::format("it writes more than {}, {}", qf::core::preflight::format_bytes(bound_), why_)));
}

// Charges this meter and the budget it came from together; a refused amount changes neither.
qf::IoResult<void> WriteBudget::Meter::take(std::uint64_t bytes) {
    if (auto ok = fits(bytes); !ok) return ok;
    used_ += bytes;
    budget_->spent_ += bytes;
    return {};
}

// Gives the budget back what this meter took. Zeroing the meter's count makes a second call return
// nothing twice.
void WriteBudget::Meter::refund() {
    budget_->spent_ -= std::min(used_, budget_->spent_);
    used_ = 0;
}

}  // namespace qf::core::ops
