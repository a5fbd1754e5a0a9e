// Fuzzes the station's lenient frame decoder with any bytes a TNC may hand
// up. The first byte picks the modulo; a decoded frame must encode back to
// bytes that decode again to the same record, and give a monitor line and an
// information text without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "xrn-runtime/base/ax25_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto modulo = static_cast<xrn::FrameModulo>(data[0] % 3);
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    (void)xrn::decode_destination(bytes);
    (void)xrn::decode_source(bytes);
    auto got = xrn::decode_frame_any_modulo(bytes, modulo);
    if (!got) return 0;
    const auto* frame = std::get_if<xrn::Ax25Frame>(&*got);
    if (!frame) return 0;
    (void)xrn::ax25_frame_rx_monitor_text(*frame);
    const auto encoded = xrn::encode_frame(*frame);
    // Records, not bytes: the decoder raises lower-case calls and ignores the
    // reserved SSID bits, which the encoder always writes as ones.
    auto again = xrn::decode_frame(encoded, frame->extended);
    if (!again || !(*again == *frame)) std::abort();
    return 0;
}
