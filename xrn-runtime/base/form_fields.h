// Decoded form fields, as the HTTP server reads them from a request and as a
// command carries them to the coordinator: at most 32, names unique.
#pragma once

#include <map>
#include <string>

namespace xrn {

using FormFields = std::map<std::string, std::string>;

}  // namespace xrn
