// The YAPP packet codec: every packet kind decoded and encoded, stream
// cutting across blocks, malformed input, and the file name rule.
#include "xrn-runtime/services/yapp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xrn-runtime/tests/support/wire_bytes.h"

namespace xrn {
namespace {

using testing::Bytes;
using testing::cat;

// Taking int lets a row mix hex literals with computed values without a cast for each. The cast
// keeps the low eight bits, so header_of needs a body of at most 255 bytes: a body of 256 would
// get the length byte 0.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// One byte per character and no terminator, which is why the header rows add their NUL bytes by
// hand.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A header packet around a raw body.
Bytes header_of(const Bytes& body) { return cat({bytes({0x01, static_cast<int>(body.size())}), body}); }

// The other fields keep the defaults of YappPacket, so comparing a decoded packet with the result
// also shows that the decoder put nothing into fields that do not belong to that kind.
YappPacket kind_only(YappPacketKind kind) {
    YappPacket p;
    p.kind = kind;
    return p;
}

// One complete packet and what it must decode to. The text in what goes into each assertion
// message, since all rows share one loop and a bare failure would not tell which row broke.
struct DecodeCase {
    const char* what;
    Bytes input;
    YappPacket expected;
};

TEST(YappDecode, EveryPacketKind) {
    // Three rows expect this same packet: the sizes "12" and "+12" give the same number, and the
    // extension text "ABC" is accepted but leaves no trace in the result.
    YappPacket header = kind_only(YappPacketKind::Header);
    header.name = "a.txt";
    header.size = 12;
    YappPacket data1 = kind_only(YappPacketKind::Data);
    data1.bytes = bytes({0x41});
    YappPacket data256 = kind_only(YappPacketKind::Data);
    // The length field is one byte and cannot hold 256, so a length of 0 stands for 256 data
    // bytes. In a nak or cancel packet the same 0 means an empty reason.
    data256.bytes = Bytes(256, 0x7E);
    YappPacket nak_empty = kind_only(YappPacketKind::Nak);
    YappPacket cancel = kind_only(YappPacketKind::Cancel);
    cancel.bytes = text("Timeout");
    YappPacket cancel_raw = kind_only(YappPacketKind::Cancel);
    // These two bytes are not valid UTF-8. The decoder hands a reason over as raw bytes, and
    // making it printable is left to the transfer manager.
    cancel_raw.bytes = bytes({0xFF, 0x00});
    YappPacket huge = kind_only(YappPacketKind::Header);
    huge.name = "b";
    // 18446744073709551615 is the largest value of 64 bits. The malformed cases hold the next
    // number up, which must be refused instead of wrapping round to 0.
    huge.size = UINT64_MAX;

    const DecodeCase cases[] = {
        {"SendInit", bytes({0x05, 0x01}), kind_only(YappPacketKind::SendInit)},
        {"ReceiveReady", bytes({0x06, 0x01}), kind_only(YappPacketKind::ReceiveReady)},
        {"ReceiveFile", bytes({0x06, 0x02}), kind_only(YappPacketKind::ReceiveFile)},
        {"AckEndOfFile", bytes({0x06, 0x03}), kind_only(YappPacketKind::AckEndOfFile)},
        {"AckEndOfTransmission", bytes({0x06, 0x04}), kind_only(YappPacketKind::AckEndOfTransmission)},
        {"AckCancel", bytes({0x06, 0x05}), kind_only(YappPacketKind::AckCancel)},
        {"EndOfFile", bytes({0x03, 0x01}), kind_only(YappPacketKind::EndOfFile)},
        {"EndOfTransmission", bytes({0x04, 0x01}), kind_only(YappPacketKind::EndOfTransmission)},
        {"header", header_of(cat({text("a.txt"), bytes({0}), text("12"), bytes({0})})), header},
        {"header with plus sign", header_of(cat({text("a.txt"), bytes({0}), text("+12"), bytes({0})})), header},
        {"header with extension", header_of(cat({text("a.txt"), bytes({0}), text("12"), bytes({0}), text("ABC"), bytes({0})})),
         header},
        {"header with the largest size", header_of(cat({text("b"), bytes({0}), text("18446744073709551615"), bytes({0})})),
         huge},
        {"data of one byte", bytes({0x02, 0x01, 0x41}), data1},
        {"data of 256 bytes (length 0)", cat({bytes({0x02, 0x00}), Bytes(256, 0x7E)}), data256},
        {"nak with empty reason", bytes({0x15, 0x00}), nak_empty},
        {"cancel with reason", cat({bytes({0x18, 0x07}), text("Timeout")}), cancel},
        {"cancel reason kept as received", bytes({0x18, 0x02, 0xFF, 0x00}), cancel_raw},
    };
    for (const auto& c : cases) {
        // A new decoder for each row, because a decoder keeps unread bytes between calls and
        // leftovers of one row would change the next.
        YappDecoder decoder;
        auto got = yapp_decode_packet(decoder, c.input);
        // The fatal form is needed, as the lines below read the packet list, which exists only on
        // success. The streamed error() is evaluated only when the assertion fails.
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        ASSERT_EQ(got->size(), 1u) << c.what;
        EXPECT_EQ(got->front(), c.expected) << c.what;
        // An empty buffer shows that the packet was consumed to its last byte, the header
        // extension included.
        EXPECT_TRUE(decoder.buffer.empty()) << c.what;
    }
}

// The buffer size after the error is part of the contract: it tells how much the decoder consumed
// before it gave up.
struct ErrorCase {
    const char* what;
    Bytes input;
    std::string error;
    std::size_t left_in_buffer;
};

TEST(YappDecode, MalformedInput) {
    const auto name = text("a.txt");
    const ErrorCase cases[] = {
        {"unknown type byte stays", bytes({0x07, 0x01}), "Unexpected YAPP packet type 0x07", 2},
        {"zero type byte", bytes({0x00}), "Unexpected YAPP packet type 0x00", 1},
        {"escape type byte", bytes({0x1b}), "Unexpected YAPP packet type 0x1b", 1},
        {"ENQ with other code", bytes({0x05, 0x02}), "Invalid fixed-size YAPP packet", 0},
        {"ACK code 0", bytes({0x06, 0x00}), "Invalid fixed-size YAPP packet", 0},
        {"ACK code 6", bytes({0x06, 0x06}), "Invalid fixed-size YAPP packet", 0},
        {"ETX with other code", bytes({0x03, 0x00}), "Invalid YAPP end packet", 0},
        {"EOT with other code", bytes({0x04, 0x02}), "Invalid YAPP end packet", 0},
        {"empty header body", bytes({0x01, 0x00}), "YAPP header has no filename terminator", 0},
        {"header without size terminator", header_of(cat({name, bytes({0}), text("12")})),
         "YAPP header has no file-size terminator", 0},
        {"header extension with LF", header_of(cat({name, bytes({0}), text("12"), bytes({0, 0x0A})})),
         "YAPP header extension contains invalid bytes", 0},
        {"header extension with high byte", header_of(cat({name, bytes({0}), text("12"), bytes({0, 0x80})})),
         "YAPP header extension contains invalid bytes", 0},
        {"header name not UTF-8", header_of(cat({bytes({0xC3}), bytes({0}), text("1"), bytes({0})})),
         "YAPP filename is not valid UTF-8", 0},
        {"header size not UTF-8", header_of(cat({name, bytes({0, 0xFF, 0})})), "YAPP file size is not ASCII", 0},
        {"size with trailing blank", header_of(cat({name, bytes({0}), text("12 "), bytes({0})})),
         "Invalid YAPP file size", 0},
        {"empty size", header_of(cat({name, bytes({0, 0})})), "Invalid YAPP file size", 0},
        {"lone plus sign", header_of(cat({name, bytes({0}), text("+"), bytes({0})})), "Invalid YAPP file size", 0},
        {"negative size", header_of(cat({name, bytes({0}), text("-1"), bytes({0})})), "Invalid YAPP file size", 0},
        {"size above 64 bits", header_of(cat({name, bytes({0}), text("18446744073709551616"), bytes({0})})),
         "Invalid YAPP file size", 0},
        {"good packets before the fault are dropped with it", cat({bytes({0x06, 0x01, 0x05, 0x02, 0x06, 0x02})}),
         "Invalid fixed-size YAPP packet", 2},
        {"bytes before an unknown type are consumed", bytes({0x06, 0x01, 0x99, 0x06}),
         "Unexpected YAPP packet type 0x99", 2},
    };
    for (const auto& c : cases) {
        YappDecoder decoder;
        auto got = yapp_decode_packet(decoder, c.input);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
        // A known type with bad contents is taken out of the buffer, an unknown type byte stays.
        // In 06 01 05 02 06 02 the first pair is consumed, the second is consumed and fails, and
        // 06 02 is left, so 2. In 06 01 99 06 the decoder stops in front of 99, again leaving 2.
        EXPECT_EQ(decoder.buffer.size(), c.left_in_buffer) << c.what;
    }
}

TEST(YappDecode, PacketsSplitAcrossBlocksWaitInTheBuffer) {
    YappDecoder decoder;
    // Half a packet is a success with an empty list, not an error, so a caller must accept a call
    // that yields nothing.
    auto first = yapp_decode_packet(decoder, bytes({0x06}));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    auto second = yapp_decode_packet(decoder, bytes({0x01}));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(second->front().kind, YappPacketKind::ReceiveReady);

    // A 256-byte data packet fed one byte at a time, then two packets at once.
    const Bytes data = cat({bytes({0x02, 0x00}), Bytes(256, 0x33)});
    // The packet has 2 + 256 = 258 bytes. The bound stops one short, so 257 go in singly and the
    // last is kept for the joined block below.
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        auto partial = yapp_decode_packet(decoder, std::span<const std::uint8_t>(&data[i], 1));
        ASSERT_TRUE(partial);
        ASSERT_TRUE(partial->empty()) << "byte " << i;
    }
    // This block ends the data packet, holds a whole end-of-file packet and begins an
    // end-of-transmission packet. Two packets come out and one byte stays behind.
    auto last = yapp_decode_packet(decoder, cat({Bytes{data.back()}, bytes({0x03, 0x01, 0x04})}));
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 2u);
    EXPECT_EQ(last->at(0).bytes, Bytes(256, 0x33));
    EXPECT_EQ(last->at(1).kind, YappPacketKind::EndOfFile);
    EXPECT_EQ(decoder.buffer, bytes({0x04})) << "the half EOT waits";
}

