// Reader and writer of desktop.conf. The reader is lenient about blanks and
// comments so a hand-edited file still loads; the writer always produces the
// same five lines.
#include "desktop/desktop_conf.h"

#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {
namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A failure with the key of its line (empty when the line has none), so the
// file's reader can name both in front of the text.
struct ConfFault {
    std::string key;
    std::string text;
};

std::expected<DesktopSettings, ConfFault> parse_lines(std::string_view text) {
    text = config_text::skip_utf8_bom(text);
    DesktopSettings out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view t = trim_blanks(line);
        if (t.empty() || t.front() == '#') continue;
        const auto eq = t.find('=');
        if (eq == std::string_view::npos) return std::unexpected(ConfFault{{}, "Invalid desktop.conf line"});
        const std::string key(trim_blanks(t.substr(0, eq)));
        const std::string_view value = trim_blanks(t.substr(eq + 1));
        bool* field = nullptr;
        if (key == "autostart") field = &out.autostart;
        else if (key == "connections") field = &out.connections;
        else if (key == "mail") field = &out.mail;
        else if (key == "files") field = &out.files;
        else if (key == "tnc") field = &out.tnc;
        else return std::unexpected(ConfFault{{}, "Unknown desktop setting: " + key});
        if (value == "true") *field = true;
        else if (value == "false") *field = false;
        else return std::unexpected(ConfFault{key, "Invalid boolean: " + std::string(value)});
    }
    return out;
}

}  // namespace

std::expected<DesktopSettings, std::string> parse_desktop_conf(std::string_view text) {
    auto parsed = parse_lines(text);
    if (!parsed) return std::unexpected(std::move(parsed.error().text));
    return *parsed;
}

std::string format_desktop_conf(const DesktopSettings& s) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::string out;
    out += "autostart="; out += b(s.autostart); out += '\n';
    out += "connections="; out += b(s.connections); out += '\n';
    out += "mail="; out += b(s.mail); out += '\n';
    out += "files="; out += b(s.files); out += '\n';
    out += "tnc="; out += b(s.tnc); out += '\n';
    return out;
}

std::expected<DesktopSettings, std::string> read_desktop_conf(const std::string& path) {
    auto text = fsio::read_file(path);
    if (!text) {
        if (text.error().not_found) return DesktopSettings{};
        return std::unexpected(path + ": " + text.error().text);
    }
    auto parsed = parse_lines(*text);
    if (!parsed) {
        const ConfFault& f = parsed.error();
        return std::unexpected(path + ": " + (f.key.empty() ? std::string() : f.key + ": ") + f.text);
    }
    return *parsed;
}

std::expected<void, std::string> write_desktop_conf(const DesktopSettings& settings,
                                                    const std::string& path) {
    if (auto saved = save_file_atomically(path, format_desktop_conf(settings)); !saved) {
        return std::unexpected(path + ": " + saved.error());
    }
    return {};
}

}  // namespace xrn
