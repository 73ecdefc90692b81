/*
 * Each change first records the variable's prior state in a list, which the destructor replays
 * backwards.
 */
#pragma once

// Sets or removes environment variables for one test and restores them after.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qf::testing {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        // Newest first, so the oldest record wins: from A=1, setting 2 then 3 saves 1, 2 and
        // restores 2, then 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        // Copied because a later setenv may invalidate the pointer; nullopt means unset, as
        // distinct from set but empty.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qf::testing
