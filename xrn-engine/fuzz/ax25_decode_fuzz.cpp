// Fuzz target for the AX.25 decoder. The first three octets choose the rules
// (profile, modulus, and optional limits); the rest is the frame. Every frame
// that decodes must encode back to the very same octets (save the reserved
// SSID bits, which are read as anything and always written as ones), decode
// again to the same value, and agree with the address-only decoder.
//
// Input: [rules][limit lo][limit hi][frame ...]
//   rules bits 0-1 profile, bit 2 modulo 128, bit 3 apply the limit to the
//   info fields and (limit + 40) to the whole frame.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "xrn-engine/ax25.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ax25_decode_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace xrn;
    if (size < 3) return 0;
    const std::uint8_t rules = data[0];
    const std::uint16_t limit = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    const auto profile = static_cast<Ax25Profile>(rules & 0x03);
    const Ax25CodecMode mode = ax25_codec_mode(limit, profile, (rules & 0x04) != 0);
    Ax25Limits limits;
    if (rules & 0x08) {
        limits.max_frame_len = static_cast<std::uint64_t>(limit) + 40;
        limits.max_info_i = limits.max_info_ui = limits.max_info_other = limit;
    }
    const std::span<const std::uint8_t> octets(data + 3, size - 3);

    auto decoded = ax25_decode(octets, mode, limits);
    auto addresses = ax25_decode_addresses(octets);
    if (!decoded) {
        const DecodeError& e = decoded.error();
        if (e.stage > DecodeStage::Profile) fail("stage out of range");
        if (e.path.size() > kAx25MaxHops) fail("error path too long");
        // The address-only decoder fails exactly when the first two addresses do.
        if (e.stage != DecodeStage::Frame) {
            const bool past_addresses = e.stage > DecodeStage::Source;
            if (past_addresses != addresses.has_value()) fail("address decoders disagree on failure");
        }
        return 0;
    }
    const EngineFrame& frame = *decoded;
    if (!addresses) fail("address decoder refused a frame the full decoder took");
    if (!(addresses->destination == frame.destination) || !(addresses->source == frame.source))
        fail("address decoders disagree");
    if (addresses->destination_c != (frame.command_response == CommandResponse::Command))
        fail("C bit disagrees with the role");

    auto encoded = ax25_encode(frame, mode, limits);
    if (!encoded) fail("a decoded frame does not encode");
    std::vector<std::uint8_t> expected(octets.begin(), octets.end());
    for (std::size_t i = 6; i < expected.size(); i += 7) {
        expected[i] |= 0x60;
        if (expected[i] & 0x01) break;  // the last address
    }
    if (*encoded != expected) fail("re-encoded octets differ");
    auto again = ax25_decode(*encoded, mode, limits);
    if (!again) fail("re-encoded frame does not decode");
    if (!ax25_frame_eq(*again, frame)) fail("re-decoded frame differs");
    return 0;
}