TEST(YappDecode, BufferNeverGrowsPastSixteenKiB) {
    YappDecoder decoder;
    // Many whole packets in one block are fine up to the limit.
    Bytes many;
    while (many.size() + 2 <= kYappDecoderLimit) many.insert(many.end(), {0x06, 0x01});
    auto fine = yapp_decode_packet(decoder, many);
    ASSERT_TRUE(fine);
    // Two bytes make one packet, so a block of 16 KiB gives 16384 / 2 = 8192 packets in one call.
    EXPECT_EQ(fine->size(), many.size() / 2);

    YappDecoder holding;
    ASSERT_TRUE(yapp_decode_packet(holding, bytes({0x01})));  // waits for its length
    // The block alone would fit. With the byte already held it makes one byte too many, which
    // shows that the limit covers held and new bytes together.
    auto refused = yapp_decode_packet(holding, Bytes(kYappDecoderLimit, 0x06));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "YAPP control packet exceeds 16 KiB");
    // Just the upper bound is checked, so what the buffer holds after a refusal is not fixed by
    // this test.
    EXPECT_LE(holding.buffer.size(), kYappDecoderLimit);
}

TEST(YappEncode, FixedPacketsAndAcks) {
    EXPECT_EQ(yapp_encode_send_init(), bytes({0x05, 0x01}));
    EXPECT_EQ(yapp_encode_end_of_file(), bytes({0x03, 0x01}));
    EXPECT_EQ(yapp_encode_end_of_transmission(), bytes({0x04, 0x01}));
    // The codes 1 to 5 are the ones the decoder maps to ReceiveReady up to AckCancel; it refuses 0
    // and 6.
    for (std::uint8_t code = 1; code <= 5; ++code) EXPECT_EQ(yapp_encode_ack(code), bytes({0x06, code}));
}

