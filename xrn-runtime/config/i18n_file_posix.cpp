// POSIX reading of user catalog files. A missing file (ENOENT) or a path
// through something that is not a folder (ENOTDIR, e.g. a file named
// "languages") both mean "no user catalog"; everything else is reported with
// the path and strerror, the way the station words file errors.
#include "xrn-runtime/config/i18n_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "xrn-engine/utf8_text.h"

namespace xrn {

namespace {

std::string file_error(const std::filesystem::path& path, int err) {
    std::string out = path.string();
    out += ": ";
    out += std::strerror(err);
    return out;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_catalog_file(
    const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>{};
        return std::unexpected(file_error(path, err));
    }
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return std::unexpected(file_error(path, err));
    }
    ::close(fd);
    if (!utf8_is_valid(text)) return std::unexpected(file_error(path, EILSEQ));
    return std::optional<std::string>{std::move(text)};
}

}  // namespace xrn
