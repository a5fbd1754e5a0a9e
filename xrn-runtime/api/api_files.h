// API commands of the files view and of YAPP on the terminal: list and
// delete received files, send a file on a session (the upload route, whose
// fields `session` and `name` come from the query and whose body is the
// file), accept or refuse an offered file, cancel a slot's transfer.
//
// File names from a request are never joined to a path here: the transfer
// manager checks them with the YAPP file-name rule, keeps every file inside
// the download folder and removes entries without following links.
// Transfer commands carry out the link events of their sends before they
// answer, like the terminal commands.
//
// Thread safety: coordinator thread only (called by the command router).
#pragma once

#include <cstdint>
#include <string_view>

#include "xrn-runtime/base/command_channel.h"

namespace xrn {

struct Station;

inline constexpr std::string_view kApiEnableYapp = "Enable YAPP in configuration first";

// {"files":[{"name","size","modified"},...],"count","usedBytes","maxFiles","autoCleanup"}
StationReply api_files(Station& station, StationRequest& request, std::uint64_t now_ms);
// Field `name`. {"ok":true}
StationReply api_files_delete(Station& station, StationRequest& request, std::uint64_t now_ms);
// Fields `session`, `name`; the request body is the file. {"ok":true}
StationReply api_yapp_send(Station& station, StationRequest& request, std::uint64_t now_ms);
// Fields `session`, `accept` ("true" accepts, anything else refuses). {"ok":true}
StationReply api_yapp_accept(Station& station, StationRequest& request, std::uint64_t now_ms);
// Field `session`. {"ok":true}
StationReply api_yapp_cancel(Station& station, StationRequest& request, std::uint64_t now_ms);

}  // namespace xrn
