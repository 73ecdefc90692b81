#pragma once

// The error of the game, module and plugin description readers.

#include <string>
#include <variant>

#include "qf/common/io_error.hpp"
#include "qf/common/toml_read.hpp"

namespace qf::config {

class ConfigError {
public:
    enum class Kind { Io, Toml, Validation };

    static ConfigError io(IoError e) { return ConfigError(std::move(e)); }
    static ConfigError toml(qf::toml_in::Error e) { return ConfigError(std::move(e)); }
    static ConfigError validation(std::string message) { return ConfigError(std::move(message)); }

    Kind kind() const { return static_cast<Kind>(cause_.index()); }

    // Present only for the matching kind.
    const IoError* io_error() const { return std::get_if<IoError>(&cause_); }
    const qf::toml_in::Error* toml_error() const { return std::get_if<qf::toml_in::Error>(&cause_); }
    const std::string* validation_message() const { return std::get_if<std::string>(&cause_); }

    // "I/O error: ...", "TOML parse error: ..." or "validation error: ...";
    // never names the file.
    std::string to_string() const;

private:
    using Cause = std::variant<IoError, qf::toml_in::Error, std::string>;
    explicit ConfigError(Cause c) : cause_(std::move(c)) {}
    Cause cause_;
};

}  // namespace qf::config
