// Fuzzes the YAPP stream decoder. The first input byte sets how the rest is
// cut into blocks, so packets split at every point get fed. Checked: the
// buffer never passes its limit, an error ends the stream as it does for a
// transfer, each decoded packet encodes back to bytes that decode to the
// same packet, and an accepted file name can never name a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/services/yapp.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void check_round_trip(const xrn::YappPacket& packet) {
    std::expected<std::vector<std::uint8_t>, std::string> encoded = std::vector<std::uint8_t>{};
    switch (packet.kind) {
        case xrn::YappPacketKind::Data:
            require(!packet.bytes.empty() && packet.bytes.size() <= xrn::kYappMaxData);
            encoded = xrn::yapp_encode_data(packet.bytes);
            break;
        case xrn::YappPacketKind::Nak:
        case xrn::YappPacketKind::Cancel: {
            require(packet.bytes.size() <= 255);
            const std::string reason(packet.bytes.begin(), packet.bytes.end());
            encoded = packet.kind == xrn::YappPacketKind::Nak ? xrn::yapp_encode_nak(reason)
                                                              : xrn::yapp_encode_cancel(reason);
            break;
        }
        case xrn::YappPacketKind::Header:
            require(xrn::utf8_is_valid(packet.name));
            encoded = xrn::yapp_encode_header(packet.name, packet.size);
            if (!encoded) return;  // non-ASCII names or long bodies are not sent
            break;
        default:
            return;
    }
    require(encoded.has_value());
    xrn::YappDecoder decoder;
    auto again = xrn::yapp_decode_packet(decoder, *encoded);
    require(again.has_value() && again->size() == 1 && again->front() == packet && decoder.buffer.empty());
}

void check_file_name(std::string_view name) {
    auto valid = xrn::yapp_is_valid_filename(name);
    if (!valid) return;
    require(*valid == name);
    require(name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos);
    require(name != "." && name != ".." && !name.empty() && name.size() <= xrn::kYappMaxFileName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 64;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    xrn::YappDecoder decoder;
    while (!rest.empty()) {
        const std::size_t n = std::min(step, rest.size());
        auto packets = xrn::yapp_decode_packet(decoder, rest.first(n));
        rest = rest.subspan(n);
        require(decoder.buffer.size() <= xrn::kYappDecoderLimit);
        if (!packets) break;
        for (const auto& packet : *packets) {
            check_round_trip(packet);
            if (packet.kind == xrn::YappPacketKind::Header) check_file_name(packet.name);
        }
    }
    check_file_name(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
