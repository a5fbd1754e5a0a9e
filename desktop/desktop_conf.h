// desktop.conf: the desktop preferences, five true/false lines.
//
// Only `autostart` acts; the other four are kept and written back as read.
// Safe for concurrent use (no shared state); writes go through the atomic save.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace xrn {

struct DesktopSettings {
    bool autostart = false;
    bool connections = true;
    bool mail = true;
    bool files = true;
    bool tnc = true;
    bool operator==(const DesktopSettings&) const = default;
};

std::expected<DesktopSettings, std::string> parse_desktop_conf(std::string_view text);
std::string format_desktop_conf(const DesktopSettings& settings);

// A missing file gives the defaults. Errors name the file, and the key of a
// bad value: "PATH: autostart: Invalid boolean: maybe", "PATH: <system error>".
// One UTF-8 byte-order mark at the start of the text is skipped.
std::expected<DesktopSettings, std::string> read_desktop_conf(const std::string& path);
// Errors: "PATH: <system error>".
std::expected<void, std::string> write_desktop_conf(const DesktopSettings& settings,
                                                    const std::string& path);

}  // namespace xrn
