// Check of a BLE profile text as an interface endpoint carries it.
//
// A profile is either inline ("gatt:" and the hexadecimal digits of its JSON
// text) or the absolute path of a profile file. This only checks the form;
// it starts nothing and reads no file. Safe for concurrent use.
#pragma once

#include <string_view>

namespace xrn {

// False for any control character (C0, DEL, C1); true for an absolute path
// (beginning with '/'); otherwise true exactly when the text is a decodable
// inline profile: "gatt:", 2..8192 hex digits (even count), decoding to
// UTF-8 that begins with '{', ends with '}' and holds no zero byte.
bool ble_profile_is_valid(std::string_view text);

}  // namespace xrn
