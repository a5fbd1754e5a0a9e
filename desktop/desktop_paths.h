// Where this run keeps its files, and the one-time move of an older profile.
//
// The profile folder is "Corvanth Station" under the user's application-data
// folder; an older profile under the local application-data folder is copied
// into it once (marker ".profile-migration-v1"). Linux: APPDATA when set and
// absolute, else $XDG_DATA_HOME, else $HOME/.local/share; LOCALAPPDATA only
// when set (otherwise there is no older profile). Call from the main thread
// before anything else runs.
#pragma once

#include "desktop/desktop_args.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace xrn {

inline constexpr const char* kProfileFolderName = "Corvanth Station";
inline constexpr const char* kMigrationMarker = ".profile-migration-v1";
// Neither APPDATA nor XDG_DATA_HOME is an absolute path and HOME is unset or empty.
inline constexpr const char* kNoProfileBase = "XDG_DATA_HOME and HOME are missing";

struct DesktopPaths {
    std::string config_path;
    std::string web_config_path;
    std::string data_dir;
    bool minimized = false;
};

struct DesktopEnvironment {
    std::optional<std::string> appdata;
    std::optional<std::string> localappdata;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
};

DesktopEnvironment desktop_environment_from_process();

// What the migration needs to know of a station.conf: nothing when the file is
// missing or does not parse, else its telegram_chat_id.
using StationConfigProbe = std::function<std::optional<std::string>(const std::string& path)>;

struct HelpRequested {};

using ResolvedPaths = std::variant<DesktopPaths, HelpRequested>;

std::expected<ResolvedPaths, std::string> resolve_desktop_paths(const DesktopArgs& args,
                                                                const DesktopEnvironment& env,
                                                                const StationConfigProbe& probe,
                                                                std::int64_t unix_seconds);

// Copies `source` into `target` without overwriting anything; links and the
// run-time files ("webview", "desktop.log", ".station.lock") stay behind.
std::expected<void, std::string> copy_profile_tree(const std::string& source,
                                                   const std::string& target);

}  // namespace xrn
