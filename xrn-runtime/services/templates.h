// Text templates of the automation: the welcome, goodbye, information and
// beacon texts, each with a built-in default that a file in the "messages"
// folder beside station.conf replaces.
//
// A template holds plain text and the placeholders {mycall}, {myname},
// {mylocator} and {peercall} (the beacon has no peer, so not {peercall}).
// The file names are fixed by index; no caller text ever becomes part of a
// path. Files are only read at start and written when the operator saves a
// template; a missing file simply means the default.
//
// Thread safety: the pure functions are safe from any thread; the load and
// save touch only their own files (the save goes through the atomic save).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace xrn {

inline constexpr std::size_t kTemplateCount = 4;
inline constexpr std::size_t kTemplateWelcome = 0;
inline constexpr std::size_t kTemplateGoodbye = 1;
inline constexpr std::size_t kTemplateInfo = 2;
inline constexpr std::size_t kTemplateBeacon = 3;
inline constexpr std::size_t kTemplateMaxBytes = 4096;

inline constexpr std::string_view kTemplateFolderName = "messages";
inline constexpr std::array<std::string_view, kTemplateCount> kTemplateFileNames = {
    "welcome.txt", "goodbye.txt", "info.txt", "beacon.txt"};

inline constexpr std::string_view kTemplateDefaultWelcome =
    "Hello {peercall}, welcome to {mycall}.\r\nOperator: {myname}\r\n\r\n"
    "Remote commands (send one command as a complete line):\r\n"
    "/help or /h - show command help\r\n"
    "/info or /i - show station information\r\n"
    "/ports - list all interface numbers, names, descriptions and status (/port also works)\r\n"
    "/mh - latest 10 stations heard on all interfaces\r\n"
    "/mh NAME or /mh NUMBER - latest 10 stations heard on that interface\r\n"
    "Use /ports to find an interface name or number.\r\n";
inline constexpr std::string_view kTemplateDefaultGoodbye = "Goodbye {peercall}, 73 from {mycall}!\r\n";
inline constexpr std::string_view kTemplateDefaultInfo =
    "Station: {mycall}\r\nOperator: {myname}\r\n"
    "Packet radio terminal. Remote commands (send one as a complete line):\r\n"
    "/help or /h - show command help\r\n"
    "/info or /i - show station information\r\n"
    "/ports - list all interface numbers, names, descriptions and status (/port also works)\r\n"
    "/mh - latest 10 stations heard on all interfaces\r\n"
    "/mh NAME or /mh NUMBER - latest 10 stations heard on that interface\r\n"
    "Use /ports to find an interface name or number.\r\n";
// The operator normally replaces it with beacon.txt.
inline constexpr std::string_view kTemplateDefaultBeacon = "XRN";

inline constexpr std::array<std::string_view, kTemplateCount> kTemplateDefaults = {
    kTemplateDefaultWelcome, kTemplateDefaultGoodbye, kTemplateDefaultInfo, kTemplateDefaultBeacon};

// Error texts, used as they stand.
inline constexpr std::string_view kTemplateTooLong = "Template exceeds 4096 bytes";
inline constexpr std::string_view kTemplateControlChars = "Template contains unsupported control characters";
inline constexpr std::string_view kTemplateUnclosed = "Unclosed template variable";
inline constexpr std::string_view kTemplateUnsupported = "Unsupported template variable: ";
inline constexpr std::string_view kInvalidTemplate = "Invalid template";
inline constexpr std::string_view kTemplateNotUtf8 = "stream did not contain valid UTF-8";

using TemplateTexts = std::array<std::string, kTemplateCount>;

// Checks a text for the template of that index (0..3): size, control
// characters other than TAB/LF/CR, and every placeholder closed and known.
std::expected<void, std::string> automation_validate_template(std::string_view text, std::size_t index);

// Replaces the placeholders (an unknown one by nothing; an unclosed "{"
// stays with the rest of the text) and makes a single CR the only line end.
std::string automation_expand_template(std::string_view text, std::string_view mycall, std::string_view myname,
                                       std::string_view locator, std::optional<std::string_view> peercall);

// "messages" in the folder that holds the configuration file.
std::string template_folder(const std::string& config_path);

// The four texts from the folder, the default where a file does not exist;
// a UTF-8 byte-order mark at the start of a file is not part of its text.
// Errors: "Template NAME: system text" when a file cannot be opened, the
// system's text when it cannot be read, or the validation's text.
std::expected<TemplateTexts, std::string> load_templates(const std::string& folder);

// Validates and writes one template file atomically (the folder is created
// when missing). Errors: "Invalid template" for an index above 3, the
// validation's text, or the system's text of the failed write.
std::expected<void, std::string> save_template(const std::string& folder, std::size_t index, std::string_view text);

}  // namespace xrn
