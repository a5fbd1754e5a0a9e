// Appends to desktop.log with O_APPEND so lines from several threads never
// interleave within a line.
#include "desktop/desktop_log.h"

#include "xrn-runtime/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace xrn {
namespace {
std::mutex g_log_mutex;
}

std::string desktop_previous_log_path(const std::string& log_path) {
    return path_with_extension(log_path, "previous.log");
}

void append_desktop_log_at(const std::string& log_path, std::string_view message,
                           std::int64_t unix_seconds) {
    std::lock_guard lock(g_log_mutex);
    struct stat st {};
    if (::stat(log_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kDesktopLogLimit) {
        (void)::rename(log_path.c_str(), desktop_previous_log_path(log_path).c_str());
    }
    std::string line = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
    line += ": ";
    line += message;
    line += '\n';
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void append_desktop_log(const std::string& log_path, std::string_view message) {
    append_desktop_log_at(log_path, message, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace xrn
