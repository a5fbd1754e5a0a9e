// The program's icon: its theme name, which the launcher and the autostart
// entry carry, and the image file that the window and the tray show.
//
// The file is looked up from the program's own location, so that a copy
// unpacked anywhere finds it: beside the program in the build tree
// (icons/corvanth-station.png), or, once installed, in the icon theme folder
// that the install layout puts at a fixed place relative to the program's
// folder. Plain functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xrn {

inline constexpr std::string_view kProgramIconName = "corvanth-station";

// The places tried for `program_path` (the program's own absolute path), in
// order: beside it, then the installed icon theme folder.
std::vector<std::string> program_icon_candidates(std::string_view program_path);

// The first candidate that exists for the running program.
std::optional<std::string> find_program_icon();

}  // namespace xrn
