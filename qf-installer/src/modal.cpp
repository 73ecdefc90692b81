/*
 * Builds the questions the installer puts to the user, each as a title, body, detail, list of
 * actions, tone and kind. Every factory takes its texts from the Catalog by key, fills
 * placeholders such as {written} with values the caller has already formatted, and hands the parts
 * to make(). Actions are listed with the Safe one first, and no role occurs twice in one question,
 * so an answer word from answer_word() is enough to tell which action was picked. Nothing here
 * shows a question or acts on its answer.
 */
#include "qf/installer/modal.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qf::installer::modal {

using qf::installer::i18n::fill;

// The word for an answer, as opposed to tone_word(), which gives the word for its look. The two
// differ only for Other: "other" here, "neutral" there.
std::string_view answer_word(ActionRole role) {
    switch (role) {
        case ActionRole::Safe: return "safe";
        case ActionRole::Other: return "other";
        case ActionRole::Danger: return "danger";
    }
    // Reached only by a value outside the enum; it then counts as the safe answer.
    return "safe";
}

std::string_view tone_word(ActionRole role) {
    switch (role) {
        case ActionRole::Safe: return "safe";
        case ActionRole::Other: return "neutral";
        case ActionRole::Danger: return "danger";
    }
    return "safe";
}

namespace {

// The short word and the full name of one Kind, returned by kind_word() and kind_name().
struct KindInfo {
    std::string_view word;
    std::string_view name;
};

// Indexed by the numeric value of Kind, so the rows must stand in the order of its enumerators. A
// new Kind needs its row at the same position and a larger array size; the lookup does no range
// check.
constexpr std::array<KindInfo, 9> kKinds = {{
    {"quit", "QuitWizard"},
    {"stop", "StopInstall"},
    {"folder", "FolderNotEmpty"},
    {"space", "OutOfSpace"},
    {"corrupt", "ChunkCorrupt"},
    {"steam", "SteamWontClose"},
    {"runtime", "RuntimeMissing"},
    {"resume", "ResumeAvailable"},
    {"installed", "AlreadyInstalled"},
}};

// Both keys are looked up as they are. Where a detail has a placeholder, the caller fills it
// afterwards, as stop_install() and resume_available() do.
QuestionAction action(const Catalog& c, std::string_view label_key, std::string_view detail_key, ActionRole role) {
    return {c.get(label_key), c.get(detail_key), role};
}

// Arguments come in the order of Question's fields, since the result is built by position. Only
// the title is passed as a key; body and detail are finished text.
Question make(const Catalog& c, std::string_view title_key, std::string body, std::string detail,
              std::vector<QuestionAction> actions, std::string_view tone, Kind kind) {
    return {c.get(title_key), std::move(body), std::move(detail), std::move(actions), std::string(tone), kind};
}

}  // namespace

std::string_view kind_word(Kind kind) { return kKinds[static_cast<std::size_t>(kind)].word; }
std::string_view kind_name(Kind kind) { return kKinds[static_cast<std::size_t>(kind)].name; }

Question Question::quit_wizard(const Catalog& c) {
    return make(c, "ask.quit.title", c.get("ask.quit.body"), {},
                {action(c, "ask.quit.stay", "ask.quit.stay-detail", ActionRole::Safe),
                 action(c, "ask.quit.leave", "ask.quit.leave-detail", ActionRole::Danger)},
                "warning", Kind::QuitWizard);
}

// The amount written appears in three places: the body and the details of both the keep and delete
// actions. The path goes into the question's detail untouched.
Question Question::stop_install(const Catalog& c, std::string_view written, std::string_view path) {
    auto keep = action(c, "ask.stop.keep", "ask.stop.keep-detail", ActionRole::Other);
    keep.detail = fill(std::move(keep.detail), "{written}", written);
    auto remove = action(c, "ask.stop.delete", "ask.stop.delete-detail", ActionRole::Danger);
    remove.detail = fill(std::move(remove.detail), "{written}", written);
    return make(c, "ask.stop.title", fill(c.get("ask.stop.body"), "{written}", written), std::string(path),
                {action(c, "ask.stop.continue", "ask.stop.continue-detail", ActionRole::Safe), std::move(keep),
                 std::move(remove)},
                "warning", Kind::StopInstall);
}

