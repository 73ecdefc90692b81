// Ordering the declared plugins of every phase.

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qf/core/plugin_runner.hpp"

namespace qf::core::plugin_runner {

// Sorts each phase from 0 to 5 on its own and joins the results in phase order; nodes with a
// higher phase are left out. Ids ready at the start go in byte order: for a, b and c with b after
// c, the result is a, c, b.
std::expected<std::vector<std::string>, CoreError> PluginPipeline::sort(const std::vector<PluginNode>& nodes) {
    std::vector<std::string> result;
    for (std::uint8_t phase = 0; phase <= 5; ++phase) {
        std::vector<const PluginNode*> members;
        for (const PluginNode& n : nodes)
            if (n.phase == phase) members.push_back(&n);
        if (members.empty()) continue;

        std::set<std::string> known;
        for (const PluginNode* n : members) known.insert(n->id);
        std::map<std::string, std::vector<std::string>> successors;
        std::map<std::string, std::size_t> in_degree;
        for (const PluginNode* n : members) {
            successors.try_emplace(n->id);
            in_degree.try_emplace(n->id, 0);
        }
        for (const PluginNode* n : members) {
            for (const std::string& a : n->after) {
                // A name that is not in this phase is ignored, so a constraint cannot reach across
                // phases or demand an absent plugin.
                if (!known.contains(a)) continue;
                successors[a].push_back(n->id);
                // If a says "before b" and b says "after a", the edge is counted twice. It also
                // stands twice in successors, so the count still comes down to zero.
                ++in_degree[n->id];
            }
            for (const std::string& b : n->before) {
                if (!known.contains(b)) continue;
                successors[n->id].push_back(b);
                ++in_degree[b];
            }
        }

        std::deque<std::string> queue;
        for (const std::string& id : known)  // a std::set iterates in byte order
            if (in_degree[id] == 0) queue.push_back(id);
        std::vector<std::string> out;
        while (!queue.empty()) {
            std::string x = std::move(queue.front());
            queue.pop_front();
            std::vector<std::string> ready;
            for (const std::string& s : successors[x])
                if (--in_degree[s] == 0) ready.push_back(s);
            // Plugins freed by the same predecessor are put in byte order, so the order in which
            // they were declared has no effect.
            std::stable_sort(ready.begin(), ready.end());
            for (auto& s : ready) queue.push_back(std::move(s));
            out.push_back(std::move(x));
        }
        // Members of a cycle never reach zero and are missing from out. The names listed also
        // include plugins that merely wait behind the cycle.
        if (out.size() != members.size()) {
            std::vector<std::string> waiting;
            for (const auto& [id, deg] : in_degree)
                if (deg > 0) waiting.push_back(id);
            return std::unexpected(CoreError::plugin_cycle(fmt::format("{}", fmt::join(waiting, ", "))));
        }
        for (auto& id : out) result.push_back(std::move(id));
    }
    return result;
}

}  // namespace qf::core::plugin_runner
