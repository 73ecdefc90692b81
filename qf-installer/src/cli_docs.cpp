/*
 * Wraps a plan or an install result in its output document and renders it as TOML, or builds an
 * error document and hands it to the sink to write.
 */
#include "qf/installer/cli_docs.hpp"

namespace qf::installer::docs {

qf::core::DocumentText plan_toml(const Plan& plan) {
    qf::core::PlanOutput doc;
    doc.plan = plan;
    return doc.to_toml();
}

qf::core::DocumentText install_toml(const Install& result) {
    qf::core::InstallOutput doc;
    doc.install = result;
    return doc.to_toml();
}

qf::IoResult<void> emit_error(const OutputMode& sink, qf::core::ErrorCode code, const std::string& message,
                              const std::vector<std::pair<std::string, std::string>>& conflicts) {
    qf::core::ErrorOutput doc;
    doc.error.code = code;
    doc.error.message = message;
    // Each pair becomes one conflict entry, in the caller's order; an empty list adds none.
    for (const auto& [a, b] : conflicts) doc.error.conflicts.push_back({a, b});
    return sink.emit_error(doc);
}

}  // namespace qf::installer::docs
