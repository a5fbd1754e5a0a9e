// File names derived from a target path, shared by the save and the backup
// so both agree on where their temporary files live; and the second name of
// the save.
#include "xrn-runtime/base/atomic_file.h"

namespace xrn {

std::string path_with_extension(std::string_view path, std::string_view extension) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    std::string out;
    if (dot != std::string_view::npos && dot > name_start) {
        out.assign(path.substr(0, dot));
    } else {
        out.assign(path);
    }
    out += '.';
    out += extension;
    return out;
}

std::expected<void, std::string> save_file_atomically_at(const std::string& path, std::string_view bytes,
                                                         FileAccess access) {
    return save_file_atomically(path, bytes, access);
}

}  // namespace xrn
