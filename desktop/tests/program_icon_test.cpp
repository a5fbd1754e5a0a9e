// Where the program looks for its icon: beside itself in the build tree,
// then in the installed icon theme relative to its own folder.
#include "desktop/program_icon.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace xrn {
namespace {

TEST(ProgramIcon, BuildTreeFirstThenTheInstalledTheme) {
    const auto candidates = program_icon_candidates("/scratch/usr/lib/xrn-terminal/corvanth_station_desktop");
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], "/scratch/usr/lib/xrn-terminal/icons/corvanth-station.png");
    EXPECT_EQ(std::filesystem::path(candidates[1]).lexically_normal(),
              "/scratch/usr/share/icons/hicolor/64x64/apps/corvanth-station.png");
    EXPECT_EQ(kProgramIconName, "corvanth-station");
}

}  // namespace
}  // namespace xrn