Question Question::folder_not_empty(const Catalog& c, std::string_view path, std::string_view found) {
    // With nothing known about the folder's contents a separate body is used, so no sentence is
    // left with a gap where {found} would be.
    std::string body = found.empty() ? c.get("ask.folder.body") : fill(c.get("ask.folder.body-known"), "{found}", found);
    return make(c, "ask.folder.title", std::move(body), std::string(path),
                {action(c, "ask.folder.over", "ask.folder.over-detail", ActionRole::Safe),
                 action(c, "ask.folder.another", "ask.folder.another-detail", ActionRole::Other),
                 action(c, "ask.folder.clean", "ask.folder.clean-detail", ActionRole::Danger)},
                "warning", Kind::FolderNotEmpty);
}

// For space that ran out, with retry, another folder and stop as answers. It shares its title and
// Kind::OutOfSpace with no_room_before(), so kind_word() gives "space" for both and code that
// looks only at the kind can't tell them apart.
Question Question::out_of_space(const Catalog& c, std::string_view free, std::string_view needed,
                                std::string_view path) {
    std::string body = fill(fill(c.get("ask.space.body"), "{free}", free), "{needed}", needed);
    return make(c, "ask.space.title", std::move(body), std::string(path),
                {action(c, "ask.space.retry", "ask.space.retry-detail", ActionRole::Safe),
                 action(c, "ask.space.another", "ask.space.another-detail", ActionRole::Other),
                 action(c, "ask.space.stop", "ask.space.stop-detail", ActionRole::Danger)},
                "warning", Kind::OutOfSpace);
}

// Uses its own body and action texts but keeps the roles of out_of_space(). Here the Danger role
// goes to the "before-stay" action: a role marks the answer's slot and look, and doesn't by itself
// mean that files are removed.
Question Question::no_room_before(const Catalog& c, std::string_view free, std::string_view needed,
                                  std::string_view path) {
    std::string body = fill(fill(c.get("ask.space.before-body"), "{free}", free), "{needed}", needed);
    return make(c, "ask.space.title", std::move(body), std::string(path),
                {action(c, "ask.space.before-retry", "ask.space.before-retry-detail", ActionRole::Safe),
                 action(c, "ask.space.another", "ask.space.before-other-detail", ActionRole::Other),
                 action(c, "ask.space.before-stay", "ask.space.before-stay-detail", ActionRole::Danger)},
                "warning", Kind::OutOfSpace);
}

// Without an expected digest the detail is the chunk's name alone. Otherwise it has three lines:
// the chunk, the expected digest and the actual one; the padding after the first caption lines the
// two digests up. There is no Other action, so the chunk can't be skipped from here, and this is
// the one question with the "danger" tone.
Question Question::chunk_corrupt(const Catalog& c, std::string_view chunk, std::string_view expected,
                                 std::string_view actual) {
    // The two digest captions are Russian whatever the interface language.
    std::string detail = expected.empty() ? std::string(chunk)
                                          : fmt::format("{}\nждали  {}\nполучили {}", chunk, expected, actual);
    return make(c, "ask.corrupt.title", c.get("ask.corrupt.body"), std::move(detail),
                {action(c, "ask.corrupt.retry", "ask.corrupt.retry-detail", ActionRole::Safe),
                 action(c, "ask.corrupt.stop", "ask.corrupt.stop-detail", ActionRole::Danger)},
                "danger", Kind::ChunkCorrupt);
}

// The Other action goes on with Steam still open; the Safe one tries again and the Danger one
// stops.
Question Question::steam_wont_close(const Catalog& c) {
    return make(c, "ask.steam.title", c.get("ask.steam.body"), {},
                {action(c, "ask.steam.retry", "ask.steam.retry-detail", ActionRole::Safe),
                 action(c, "ask.steam.anyway", "ask.steam.anyway-detail", ActionRole::Other),
                 action(c, "ask.steam.stop", "ask.steam.stop-detail", ActionRole::Danger)},
                "warning", Kind::SteamWontClose);
}

