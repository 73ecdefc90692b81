/*
 * Renders a config error as a prefix chosen by kind plus the stored cause's text; Kind must keep
 * the variant's order.
 */
#include "qf/config/error.hpp"

namespace qf::config {

std::string ConfigError::to_string() const {
    switch (kind()) {
        case Kind::Io: return "I/O error: " + std::get<IoError>(cause_).to_string();
        case Kind::Toml: return "TOML parse error: " + std::get<qf::toml_in::Error>(cause_).to_string();
        case Kind::Validation: return "validation error: " + std::get<std::string>(cause_);
    }
    return {};
}

}  // namespace qf::config
