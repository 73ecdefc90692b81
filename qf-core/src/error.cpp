/*
 * Holds one error of the install core as a variant and renders it by visiting the alternative it
 * carries. to_string gives the sentence a person reads, debug gives the alternative's name with
 * its fields quoted, and cause digs out the I/O error beneath, where there is one. A new
 * alternative needs a lambda in both visitors, or they stop compiling.
 */
#include "qf/core/error.hpp"

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::core {
namespace {

// Inherits the call operator of each lambda it is built from, so std::visit picks the lambda by
// the type of the alternative held.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Deduces F from the lambdas in the braces, so the visitors below need not name types that have no
// name.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

CoreError::CoreError(Variant v) : v_(std::move(v)) {}
CoreError::CoreError(qf::IoError e) : v_(Io{std::move(e)}) {}
CoreError::CoreError(const CoreError& other) = default;
CoreError::CoreError(CoreError&& other) noexcept = default;
CoreError& CoreError::operator=(const CoreError& other) = default;
CoreError& CoreError::operator=(CoreError&& other) noexcept = default;
CoreError::~CoreError() = default;

std::string CoreError::to_string() const {
    // std::visit wants one return type from every lambda: those returning a literal spell out
    // std::string, since they would otherwise return const char*.
    return std::visit(
        Overload{
            [](const SteamNotFound&) -> std::string { return "Steam not found"; },
            [](const SteamRunning&) -> std::string { return "Steam is running; close it and retry"; },
            [](const ProtonUnavailable& e) { return fmt::format("Proton not available: {}", e.text); },
            [](const Io& e) { return fmt::format("I/O error: {}", e.error.to_string()); },
            [](const Cancelled&) -> std::string { return "install cancelled"; },
            [](const PackCorrupt& e) { return e.error.to_string(); },
            [](const PickAnotherMedium&) -> std::string { return "another medium was chosen"; },
            [](const PluginCycle& e) { return fmt::format("plugin dependency cycle: {}", e.text); },
            [](const PluginFailed& e) {
                return fmt::format("plugin {} failed: {}", e.plugin_id, e.message);
            },
            [](const Other& e) { return e.text; },
        },
        v_);
}

std::string CoreError::debug() const {
    using text::debug_quote;
    return std::visit(
        Overload{
            [](const SteamNotFound&) -> std::string { return "SteamNotFound"; },
            [](const SteamRunning&) -> std::string { return "SteamRunning"; },
            [](const ProtonUnavailable& e) {
                return fmt::format("ProtonUnavailable({})", debug_quote(e.text));
            },
            [](const Io& e) { return fmt::format("Io({})", e.error.debug()); },
            [](const Cancelled&) -> std::string { return "Cancelled"; },
            [](const PackCorrupt& e) { return fmt::format("PackCorrupt({})", e.error.debug()); },
            [](const PickAnotherMedium&) -> std::string { return "PickAnotherMedium"; },
            [](const PluginCycle& e) { return fmt::format("PluginCycle({})", debug_quote(e.text)); },
            [](const PluginFailed& e) {
                // The doubled braces are fmt's escape for a single one, so the text reads
                // PluginFailed { plugin_id: ..., message: ... }.
                return fmt::format("PluginFailed {{ plugin_id: {}, message: {} }}",
                                   debug_quote(e.plugin_id), debug_quote(e.message));
            },
            [](const Other& e) { return fmt::format("Other({})", debug_quote(e.text)); },
        },
        v_);
}

std::optional<qf::IoError> CoreError::cause() const {
    if (const auto* e = get<Io>()) return e->error;
    // A corrupt pack has an I/O cause only when its chunk could not be read; its other errors fall
    // through to nullopt.
    if (const auto* p = get<PackCorrupt>())
        if (const auto* u = p->error.get<qf::source::verify::ChunkUnreadable>()) return u->source;
    return std::nullopt;
}

}  // namespace qf::core
