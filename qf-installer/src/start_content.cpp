/*
 * Gathers what the installer's start screens show: licence texts, remembered answers and
 * screenshots. Each lookup tries its places in a fixed order and reports nothing found as an empty
 * result, not as an error. screenshot_folder picks the folder that screenshot_files can then list.
 */
#include "qf/installer/start_content.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/installer/content.hpp"
#include "qf/library/db.hpp"

namespace qf::installer::start_content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "qf_installer::gui";

// Text made only of whitespace counts as absent, so a blank licence file lets the search go on.
std::optional<std::string> non_blank(std::optional<std::string> text) {
    if (!text || qf::text::trim(*text).empty()) return std::nullopt;
    return text;
}

std::string license_name(std::string_view code) { return "license." + std::string(code) + ".txt"; }

}  // namespace

std::optional<std::string> license_in(const fs::path& folder, std::string_view code) {
    return non_blank(content::read_utf8(folder / license_name(code)));
}

std::optional<LocalizedString> license_texts() {
    using Source = std::function<std::optional<std::string>(std::string_view)>;
    // Order is priority: the folder from the environment, then the carried text, then folders
    // relative to the working directory.
    std::vector<Source> sources;
    auto folder_source = [](fs::path folder) -> Source {
        // The folder is captured by value because the returned function outlives this call.
        return [folder = std::move(folder)](std::string_view code) { return license_in(folder, code); };
    };
    if (auto dir = content::env_folder("QF_LICENSE_DIR")) sources.push_back(folder_source(*dir));
    sources.push_back([](std::string_view code) { return content::carried_text(license_name(code)); });
    for (const char* folder : {"license", "assets/license", "../assets/license"}) sources.push_back(folder_source(folder));

    for (const auto& source : sources) {
        auto ru = source("ru");
        auto en = source("en");
        // The first source with either language wins, and sources are never mixed. If it has only
        // "en", that text fills both fields, even when a later source has "ru".
        if (!ru && !en) continue;
        qf::log::info(kTarget, "license: loaded");
        LocalizedString out;
        out.ru = ru ? *ru : *en;
        out.en = en ? *en : *ru;
        return out;
    }
    qf::log::info(kTarget, "license: none");
    return std::nullopt;
}

// No game id, a library that does not open and a failed settings query all give an empty map, so
// callers cannot tell them apart from a game without answers.
std::map<std::string, std::string> remembered_settings(std::optional<std::string_view> game_id) {
    std::map<std::string, std::string> out;
    if (!game_id) return out;
    auto library = qf::library::db::GameLibrary::open_default();
    if (!library) return out;
    auto pairs = library->settings(*game_id);
    if (!pairs) return out;
    for (auto& [key, value] : *pairs) out.insert_or_assign(std::move(key), std::move(value));
    if (!out.empty()) qf::log::info(kTarget, "settings: {} answer(s) remembered", out.size());
    return out;
}

std::optional<fs::path> screenshot_folder(const std::optional<fs::path>& package_dir) {
    std::optional<fs::path> folder;
    std::error_code ec;
    // The environment variable wins without a check that its folder exists; the other two
    // candidates must be directories. The error_code overload keeps a failed check from throwing.
    if (const char* demo = std::getenv("QF_DEMO_ASSETS")) {
        folder = fs::path(demo);
    } else if (package_dir && fs::is_directory(*package_dir / "screenshots", ec)) {
        folder = *package_dir / "screenshots";
    } else if (const char* home = std::getenv("HOME"); home && fs::is_directory(fs::path(home) / kDemoAssets, ec)) {
        folder = fs::path(home) / kDemoAssets;
    }
    if (folder) qf::log::info(kTarget, "screenshots: from {}", folder->string());
    else qf::log::info(kTarget, "screenshots: none found; the install band will be plain");
    return folder;
}

std::vector<fs::path> screenshot_files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // A read error midway ends the listing but keeps the names gathered so far.
        if (ec) break;
        std::string name = it->path().filename().native();
        if (!qf::text::is_utf8(name)) continue;
        // The match is case-sensitive, so "a.JPG" is left out.
        if (!name.ends_with(".jpg") && !name.ends_with(".png")) continue;
        names.push_back(std::move(name));
    }
    // Directory order is unspecified, so sorting makes the sequence repeatable. It compares
    // characters, not numbers: "10.jpg" comes before "2.jpg".
    std::sort(names.begin(), names.end());
    std::vector<fs::path> out;
    for (const auto& name : names) {
        if (!qf::safe_relative(name)) continue;
        out.push_back(folder / name);
    }
    return out;
}

}  // namespace qf::installer::start_content
