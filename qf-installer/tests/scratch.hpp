#pragma once

// Test helpers: a scratch working directory, environment overrides and
// small file writers.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "qf/common/paths.hpp"

namespace scratch {

// Runs the test inside a fresh temporary folder, so relative content folders
// ("i18n", "links", ...) are the test's own.
class InTempDir {
public:
    InTempDir() : dir_("qf-wizard-test"), old_(std::filesystem::current_path()) {
        std::filesystem::create_directories(dir_.path() / "work");
        std::filesystem::current_path(dir_.path() / "work");
    }
    ~InTempDir() { std::filesystem::current_path(old_); }
    InTempDir(const InTempDir&) = delete;
    InTempDir& operator=(const InTempDir&) = delete;

    // The temporary folder; the working directory is its "work" folder.
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path work() const { return dir_.path() / "work"; }

private:
    qf::TempDir dir_;
    std::filesystem::path old_;
};

// Sets (or unsets) an environment variable for the scope.
class Env {
public:
    Env(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~Env() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline void write(const std::filesystem::path& path, std::string_view text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace scratch
