#pragma once

// The error of an install run: every phase of the pipeline returns it, and the
// Steam helpers that belong to a phase (compatibility-tool mapping,
// collections) return it too. A value, never thrown.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qf/common/io_error.hpp"
#include "qf/source/verify.hpp"

namespace qf::core {

class CoreError {
public:
    struct SteamNotFound {};
    struct SteamRunning {};
    struct ProtonUnavailable {
        std::string text;
    };
    struct Io {
        qf::IoError error;
    };
    struct Cancelled {};
    // A chunk failed its digest check; shown as the check's own text.
    struct PackCorrupt {
        qf::source::verify::VerifyError error;
    };
    struct PickAnotherMedium {};
    struct PluginCycle {
        std::string text;
    };
    struct PluginFailed {
        std::string plugin_id;
        std::string message;
    };
    struct Other {
        std::string text;
    };

    using Variant = std::variant<SteamNotFound, SteamRunning, ProtonUnavailable, Io, Cancelled,
                                 PackCorrupt, PickAnotherMedium, PluginCycle, PluginFailed, Other>;

    CoreError(Variant v);      // NOLINT: implicit on purpose
    CoreError(qf::IoError e);  // NOLINT: an I/O error converts

    // Out of line on purpose: inlined moves of the variant make GCC 12 report
    // false "may be used uninitialized" warnings in callers.
    CoreError(const CoreError& other);
    CoreError(CoreError&& other) noexcept;
    CoreError& operator=(const CoreError& other);
    CoreError& operator=(CoreError&& other) noexcept;
    ~CoreError();

    static CoreError io(qf::IoError e) { return CoreError(Io{std::move(e)}); }
    static CoreError other(std::string text) { return CoreError(Other{std::move(text)}); }
    static CoreError proton_unavailable(std::string text) {
        return CoreError(ProtonUnavailable{std::move(text)});
    }
    static CoreError pack_corrupt(qf::source::verify::VerifyError e) {
        return CoreError(PackCorrupt{std::move(e)});
    }
    static CoreError plugin_cycle(std::string text) { return CoreError(PluginCycle{std::move(text)}); }
    static CoreError plugin_failed(std::string id, std::string message) {
        return CoreError(PluginFailed{std::move(id), std::move(message)});
    }

    const Variant& variant() const { return v_; }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }

    // Display text ("I/O error: ...", "Steam not found", the text of Other...).
    std::string to_string() const;

    // Debug form for log lines: "Cancelled", "Other(\"text\")",
    // "Io(Os { code: 2, ... })", "PluginFailed { plugin_id: \"a\", message: \"b\" }".
    std::string debug() const;

    // The underlying cause: the I/O error of Io, and of PackCorrupt when a
    // chunk could not be read; nothing for the others.
    std::optional<qf::IoError> cause() const;

private:
    Variant v_;
};

}  // namespace qf::core