// One kind for four cases, chosen by what the situation variant holds: Steam missing, a wrong
// version, a runtime already here, or anything else. The cases differ in title, body and actions
// but share Kind::RuntimeMissing, so the meaning of "safe" or "other" depends on the situation:
// "safe" is a retry in one case and a skip in another. Whoever handles the answer needs the
// situation as well as the kind.
Question Question::runtime_missing(const Catalog& c, std::string_view wanted, const std::vector<std::string>& installed,
                                   const Situation& situation) {
    namespace ir = qf::installer::interruption;
    // Two entries "A" and "B" become "A, B"; an empty list becomes an empty string.
    const std::string joined = fmt::format("{}", fmt::join(installed, ", "));
    auto fill_key = [&](std::string_view key) {
        return fill(fill(c.get(key), "{wanted}", wanted), "{installed}", joined);
    };
    // Stop closes all four action lists; retry serves only the Steam-missing and the general case.
    const auto retry = action(c, "ask.runtime.retry", "ask.runtime.retry-detail", ActionRole::Safe);
    const auto stop = action(c, "ask.runtime.stop", "ask.runtime.stop-detail", ActionRole::Danger);

    std::string_view title_key = "ask.runtime.title";
    std::string body;
    std::vector<QuestionAction> actions;
    if (std::holds_alternative<ir::SteamMissing>(situation)) {
        title_key = "ask.runtime.steam-title";
        body = fill_key("ask.runtime.steam-body");
        // No "anyway" answer is offered here, unlike in the general case below.
        actions = {retry, stop};
    } else if (const auto* wrong = std::get_if<ir::WrongVersion>(&situation)) {
        title_key = "ask.runtime.wrong-title";
        // {installed} is filled from the versions the situation carries and not from the installed
        // argument, which is why fill_key isn't used.
        body = fill(fill(c.get("ask.runtime.wrong-body"), "{wanted}", wanted), "{installed}",
                    fmt::format("{}", fmt::join(wrong->others, ", ")));
        actions = {action(c, "ask.runtime.wrong-install", "ask.runtime.wrong-install-detail", ActionRole::Safe),
                   action(c, "ask.runtime.wrong-choose", "ask.runtime.wrong-choose-detail", ActionRole::Other), stop};
    } else if (std::holds_alternative<ir::AlreadyHere>(situation)) {
        title_key = "ask.runtime.already-title";
        body = fill_key("ask.runtime.already-body");
        actions = {action(c, "ask.runtime.already-skip", "ask.runtime.already-skip-detail", ActionRole::Safe),
                   action(c, "ask.runtime.already-over", "ask.runtime.already-over-detail", ActionRole::Other), stop};
    } else {
        // Covers every other situation. The body that names the installed runtimes is used only
        // when there are some, so the text never shows an empty list.
        body = fill_key(installed.empty() ? "ask.runtime.body" : "ask.runtime.body-have");
        actions = {retry, action(c, "ask.runtime.anyway", "ask.runtime.anyway-detail", ActionRole::Other), stop};
    }
    return make(c, title_key, std::move(body), {}, std::move(actions), "warning", Kind::RuntimeMissing);
}

// The amount written is shown in the body, next to the total, and again in the restart action's
// detail, where the choice is made. Only two roles are used: continue is Safe and restart is
// Danger.
Question Question::resume_available(const Catalog& c, std::string_view written, std::string_view total) {
    auto restart = action(c, "ask.resume.restart", "ask.resume.restart-detail", ActionRole::Danger);
    restart.detail = fill(std::move(restart.detail), "{written}", written);
    return make(c, "ask.resume.title", fill(fill(c.get("ask.resume.body"), "{written}", written), "{total}", total), {},
                {action(c, "ask.resume.continue", "ask.resume.continue-detail", ActionRole::Safe), std::move(restart)},
                "info", Kind::ResumeAvailable);
}

// The body takes three values, filled one after another into the same text, while the path stands
// apart as the detail. Cancel has the Danger role here, so its answer word is "danger" although
// reinstall is the Other action.
Question Question::already_installed(const Catalog& c, std::string_view name, std::string_view version,
                                     std::string_view what, std::string_view path) {
    std::string body = fill(fill(fill(c.get("ask.installed.body"), "{name}", name), "{version}", version), "{what}", what);
    return make(c, "ask.installed.title", std::move(body), std::string(path),
                {action(c, "ask.installed.components", "ask.installed.components-detail", ActionRole::Safe),
                 action(c, "ask.installed.reinstall", "ask.installed.reinstall-detail", ActionRole::Other),
                 action(c, "ask.installed.cancel", "ask.installed.cancel-detail", ActionRole::Danger)},
                "info", Kind::AlreadyInstalled);
}

}  // namespace qf::installer::modal
