#include "qf/installer/cli_docs.hpp"

#if __has_include("qf/core/output.hpp")
#include "qf/core/output.hpp"
#define QF_HAVE_OUTPUT 1
#endif

namespace qf::installer::docs {

#ifndef QF_HAVE_OUTPUT
namespace {
constexpr std::string_view kMissing = "the result-document writer is not part of this build";
}

std::expected<std::string, std::string> plan_toml(const Plan&) { return std::unexpected(std::string(kMissing)); }
std::expected<std::string, std::string> install_toml(const Install&) { return std::unexpected(std::string(kMissing)); }

qf::IoResult<void> emit_error(const OutputMode& sink, std::string_view, const std::string&,
                              const std::vector<std::pair<std::string, std::string>>&) {
    if (sink.is_none()) return {};
    return std::unexpected(qf::IoError::other("error serialize failed: " + std::string(kMissing)));
}
#endif

}  // namespace qf::installer::docs
