// The installed icon folder relative to the program's folder comes from the
// build (XRN_INSTALLED_ICON_DIR), which also installs the files there, so the
// two cannot drift apart.
#include "desktop/program_icon.h"

#include "desktop/autostart.h"

#include <sys/stat.h>

namespace xrn {

std::vector<std::string> program_icon_candidates(std::string_view program_path) {
    const auto slash = program_path.rfind('/');
    const std::string folder(slash == std::string_view::npos ? std::string_view(".") : program_path.substr(0, slash));
    const std::string file = std::string(kProgramIconName) + ".png";
    return {folder + "/icons/" + file, folder + "/" + XRN_INSTALLED_ICON_DIR + "/" + file};
}

std::optional<std::string> find_program_icon() {
    const std::string self = own_program_path();
    if (self.empty()) return std::nullopt;
    for (const std::string& path : program_icon_candidates(self)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::nullopt;
}

}  // namespace xrn