TEST(YappEncode, ReasonsAreCutAtTwoHundredFiftyFiveBytes) {
    EXPECT_EQ(yapp_encode_nak(""), bytes({0x15, 0x00}));
    EXPECT_EQ(yapp_encode_cancel("Timeout"), cat({bytes({0x18, 7}), text("Timeout")}));
    const std::string reason(300, 'r');
    const Bytes nak = yapp_encode_nak(reason);
    // Type byte, length byte and 255 bytes of reason. The remaining 45 of the 300 are dropped
    // without an error.
    ASSERT_EQ(nak.size(), 257u);
    EXPECT_EQ(nak[1], 255);
    // Cut at a byte even inside a character: "ą" is two bytes.
    std::string accented(254, 'x');
    // 254 + 2 = 256 bytes, one over the limit. The cut after 255 keeps C4 and drops 85, so a
    // receiver must cope with a reason that ends in half a character.
    accented += "\xC4\x85";
    const Bytes cut = yapp_encode_cancel(accented);
    ASSERT_EQ(cut.size(), 257u);
    EXPECT_EQ(cut.back(), 0xC4);
}

TEST(YappEncode, HeaderAndDataRoundTrip) {
    auto header = yapp_encode_header("report (1).txt", 1234);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, header_of(cat({text("report (1).txt"), bytes({0}), text("1234"), bytes({0})})));
    // This decoder also serves the data loop below, which works because each packet is consumed
    // whole.
    YappDecoder decoder;
    auto back = yapp_decode_packet(decoder, *header);
    // The && stops at a failed decode, so the size of a missing list is not read.
    ASSERT_TRUE(back && back->size() == 1);
    EXPECT_EQ(back->front().name, "report (1).txt");
    EXPECT_EQ(back->front().size, 1234u);

    // The smallest block, the largest whose size fits the length byte, and the one written as
    // length 0.
    for (std::size_t n : {std::size_t{1}, std::size_t{255}, std::size_t{256}}) {
        // The fill value follows the size, so the blocks differ from one another; for 256 the cast
        // gives 0.
        const Bytes block(n, static_cast<std::uint8_t>(n));
        auto data = yapp_encode_data(block);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->size(), n + 2);
        EXPECT_EQ((*data)[1], n == 256 ? 0 : n);
        auto decoded = yapp_decode_packet(decoder, *data);
        ASSERT_TRUE(decoded && decoded->size() == 1);
        EXPECT_EQ(decoded->front().bytes, block);
    }
}

