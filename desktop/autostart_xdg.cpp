// XDG autostart entry. Exec= values are unescaped twice by the desktop: first
// as a string value (backslash escapes), then by the Exec quoting rules, so a
// literal backslash inside the quotes is written as four.
#include "desktop/autostart.h"

#include "desktop/program_icon.h"

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/atomic_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace xrn {
namespace {

std::expected<std::string, std::string> quoted_argument(const std::string& path) {
    if (!utf8_is_valid(path)) return std::unexpected(std::string("Non-Unicode autostart path"));
    std::string out = "\"";
    for (char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return std::unexpected(std::string("Invalid autostart path"));
        switch (ch) {
            case '"': out += "\\\\\""; break;
            case '`': out += "\\\\`"; break;
            case '$': out += "\\\\$"; break;
            case '\\': out += "\\\\\\\\"; break;
            case '%': out += "%%"; break;
            default: out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string own_program_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string autostart_entry_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/autostart/corvanth-station.desktop";
}

std::expected<std::string, std::string> autostart_entry_text(const std::string& program,
                                                             const std::string& config_path,
                                                             const std::string& web_config_path) {
    auto prog = quoted_argument(program);
    if (!prog) return prog;
    auto conf = quoted_argument(config_path);
    if (!conf) return conf;
    auto web = quoted_argument(web_config_path);
    if (!web) return web;
    std::string out = "[Desktop Entry]\nType=Application\nName=Corvanth Station\nExec=";
    out += *prog + " --minimized --config " + *conf + " --web-config " + *web;
    out += "\nIcon=" + std::string(kProgramIconName) + "\nTerminal=false\n";
    return out;
}

XdgAutostartStore::XdgAutostartStore(std::string entry_path, std::string program)
    : entry_path_(entry_path.empty() ? autostart_entry_path() : std::move(entry_path)),
      program_(program.empty() ? own_program_path() : std::move(program)) {}

std::expected<void, std::string> XdgAutostartStore::set(bool on, const std::string& config_path,
                                                        const std::string& web_config_path) {
    if (!on) {
        if (::unlink(entry_path_.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(std::string(std::strerror(errno)));
        }
        return {};
    }
    auto text = autostart_entry_text(program_, config_path, web_config_path);
    if (!text) return std::unexpected(text.error());
    return save_file_atomically(entry_path_, *text);
}

}  // namespace xrn
