/*
 * Writes interruptions and the answers to them as one-line debug text, the type name first and the
 * fields in braces. Both public describe() functions visit a variant with an overload for each
 * alternative and no catch-all, so a new alternative needs its own text here.
 */
#include "qf/installer/interruption.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qf/common/text.hpp"

namespace qf::installer::interruption {

namespace {

// Items are quoted one by one, so a comma inside a name is not mistaken for a separator; an empty
// list gives [].
std::string quoted_list(const std::vector<std::string>& items) {
    std::vector<std::string> quoted;
    quoted.reserve(items.size());
    for (const auto& item : items) quoted.push_back(qf::text::debug_quote(item));
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// Covers the situation nested in RuntimeMissing, whose text below calls it.
std::string describe(const Situation& situation) { return qf::core::proton::debug(situation); }

}  // namespace

std::string describe(const Interruption& interruption) {
    struct V {
        // Doubled braces come out single in fmt: with free 5 and needed 9 the text ends in "free:
        // 5, needed: 9 }". A path may hold bytes that are not UTF-8, so it is converted lossily
        // before quoting.
        std::string operator()(const OutOfSpace& o) const {
            return fmt::format("OutOfSpace {{ path: {}, free: {}, needed: {} }}",
                               qf::text::debug_quote(qf::text::from_utf8_lossy(o.path.string())), o.free, o.needed);
        }
        std::string operator()(const ChunkCorrupt& c) const {
            return fmt::format("ChunkCorrupt {{ chunk: {}, expected: {}, actual: {} }}", qf::text::debug_quote(c.chunk),
                               qf::text::debug_quote(c.expected), qf::text::debug_quote(c.actual));
        }
        std::string operator()(const SteamWontClose&) const { return "SteamWontClose"; }
        std::string operator()(const RuntimeMissing& r) const {
            return fmt::format("RuntimeMissing {{ wanted: {}, installed: {}, situation: {} }}",
                               qf::text::debug_quote(r.wanted), quoted_list(r.installed), describe(r.situation));
        }
    };
    return std::visit(V{}, interruption);
}

std::string describe(const Resolution& resolution) {
    struct V {
        std::string operator()(const Retry&) const { return "Retry"; }
        std::string operator()(const Alternative&) const { return "Alternative"; }
        std::string operator()(const Use& u) const { return fmt::format("Use({})", qf::text::debug_quote(u.name)); }
        std::string operator()(const Abort&) const { return "Abort"; }
    };
    return std::visit(V{}, resolution);
}

}  // namespace qf::installer::interruption
