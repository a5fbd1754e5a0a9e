// YAPP packet codec: the packets of the YAPP file transfer protocol as they
// travel inside a connected session's data stream, the stream decoder that
// cuts received session data into packets, the encoders of the packets the
// station sends, and the file name rule every received, uploaded, listed,
// downloaded or deleted file name must pass.
//
// A packet starts with a type byte; the fixed ones are two bytes, the others
// carry a length byte and up to 255 bytes (256 for data, written as 0). The
// decoder keeps what does not yet form a whole packet and never holds more
// than 16384 bytes. Any decoding error is final for the transfer that owns
// the decoder: the caller drops the decoder with the transfer.
//
// Thread safety: pure functions; a YappDecoder belongs to one caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xrn {

enum class YappPacketKind : std::uint8_t {
    SendInit,              // 05 01 (ENQ)
    ReceiveReady,          // 06 01 (ACK RR)
    ReceiveFile,           // 06 02 (ACK RF)
    AckEndOfFile,          // 06 03 (ACK AF)
    AckEndOfTransmission,  // 06 04 (ACK AT)
    AckCancel,             // 06 05 (ACK CA)
    Header,                // 01 L name 00 size 00 [extension] (SOH)
    Data,                  // 02 L bytes, L = 0 meaning 256 (STX)
    EndOfFile,             // 03 01 (ETX)
    EndOfTransmission,     // 04 01 (EOT)
    Nak,                   // 15 L reason
    Cancel,                // 18 L reason
};

// ACK code bytes (the second byte of a 0x06 packet).
inline constexpr std::uint8_t kYappAckReceiveReady = 1;
inline constexpr std::uint8_t kYappAckReceiveFile = 2;
inline constexpr std::uint8_t kYappAckEndOfFile = 3;
inline constexpr std::uint8_t kYappAckEndOfTransmission = 4;
inline constexpr std::uint8_t kYappAckCancel = 5;

inline constexpr std::size_t kYappDecoderLimit = 16384;
inline constexpr std::size_t kYappMaxData = 256;
inline constexpr std::size_t kYappMaxFileName = 128;

// Error texts, used as they stand.
inline constexpr std::string_view kYappErrControlTooLong = "YAPP control packet exceeds 16 KiB";
inline constexpr std::string_view kYappErrUnexpectedType = "Unexpected YAPP packet type 0x";
inline constexpr std::string_view kYappErrEndPacket = "Invalid YAPP end packet";
inline constexpr std::string_view kYappErrFixedPacket = "Invalid fixed-size YAPP packet";
inline constexpr std::string_view kYappErrDataLength = "Invalid YAPP data length";
inline constexpr std::string_view kYappErrNoNameEnd = "YAPP header has no filename terminator";
inline constexpr std::string_view kYappErrNoSizeEnd = "YAPP header has no file-size terminator";
inline constexpr std::string_view kYappErrExtension = "YAPP header extension contains invalid bytes";
inline constexpr std::string_view kYappErrNameUtf8 = "YAPP filename is not valid UTF-8";
inline constexpr std::string_view kYappErrSizeAscii = "YAPP file size is not ASCII";
inline constexpr std::string_view kYappErrSize = "Invalid YAPP file size";
inline constexpr std::string_view kYappErrHeaderName = "YAPP filename must be nonempty ASCII without NUL";
inline constexpr std::string_view kYappErrHeaderTooLong = "YAPP header is too long";
inline constexpr std::string_view kYappErrDataSize = "YAPP data packet must contain 1-256 bytes";
inline constexpr std::string_view kYappErrFileName =
    "Invalid filename (ASCII letters, digits, spaces and ._-()[] only)";

struct YappPacket {
    YappPacketKind kind = YappPacketKind::SendInit;
    std::string name;                // Header: the file name (valid UTF-8)
    std::uint64_t size = 0;          // Header: the declared size
    std::vector<std::uint8_t> bytes; // Data: the block; Nak, Cancel: the reason as received

    friend bool operator==(const YappPacket&, const YappPacket&) = default;
};

// Received bytes that do not yet form a whole packet.
struct YappDecoder {
    std::vector<std::uint8_t> buffer;
};

// Appends the block and returns every complete packet now buffered, in
// order, or one error text (the packets of this call are then lost too).
std::expected<std::vector<YappPacket>, std::string> yapp_decode_packet(YappDecoder& decoder,
                                                                      std::span<const std::uint8_t> block);

// The length of the packet that `bytes` begins with (2 to 258), 0 while its
// length byte has not arrived, or nothing when `bytes` is empty or its first
// byte begins no YAPP packet. For readers that must know where a packet ends.
std::optional<std::size_t> yapp_packet_length(std::span<const std::uint8_t> bytes);

// 06 code (code 1..5 as above).
std::vector<std::uint8_t> yapp_encode_ack(std::uint8_t code);
// 15 / 18, the reason cut to its first 255 bytes.
std::vector<std::uint8_t> yapp_encode_nak(std::string_view reason);
std::vector<std::uint8_t> yapp_encode_cancel(std::string_view reason);
// 01 L name 00 size 00. The name must be nonempty 7-bit ASCII without NUL
// and the body at most 255 bytes.
std::expected<std::vector<std::uint8_t>, std::string> yapp_encode_header(std::string_view name,
                                                                        std::uint64_t size);
// 02 L bytes for 1 to 256 bytes.
std::expected<std::vector<std::uint8_t>, std::string> yapp_encode_data(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> yapp_encode_send_init();
std::vector<std::uint8_t> yapp_encode_end_of_file();
std::vector<std::uint8_t> yapp_encode_end_of_transmission();

// The name unchanged when it is 1 to 128 bytes of ASCII letters, digits and
// " ._-()[]", does not end in "." or a blank, is not "." or "..", and its
// part before the first "." is no reserved device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9 in any case). Otherwise the one file name error.
std::expected<std::string, std::string> yapp_is_valid_filename(std::string_view name);

}  // namespace xrn