TEST(YappEncode, RefusedHeadersAndData) {
    const std::string name_error = "YAPP filename must be nonempty ASCII without NUL";
    EXPECT_EQ(yapp_encode_header("", 1).error(), name_error);
    // Valid UTF-8, yet refused: the encoder is stricter here than the decoder, which rejects a
    // name only when it is not valid UTF-8.
    EXPECT_EQ(yapp_encode_header("r\xC3\xA9sum\xC3\xA9.txt", 1).error(), name_error);
    // The explicit length is needed, since a string built from the bare literal would end at the
    // NUL and hold just "a".
    EXPECT_EQ(yapp_encode_header(std::string("a\0b", 3), 1).error(), name_error);
    // Body = name + NUL + digits + NUL: 252 + 1 + 1 + 1 = 255 fits, 256 does not.
    EXPECT_TRUE(yapp_encode_header(std::string(252, 'n'), 7));
    EXPECT_EQ(yapp_encode_header(std::string(253, 'n'), 7).error(), "YAPP header is too long");
    EXPECT_EQ(yapp_encode_data({}).error(), "YAPP data packet must contain 1-256 bytes");
    EXPECT_EQ(yapp_encode_data(Bytes(257, 1)).error(), "YAPP data packet must contain 1-256 bytes");
}

TEST(YappFileName, TheRule) {
    const std::string error = "Invalid filename (ASCII letters, digits, spaces and ._-()[] only)";
    // Several of these sit next to the Windows device names refused below: COM10 has two digits,
    // com0 has digit 0, LPT has none and CONSOLE merely starts with CON. ".hidden" passes this
    // rule although the transfer manager does not list such files.
    for (const char* good : {"report (1).txt", "[a]_b-c", "COM10", "CONSOLE", "com0.txt", "LPT", "a", ".hidden",
                             "x.y.z", " lead"}) {
        auto got = yapp_is_valid_filename(good);
        ASSERT_TRUE(got) << good;
        EXPECT_EQ(*got, good);
    }
    const std::string too_long(129, 'a');
    // Device names are refused in either case and by the part before the first dot, so
    // "con.tar.gz" counts as "con". The elements are spelled as std::string because a braced list
    // in a range-for needs one common type.
    for (const std::string& bad : {std::string("a/b"), std::string("a:b"), std::string("a\\b"), std::string("end."),
                                  std::string("end "), std::string("nul.txt"), std::string("Aux"),
                                  std::string("com1.txt"), std::string("LPT9"), std::string("con.tar.gz"),
                                  std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                  std::string("/etc/passwd"), std::string("a\x01"), std::string("\xC3\xA9"),
                                  too_long}) {
        auto got = yapp_is_valid_filename(bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error(), error);
    }
    // 128 characters is the longest name allowed; too_long above is one more.
    EXPECT_TRUE(yapp_is_valid_filename(std::string(128, 'a')));
}

}  // namespace
}  // namespace xrn
