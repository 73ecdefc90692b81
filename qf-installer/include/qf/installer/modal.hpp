#pragma once

// The wizard's nine modal questions: texts in the interface language with
// their placeholders filled, buttons with a role each, a tone and a kind.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qf/installer/i18n.hpp"
#include "qf/installer/interruption.hpp"

namespace qf::installer::modal {

using qf::installer::i18n::Catalog;
using qf::installer::interruption::Situation;

enum class ActionRole : std::uint8_t { Safe, Other, Danger };

// "safe", "other", "danger": what the window sends back.
std::string_view answer_word(ActionRole role);
// "safe", "neutral", "danger": how the button is styled.
std::string_view tone_word(ActionRole role);

enum class Kind : std::uint8_t {
    QuitWizard,
    StopInstall,
    FolderNotEmpty,
    OutOfSpace,
    ChunkCorrupt,
    SteamWontClose,
    RuntimeMissing,
    ResumeAvailable,
    AlreadyInstalled,
};

// "quit", "stop", "folder", "space", "corrupt", "steam", "runtime",
// "resume", "installed".
std::string_view kind_word(Kind kind);
// The variant's name for log lines ("OutOfSpace").
std::string_view kind_name(Kind kind);

struct QuestionAction {
    std::string label;
    std::string detail;
    ActionRole role = ActionRole::Safe;

    friend bool operator==(const QuestionAction&, const QuestionAction&) = default;
};

// One modal dialog. The first action is always Safe (also the back answer),
// the last always Danger.
struct Question {
    std::string title;
    std::string body;
    std::string detail;  // folder, or a damaged chunk's digests; may be empty
    std::vector<QuestionAction> actions;
    std::string tone;  // "warning", "danger" or "info"
    Kind kind = Kind::QuitWizard;

    static Question quit_wizard(const Catalog& c);
    static Question stop_install(const Catalog& c, std::string_view written, std::string_view path);
    static Question folder_not_empty(const Catalog& c, std::string_view path, std::string_view found);
    // Asked before any install: the chosen folder's disk will not hold the
    // game. Of the same kind as the question of a run out of space, with
    // nothing said of an unpack or of written files.
    static Question no_room_before(const Catalog& c, std::string_view free, std::string_view needed,
                                   std::string_view path);
    static Question out_of_space(const Catalog& c, std::string_view free, std::string_view needed,
                                 std::string_view path);
    static Question chunk_corrupt(const Catalog& c, std::string_view chunk, std::string_view expected,
                                  std::string_view actual);
    static Question steam_wont_close(const Catalog& c);
    static Question runtime_missing(const Catalog& c, std::string_view wanted, const std::vector<std::string>& installed,
                                    const Situation& situation);
    static Question resume_available(const Catalog& c, std::string_view written, std::string_view total);
    static Question already_installed(const Catalog& c, std::string_view name, std::string_view version,
                                      std::string_view what, std::string_view path);

    friend bool operator==(const Question&, const Question&) = default;
};

}  // namespace qf::installer::modal
