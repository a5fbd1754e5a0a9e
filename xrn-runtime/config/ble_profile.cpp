// BLE profile form check. An inline profile is decoded by the same function
// the TNC transport uses to start the bridge, so that a profile the settings
// accept is one the bridge can be started with.
#include "xrn-runtime/config/ble_profile.h"

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/config/config_text.h"
#include "xrn-tnc/ble_transport.h"

namespace xrn {

bool ble_profile_is_valid(std::string_view text) {
    if (!utf8_is_valid(text) || config_text::has_control_char(text)) return false;
    if (text.starts_with('/')) return true;
    return ble_parse_gatt_line(text).has_value();
}

}  // namespace xrn
