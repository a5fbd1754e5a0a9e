// The YAPP transfer status of a terminal slot as the API shows it, taken
// from the transfer manager's own JSON form once the manager provides one
// (found by argument-dependent lookup); until then no slot has a transfer.
// A slot carries a transfer exactly when its status is not JSON null.
//
// Thread safety: coordinator thread only, like the manager.
#pragma once

#include <cstddef>
#include <string>

namespace xrn {

template <class Manager>
std::string slot_transfer_status(const Manager& manager, std::size_t slot) {
    if constexpr (requires { transfer_json(manager, slot); }) {
        return std::string(transfer_json(manager, slot));
    } else {
        return "null";
    }
}

template <class Manager>
bool slot_has_transfer(const Manager& manager, std::size_t slot) {
    return slot_transfer_status(manager, slot) != "null";
}

}  // namespace xrn
