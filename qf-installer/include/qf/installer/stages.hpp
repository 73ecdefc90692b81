#pragma once

// The install stages as the person sees them (stage chips, heartbeat).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qf::installer::stages {

enum class Stage : std::uint8_t { ClosingSteam, Preparing, Verifying, Unpacking, Prefix, Scripts, Done };

inline constexpr std::array<Stage, 7> kAllStages = {Stage::ClosingSteam, Stage::Preparing, Stage::Verifying,
                                                    Stage::Unpacking,    Stage::Prefix,    Stage::Scripts,
                                                    Stage::Done};

// "stage.closing-steam", "stage.preparing", ...
std::string_view key(Stage stage);

// The stage's title from a catalogue freshly loaded for the code.
std::string title_in(Stage stage, std::string_view code);

}  // namespace qf::installer::stages
