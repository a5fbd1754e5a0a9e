// YAPP packet codec (see yapp.h). The decoder reads packets off the front of
// its buffer through an offset and cuts the buffer once per call, so a large
// block of small packets costs one move, not one per packet.
#include "xrn-runtime/services/yapp.h"

#include <algorithm>
#include <cstdio>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/text_parse.h"

namespace xrn {

namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = 0x18;
// Bounds the bodies whose length byte is taken literally (Header, Nak, Cancel). Data packets use
// kYappMaxData instead, because their length byte 0 stands for 256.
constexpr std::size_t kMaxBody = 255;

std::string text_of(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The whole packet's length from its first bytes; 0 while the length byte
// has not arrived yet.
std::expected<std::size_t, std::string> packet_length(std::span<const std::uint8_t> rest) {
    // Reads rest[0] unconditionally, so both callers make sure that the span is not empty. For the
    // bytes 18 03 61 the result is 2 + 3 = 5 although only three bytes are there; comparing the
    // length with what has arrived is left to the caller.
    switch (rest[0]) {
        case kEtx:
        case kEot:
        case kEnq:
        case kAck:
            return 2;
        case kSoh:
        case kNak:
        case kCan:
            return rest.size() < 2 ? 0 : 2 + std::size_t{rest[1]};
        case kStx:
            if (rest.size() < 2) return 0;
            // A zero length byte gives 2 + 256 = 258, so it cannot be mistaken for the result 0,
            // which means that the length byte is still to come.
            return rest[1] == 0 ? 2 + kYappMaxData : 2 + std::size_t{rest[1]};
        default: {
            // Two hex digits and the terminating NUL fill the array exactly; a first byte of 0x41
            // ends the error text with "0x41".
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(rest[0]));
            return std::unexpected(std::string(kYappErrUnexpectedType) + hex);
        }
    }
}

// Splits the body at its first two zero bytes into name, size digits and an extension that may be
// empty: 61 2E 62 00 31 32 00 gives the name "a.b" and the size 12. An empty name passes here; the
// transfer manager refuses it through the file name rule.
std::expected<YappPacket, std::string> parse_header(std::span<const std::uint8_t> body) {
    const auto name_end = std::find(body.begin(), body.end(), std::uint8_t{0});
    if (name_end == body.end()) return fail(kYappErrNoNameEnd);
    const auto size_end = std::find(name_end + 1, body.end(), std::uint8_t{0});
    if (size_end == body.end()) return fail(kYappErrNoSizeEnd);
    for (auto it = size_end + 1; it != body.end(); ++it) {
        // The extension is checked but not kept. Zero bytes and 0x20 to 0x7F pass; one other byte
        // rejects the whole header.
        if (*it >= 0x80 || (*it >= 0x01 && *it <= 0x1F)) return fail(kYappErrExtension);
    }
    const std::string name = text_of({body.begin(), name_end});
    if (!utf8_is_valid(name)) return fail(kYappErrNameUtf8);
    const std::string size_text = text_of({name_end + 1, size_end});
    if (!utf8_is_valid(size_text)) return fail(kYappErrSizeAscii);
    const auto size = parse_decimal_u64(size_text);
    if (!size) return fail(kYappErrSize);
    YappPacket packet;
    packet.kind = YappPacketKind::Header;
    packet.name = name;
    packet.size = *size;
    return packet;
}

// Expects exactly one whole packet, cut to the length that packet_length gave. That guarantees at
// least two bytes and a known type, so bytes[1] can be read at once and the default case can only
// be a header.
std::expected<YappPacket, std::string> parse_packet(std::span<const std::uint8_t> bytes) {
    YappPacket packet;
    const std::uint8_t second = bytes[1];
    switch (bytes[0]) {
        case kEtx:
            if (second != 0x01) return fail(kYappErrEndPacket);
            packet.kind = YappPacketKind::EndOfFile;
            return packet;
        case kEot:
            if (second != 0x01) return fail(kYappErrEndPacket);
            packet.kind = YappPacketKind::EndOfTransmission;
            return packet;
        case kEnq:
            if (second != 0x01) return fail(kYappErrFixedPacket);
            packet.kind = YappPacketKind::SendInit;
            return packet;
        case kAck: {
            static constexpr YappPacketKind kinds[] = {
                YappPacketKind::ReceiveReady, YappPacketKind::ReceiveFile, YappPacketKind::AckEndOfFile,
                YappPacketKind::AckEndOfTransmission, YappPacketKind::AckCancel};
            // Keeps the table index in range: code 1 picks kinds[0] and code 5 picks kinds[4].
            if (second < 1 || second > 5) return fail(kYappErrFixedPacket);
            packet.kind = kinds[second - 1];
            return packet;
        }
        case kStx: {
            const std::size_t declared = second == 0 ? kYappMaxData : second;
            if (bytes.size() - 2 != declared) return fail(kYappErrDataLength);
            packet.kind = YappPacketKind::Data;
            packet.bytes.assign(bytes.begin() + 2, bytes.end());
            return packet;
        }
        case kNak:
        case kCan:
            packet.kind = bytes[0] == kNak ? YappPacketKind::Nak : YappPacketKind::Cancel;
            packet.bytes.assign(bytes.begin() + 2, bytes.end());
            return packet;
        default:
            return parse_header(bytes.subspan(2));
    }
}

std::vector<std::uint8_t> with_reason(std::uint8_t type, std::string_view reason) {
    // The cut counts bytes, not characters: a reason of 300 bytes goes out with the length byte
    // 255 and its first 255 bytes. An empty reason gives a packet of two bytes.
    const std::size_t n = std::min(reason.size(), kMaxBody);
    std::vector<std::uint8_t> out{type, static_cast<std::uint8_t>(n)};
    out.insert(out.end(), reason.begin(), reason.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// Folds only `text`, so `upper` must already be in upper case. The length test keeps upper[i] in
// range.
bool ascii_upper_equal(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

bool reserved_device_name(std::string_view stem) {
    for (std::string_view reserved : {"CON", "PRN", "AUX", "NUL"}) {
        if (ascii_upper_equal(stem, reserved)) return true;
    }
    // The size test comes first so that stem[3] exists. "COM1" is reserved, while "COM0" and
    // "COM10" are not.
    if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
    return ascii_upper_equal(stem.substr(0, 3), "COM") || ascii_upper_equal(stem.substr(0, 3), "LPT");
}

}  // namespace

std::expected<std::vector<YappPacket>, std::string> yapp_decode_packet(YappDecoder& decoder,
                                                                      std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t>& buffer = decoder.buffer;
    // Refused before it is appended, so the buffer never grows past its limit.
    if (buffer.size() + block.size() > kYappDecoderLimit) return fail(kYappErrControlTooLong);
    buffer.insert(buffer.end(), block.begin(), block.end());

    std::vector<YappPacket> packets;
    std::size_t pos = 0;
    std::expected<std::vector<YappPacket>, std::string> result;
    // Each round handles the packet at pos. An incomplete one ends the loop with pos on its first
    // byte, so it stays buffered for the next call: with 05 01 06 the first round yields SendInit,
    // the second gets length 0, and 06 remains.
    while (pos < buffer.size()) {
        const std::span<const std::uint8_t> rest(buffer.data() + pos, buffer.size() - pos);
        auto length = packet_length(rest);
        if (!length) {
            result = std::unexpected(std::move(length.error()));
            break;
        }
        if (*length == 0 || rest.size() < *length) break;
        auto packet = parse_packet(rest.first(*length));
        // Moves on before the error is looked at, so a packet that fails to parse is cut from the
        // buffer with the good ones before it. An unknown type byte leaves the loop earlier and
        // stays at the front.
        pos += *length;
        if (!packet) {
            result = std::unexpected(std::move(packet.error()));
            break;
        }
        packets.push_back(std::move(*packet));
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    if (!result) return result;
    return packets;
}

std::optional<std::size_t> yapp_packet_length(std::span<const std::uint8_t> bytes) {
    // packet_length needs at least one byte. Callers can tell the two empty-handed answers apart:
    // 0 asks for more bytes, nothing means that these bytes are no YAPP packet.
    if (bytes.empty()) return std::nullopt;
    auto length = packet_length(bytes);
    if (!length) return std::nullopt;
    return *length;
}

std::vector<std::uint8_t> yapp_encode_ack(std::uint8_t code) { return {kAck, code}; }

std::vector<std::uint8_t> yapp_encode_nak(std::string_view reason) { return with_reason(kNak, reason); }

std::vector<std::uint8_t> yapp_encode_cancel(std::string_view reason) { return with_reason(kCan, reason); }

std::expected<std::vector<std::uint8_t>, std::string> yapp_encode_header(std::string_view name,
                                                                        std::uint64_t size) {
    if (name.empty()) return fail(kYappErrHeaderName);
    for (char c : name) {
        // char may be signed, and then a byte such as 0xC3 would be negative and slip past the
        // comparison with 0x80.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte >= 0x80) return fail(kYappErrHeaderName);
    }
    const std::string digits = std::to_string(size);
    // Both terminators count: the name "a.txt" with the size 1200 gives 5 + 1 + 4 + 1 = 11.
    const std::size_t body = name.size() + 1 + digits.size() + 1;
    if (body > kMaxBody) return fail(kYappErrHeaderTooLong);
    std::vector<std::uint8_t> out{kSoh, static_cast<std::uint8_t>(body)};
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), digits.begin(), digits.end());
    out.push_back(0);
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> yapp_encode_data(std::span<const std::uint8_t> bytes) {
    // Empty data must be refused, because its length byte 0 would announce 256 bytes to the
    // receiver. The mask below writes that same 0 for a full block of 256.
    if (bytes.empty() || bytes.size() > kYappMaxData) return fail(kYappErrDataSize);
    std::vector<std::uint8_t> out{kStx, static_cast<std::uint8_t>(bytes.size() & 0xFF)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<std::uint8_t> yapp_encode_send_init() { return {kEnq, 0x01}; }
std::vector<std::uint8_t> yapp_encode_end_of_file() { return {kEtx, 0x01}; }
std::vector<std::uint8_t> yapp_encode_end_of_transmission() { return {kEot, 0x01}; }

std::expected<std::string, std::string> yapp_is_valid_filename(std::string_view name) {
    if (name.empty() || name.size() > kYappMaxFileName) return fail(kYappErrFileName);
    if (name.back() == '.' || name.back() == ' ') return fail(kYappErrFileName);  // also "." and ".."
    if (file_name_bad_char(name)) return fail(kYappErrFileName);
    // Without a dot, find gives npos and substr takes the whole name, so "nul" and "nul.txt" are
    // both refused while "null.txt" passes.
    if (reserved_device_name(name.substr(0, name.find('.')))) return fail(kYappErrFileName);
    return std::string(name);
}

}  // namespace xrn
