// Profile folder resolution and migration on Linux. Symbolic links are checked
// with lstat and never followed into the profile: a link planted in either
// folder must not redirect the copy.
#include "desktop/desktop_paths.h"

#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/file_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace xrn {
namespace {

std::string sys_error(int err) { return std::strerror(err); }

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool is_absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool is_symlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists_nofollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, std::string> make_dirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(path + ": " + ec.message());
    return {};
}

std::expected<std::string, std::string> absolute_path(const std::string& p) {
    if (is_absolute(p)) return p;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return std::unexpected(sys_error(errno));
    return join(buf, p);
}

std::string parent_of(const std::string& p) {
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// Last-write time in nanoseconds, or nothing when unreadable.
std::optional<long long> mtime_ns(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Copies one regular file, creating the target exclusively with the source's
// permission bits (operator.account must stay private).
std::expected<void, std::string> copy_new_file(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return std::unexpected(from + ": " + sys_error(errno));
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int e = errno;
        ::close(in);
        return std::unexpected(from + ": " + sys_error(e));
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           st.st_mode & 0777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return std::unexpected(to + ": " + sys_error(e));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(in);
            ::close(out);
            ::unlink(to.c_str());
            return std::unexpected(from + ": " + sys_error(e));
        }
        ssize_t off = 0;
        while (off < n) {
            const ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                const int e = errno;
                ::close(in);
                ::close(out);
                ::unlink(to.c_str());
                return std::unexpected(to + ": " + sys_error(e));
            }
            off += w;
        }
    }
    ::close(in);
    if (::close(out) != 0) return std::unexpected(to + ": " + sys_error(errno));
    return {};
}

// Copies `from` over `to` after backing up `to`; used for the chosen
// configuration and its companions.
std::expected<void, std::string> copy_over(const std::string& from, const std::string& to) {
    if (auto b = make_backup_copy(to); !b) return std::unexpected(to + ": " + b.error());
    auto bytes = fsio::read_file(from);
    if (!bytes) return std::unexpected(from + ": " + bytes.error().text);
    if (auto s = save_file_atomically(to, *bytes); !s) return std::unexpected(to + ": " + s.error());
    return {};
}

std::expected<void, std::string> migrate_profile(const std::string& old_dir,
                                                 const std::string& new_dir,
                                                 const StationConfigProbe& probe,
                                                 std::int64_t unix_seconds) {
    static const char* const kLinkChecked[] = {"station.conf", "web.conf", "desktop.conf",
                                               kMigrationMarker};
    for (const std::string& dir : {new_dir, old_dir}) {
        for (const char* name : kLinkChecked) {
            const std::string p = join(dir, name);
            if (is_symlink(p)) return std::unexpected("Refusing linked profile file: " + p);
        }
    }
    const std::string new_conf = join(new_dir, "station.conf");
    const std::string old_conf = join(old_dir, "station.conf");
    const bool new_exists = exists_nofollow(new_conf);
    const bool old_exists = exists_nofollow(old_conf);
    const auto new_probe = new_exists ? probe(new_conf) : std::nullopt;
    const auto old_probe = old_exists ? probe(old_conf) : std::nullopt;
    const bool new_valid = new_probe.has_value();
    const bool old_valid = old_probe.has_value();
    if ((new_exists && !new_valid && !old_valid) || (!new_exists && old_exists && !old_valid)) {
        return std::unexpected("Existing station configuration is invalid: " + new_conf + " or " +
                               old_conf);
    }
    if (auto d = make_dirs(new_dir); !d) return d;

    bool keep_old = false;
    if (old_valid && !new_valid) {
        keep_old = true;
    } else if (old_valid && new_valid) {
        if (new_probe->empty()) {
            keep_old = true;
        } else {
            const auto tn = mtime_ns(new_conf);
            const auto to = mtime_ns(old_conf);
            keep_old = to && (!tn || *to > *tn);
        }
    }
    if (keep_old) {
        if (auto c = copy_over(old_conf, new_conf); !c) return c;
        for (const char* name : {"web.conf", "desktop.conf"}) {
            const std::string from = join(old_dir, name);
            if (exists_nofollow(from)) {
                if (auto c = copy_over(from, join(new_dir, name)); !c) return c;
            }
        }
    }
    if (auto c = copy_profile_tree(old_dir, new_dir); !c) return c;
    const std::string marker = join(new_dir, kMigrationMarker);
    const std::string text =
        "migrated_at=" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "\nsource=" + old_dir;
    if (auto s = save_file_atomically(marker, text); !s) {
        return std::unexpected(marker + ": " + s.error());
    }
    return {};
}

}  // namespace

DesktopEnvironment desktop_environment_from_process() {
    return DesktopEnvironment{env_value("APPDATA"), env_value("LOCALAPPDATA"),
                              env_value("XDG_DATA_HOME"), env_value("HOME")};
}

std::expected<void, std::string> copy_profile_tree(const std::string& source,
                                                   const std::string& target) {
    if (!is_dir(source)) return {};
    DIR* dir = ::opendir(source.c_str());
    if (dir == nullptr) return std::unexpected(sys_error(errno));
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    const int list_err = errno;
    ::closedir(dir);
    if (list_err != 0) return std::unexpected(sys_error(list_err));
    if (auto d = make_dirs(target); !d) return d;
    for (const std::string& name : names) {
        if (name == "webview" || name == "desktop.log" || name == ".station.lock") continue;
        const std::string from = join(source, name);
        const std::string to = join(target, name);
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return std::unexpected(from + ": " + sys_error(errno));
        if (S_ISLNK(st.st_mode) || is_symlink(to)) continue;
        if (S_ISDIR(st.st_mode)) {
            if (auto r = copy_profile_tree(from, to); !r) return r;
        } else if (S_ISREG(st.st_mode)) {
            if (exists_nofollow(to)) continue;
            if (auto r = copy_new_file(from, to); !r) return r;
        }
    }
    return {};
}

std::expected<ResolvedPaths, std::string> resolve_desktop_paths(const DesktopArgs& args,
                                                                const DesktopEnvironment& env,
                                                                const StationConfigProbe& probe,
                                                                std::int64_t unix_seconds) {
    if (args.help) return HelpRequested{};
    std::optional<std::string> base;
    if (env.appdata && is_absolute(*env.appdata)) base = *env.appdata;
    else if (env.xdg_data_home && is_absolute(*env.xdg_data_home)) base = *env.xdg_data_home;
    else if (env.home && !env.home->empty()) base = join(*env.home, ".local/share");
    // APPDATA is only an override here; the folders a Linux user sets are these two.
    if (!base) return std::unexpected(std::string(kNoProfileBase));
    const std::string profile = join(*base, kProfileFolderName);

    if (!args.config_path && env.localappdata) {
        const std::string old_dir = join(*env.localappdata, kProfileFolderName);
        if (old_dir != profile && is_dir(old_dir) &&
            !exists_nofollow(join(profile, kMigrationMarker))) {
            if (auto m = migrate_profile(old_dir, profile, probe, unix_seconds); !m) {
                return std::unexpected(m.error());
            }
        }
    }

    DesktopPaths out;
    auto config = absolute_path(args.config_path.value_or(join(profile, "station.conf")));
    if (!config) return std::unexpected(config.error());
    out.config_path = *config;
    out.data_dir = parent_of(out.config_path);
    auto web = absolute_path(args.web_config_path.value_or(join(out.data_dir, "web.conf")));
    if (!web) return std::unexpected(web.error());
    out.web_config_path = *web;
    out.minimized = args.minimized;
    return out;
}

}  // namespace xrn
