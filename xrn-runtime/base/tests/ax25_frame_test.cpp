// The station's frame codec and monitor text: decode errors, the any-modulo
// answer, encode/decode round trips, the monitor line of every frame kind and
// an independent check of encoded frames by tshark's AX.25 dissector.
#include "xrn-runtime/base/ax25_frame.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "xrn-runtime/tests/support/wire_bytes.h"

namespace xrn {

// Readable failures: the monitor line says nearly everything about a frame.
void PrintTo(const Ax25Frame& f, std::ostream* os) {
    *os << ax25_frame_monitor_line(f) << " pid=" << (f.pid_present ? int(f.pid) : -1)
        << " ext=" << f.extended;
}

namespace {

using testing::Bytes;
using testing::cat;
using testing::wire;

// Destination N0CALL (C set), source SP5ABC-3 ending the address field.
Bytes two_addresses(bool last_on_source = true) {
    // Each address takes seven bytes, so this gives 14. Pass false when digipeaters follow,
    // because the end bit in the source would close the address field too early.
    return cat({wire("N0CALL", 0, true), wire("SP5ABC", 3, false, last_on_source)});
}

// The text must be a valid callsign, as the result is opened without a check.
Callsign cs(const char* text) { return *parse_callsign(text); }

// One refused input with its exact error text; extended selects modulo 128 decoding.
struct ErrorCase {
    const char* name;
    Bytes bytes;
    bool extended;
    const char* error;
};

TEST(Ax25FrameDecode, RefusesMalformedFramesWithTheirText) {
    Bytes bad_bit = two_addresses();
    // Bit 0 may be set only in the seventh byte of an address, where it ends the field. Here it is
    // set in the third letter of the destination.
    bad_bit[2] |= 0x01;
    Bytes ten_open;
    // Ten is the most the field can hold: destination, source and eight digipeaters. None of these
    // has the end bit, so the field never closes.
    for (int i = 0; i < 10; ++i) ten_open = cat({ten_open, wire("D" + std::to_string(i), 0)});
    const ErrorCase cases[] = {
        {"six bytes", Bytes(6, 0x40), false, "Invalid address length"},
        {"address cut short", cat({wire("N0CALL", 0), Bytes(5, 0x40)}), false,
         "Invalid address length"},
        {"ten addresses without an end", cat({ten_open, Bytes{0x03, 0xF0}}), false,
         "Invalid address length"},
        {"bit 0 in a call byte", cat({bad_bit, Bytes{0x03, 0xF0}}), false,
         "Invalid address encoding"},
        {"blank inside the call", cat({wire("N0 CAL", 0), wire("SP5ABC", 0, false, true), Bytes{0x03, 0xF0}}),
         false, "Invalid call"},
        {"dash inside the call", cat({wire("N0-1", 0), wire("SP5ABC", 0, false, true), Bytes{0x03, 0xF0}}),
         false, "Invalid call"},
        {"all blanks", cat({wire("", 0), wire("SP5ABC", 0, false, true), Bytes{0x03, 0xF0}}), false,
         "Invalid call"},
        {"one address only", cat({wire("N0CALL", 0, true, true), Bytes{0x03, 0xF0}}), false,
         "Missing address/control"},
        {"no control byte", two_addresses(), false, "Missing address/control"},
        {"UI without PID", cat({two_addresses(), Bytes{0x03}}), false, "Missing PID"},
        {"UI with P, no PID", cat({two_addresses(), Bytes{0x13}}), false, "Missing PID"},
        {"I frame without PID", cat({two_addresses(), Bytes{0x22}}), false, "Missing PID"},
        {"extended I frame, one control byte", cat({two_addresses(), Bytes{0x22}}), true,
         "Missing extended control octet"},
        {"extended RR, one control byte", cat({two_addresses(), Bytes{0x01}}), true,
         "Missing extended control octet"},
        {"RR with information", cat({two_addresses(), Bytes{0x21, 0x41}}), false,
         "Supervisory frame with information"},
        {"UI of 257 bytes", cat({two_addresses(), Bytes{0x03, 0xF0}, Bytes(257, 'a')}), false,
         "Information field too long"},
        {"SABM with 257 bytes", cat({two_addresses(), Bytes{0x2F}, Bytes(257, 'a')}), false,
         "Information field too long"},
        {"TEST of 1025 bytes", cat({two_addresses(), Bytes{0xE3}, Bytes(1025, 'a')}), false,
         "Information field too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decode_frame(c.bytes, c.extended);
        // The error may be read only once a value is ruled out, so this check has to stop the
        // test.
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(Ax25FrameDecode, AcceptsTheLargestFieldsAndEightDigipeaters) {
    // TEST, XID and FRMR may carry 1024 bytes, other frames such as DM 256. 0xF3 is 0xE3 with the
    // P/F bit 0x10 set, so the limit must be chosen without regard to that bit.
    const struct {
        const char* name;
        std::uint8_t control;
        std::size_t info;
    } ok[] = {{"TEST 1024", 0xE3, 1024}, {"TEST with P 1024", 0xF3, 1024}, {"XID 1024", 0xAF, 1024},
              {"FRMR 1024", 0x87, 1024}, {"DM 256", 0x0F, 256}};
    for (const auto& c : ok) {
        SCOPED_TRACE(c.name);
        const auto got = decode_frame(cat({two_addresses(), Bytes{c.control}, Bytes(c.info, 'x')}), false);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_FALSE(got->pid_present);
        EXPECT_EQ(got->information.size(), c.info);
    }
    Bytes path;
    // The index serves as SSID too. The first three addresses are marked as repeated, and only the
    // eighth has the end bit.
    for (int i = 0; i < 8; ++i) path = cat({path, wire("D" + std::to_string(i), i, i < 3, i == 7)});
    const auto f = decode_frame(cat({two_addresses(false), path, Bytes{0x03, 0xF0, 'h'}}), false);
    ASSERT_TRUE(f.has_value()) << f.error();
    ASSERT_EQ(f->digipeaters.size(), 8u);
    // Entries 2 and 3 lie on both sides of the change from repeated to not repeated, so a flag
    // read from a neighbour would show.
    EXPECT_EQ(f->digipeaters[2], (Ax25Digipeater{cs("D2-2"), true}));
    EXPECT_EQ(f->digipeaters[3], (Ax25Digipeater{cs("D3-3"), false}));
}

TEST(Ax25FrameDecode, ReadsFieldsOfAModulo128IFrame) {
    // N(S)=100, N(R)=101 with P: first 0xC8, second 0xCB.
    const auto f = decode_frame(cat({two_addresses(), Bytes{0xC8, 0xCB, 0xF0, 'o', 'k'}}), true);
    ASSERT_TRUE(f.has_value()) << f.error();
    EXPECT_EQ(f->destination, cs("N0CALL"));
    EXPECT_TRUE(f->destination_c);
    EXPECT_EQ(f->source, cs("SP5ABC-3"));
    EXPECT_FALSE(f->source_c);
    // The first control byte is the low half, the second the high half. N(S) is 0xC8 >> 1 = 100,
    // N(R) is 0xCB >> 1 = 101, and bit 0 of the second byte is P.
    EXPECT_EQ(f->control, 0xCBC8);
    EXPECT_TRUE(f->pid_present);
    EXPECT_EQ(f->pid, 0xF0);
    EXPECT_EQ(f->information, (Bytes{'o', 'k'}));
    EXPECT_EQ(ax25_frame_monitor_line(*f), "SP5ABC-3 > N0CALL [I N(S)=100 N(R)=101 C P/F=1] 2 bytes");
}

TEST(Ax25FrameDecode, AddressOnlyDecoders) {
    // Six bytes are one short of an address. The source decoder needs both addresses, so it
    // refuses a lone destination of seven bytes with the same text.
    EXPECT_EQ(decode_destination(Bytes(6, 0x40)).error(), "Invalid address length");
    EXPECT_EQ(*decode_destination(wire("n0call", 5)), cs("N0CALL-5"));  // lower case raised
    EXPECT_EQ(decode_source(wire("N0CALL", 0)).error(), "Invalid address length");
    EXPECT_EQ(*decode_source(two_addresses()), cs("SP5ABC-3"));
    Bytes bad_dest = two_addresses();
    // A fault in the destination also makes the source decoder refuse, although the source bytes
    // themselves are good.
    bad_dest[0] |= 1;
    EXPECT_EQ(decode_source(bad_dest).error(), "Invalid address encoding");
}

TEST(Ax25FrameDecode, AnyModuloTellsOnlyWhatTheBytesAllow) {
    // Open means that the modulo of the link is not known, so the decoder has to judge by the
    // bytes alone.
    const auto open = [](const Bytes& b) { return decode_frame_any_modulo(b, FrameModulo::Open); };
    // A modulo-128 RR/REJ/SREJ (two control bytes, no info) is not valid modulo 8.
    for (std::uint8_t first : {0x01, 0x05, 0x09, 0x0D}) {
        SCOPED_TRACE(first);
        // The second byte 0x0B is N(R)=5 with P/F set in modulo 128, but would be forbidden
        // information in modulo 8. That is not enough for a decoded frame, so the answer gives
        // only the two addresses.
        const auto got = open(cat({two_addresses(), Bytes{first, 0x0B}}));
        ASSERT_TRUE(got.has_value()) << got.error();
        const auto* unknown = std::get_if<ModuloUnknown>(&*got);
        ASSERT_NE(unknown, nullptr);
        EXPECT_EQ(unknown->source, cs("SP5ABC-3"));
        EXPECT_EQ(unknown->destination, cs("N0CALL"));
    }
    // A first byte with upper bits set is a modulo-8 S frame with info: the
    // modulo-8 error stands.
    auto got = open(cat({two_addresses(), Bytes{0x21, 0x0B}}));
    ASSERT_FALSE(got.has_value());
    // In modulo 8 the upper three bits of 0x21 are N(R)=1. A modulo 128 supervisory frame has
    // zeros there, so that reading is ruled out.
    EXPECT_EQ(got.error(), "Supervisory frame with information");
    // Valid as modulo 8: decoded as modulo 8.
    got = open(cat({two_addresses(), Bytes{0x01}}));
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(std::holds_alternative<Ax25Frame>(*got));
    // Without a second control byte the frame cannot be modulo 128, so it is returned as a full
    // record.
    EXPECT_FALSE(std::get<Ax25Frame>(*got).extended);
    // Broken in both: the modulo-8 error.
    got = open(cat({two_addresses(), Bytes{0x01, 0x02, 0x03}}));
    // Read as modulo 128, 01 02 is the control field and 03 is left over as information, which a
    // supervisory frame may not carry there either.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Supervisory frame with information");
    got = open(Bytes(3, 0));
    EXPECT_EQ(got.error(), "Invalid address length");
    // A known modulo decodes as it says.
    got = decode_frame_any_modulo(cat({two_addresses(), Bytes{0x01, 0x0B}}), FrameModulo::Mod128);
    ASSERT_TRUE(got.has_value());
    const auto& f = std::get<Ax25Frame>(*got);
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(ax25_frame_monitor_line(f), "SP5ABC-3 > N0CALL [RR N(R)=5 C P/F=1] 0 bytes");
    // The same bytes that decode as modulo 128 above are an error here. With a known modulo the
    // other reading is not tried.
    got = decode_frame_any_modulo(cat({two_addresses(), Bytes{0x01, 0x0B}}), FrameModulo::Mod8);
    EXPECT_EQ(got.error(), "Supervisory frame with information");
}

// Builds a command frame: the C bit is set in the destination and clear in the source. Tests that
// need a response or a path change the record afterwards.
Ax25Frame make(std::uint16_t control, bool extended = false, Bytes info = {}) {
    Ax25Frame f;
    f.destination = cs("N0CALL");
    f.source = cs("SP5ABC-3");
    f.destination_c = true;
    f.control = control;
    f.extended = extended;
    // The mask 0xEF drops the P/F bit, so 0x03 and 0x13 both count as UI. The flag must agree with
    // the control field, or the record would not survive encoding and decoding.
    f.pid_present = control_is_information(control) || (control & 0xEF) == 0x03;
    // A frame without a PID keeps 0 here, which is also what the decoder returns; the round trip
    // compares whole records.
    f.pid = f.pid_present ? 0xF0 : 0;
    f.information = std::move(info);
    return f;
}

struct LineCase {
    const char* name;
    Ax25Frame frame;
    const char* line;
};

TEST(Ax25FrameMonitor, LineOfEveryFrameKind) {
    // Only a destination C bit set together with a clear source bit reads as a command. Both set
    // or both clear give R, like a true response.
    Ax25Frame both_c = make(0x03 | 0x10);
    both_c.source_c = true;
    Ax25Frame response = make(0x63 | 0x10);
    response.destination_c = false;
    response.source_c = true;
    Ax25Frame neither = make(0x0F);
    neither.destination_c = false;
    Ax25Frame path = make(0x03, false, Bytes{'x'});
    // The star in the monitor line marks a digipeater that has already repeated the frame, so
    // WIDE1-1 gets one and DIGI does not.
    path.digipeaters = {{cs("WIDE1-1"), true}, {cs("DIGI"), false}};
    // Modulo 8 packs all into one byte: N(R)=5, P and N(S)=3 give 0xA0 | 0x10 | 0x06 = 0xB6.
    // Modulo 128 puts N(R) and P/F into the high half, so REJ with 127 and P/F set is 0xFF09.
    // Unnumbered frames have one control byte in both, which is why SABME 0x7F finds its P/F bit
    // at 0x10 even with extended set.
    const LineCase cases[] = {
        {"I mod 8", make(0x10 | (5 << 5) | (3 << 1), false, Bytes{'a', 'b'}),
         "SP5ABC-3 > N0CALL [I N(S)=3 N(R)=5 C P/F=1] 2 bytes"},
        {"I mod 128", make(static_cast<std::uint16_t>((101 << 1) << 8 | (100 << 1)), true),
         "SP5ABC-3 > N0CALL [I N(S)=100 N(R)=101 C P/F=0] 0 bytes"},
        {"RR mod 8", make(0x01 | (2 << 5)), "SP5ABC-3 > N0CALL [RR N(R)=2 C P/F=0] 0 bytes"},
        {"RNR mod 8 P", make(0x05 | 0x10 | (7 << 5)), "SP5ABC-3 > N0CALL [RNR N(R)=7 C P/F=1] 0 bytes"},
        {"REJ mod 128", make(static_cast<std::uint16_t>(((127 << 1) | 1) << 8 | 0x09), true),
         "SP5ABC-3 > N0CALL [REJ N(R)=127 C P/F=1] 0 bytes"},
        {"SREJ mod 128", make(static_cast<std::uint16_t>((64 << 1) << 8 | 0x0D), true),
         "SP5ABC-3 > N0CALL [SREJ N(R)=64 C P/F=0] 0 bytes"},
        {"UI C P", make(0x13, false, Bytes{'h', 'i'}), "SP5ABC-3 > N0CALL [UI C P/F=1] 2 bytes"},
        {"UI both C bits", both_c, "SP5ABC-3 > N0CALL [UI R P/F=1] 0 bytes"},
        {"DM no C bits", neither, "SP5ABC-3 > N0CALL [DM R P/F=0] 0 bytes"},
        {"SABM", make(0x3F), "SP5ABC-3 > N0CALL [SABM C P/F=1] 0 bytes"},
        {"SABME", make(0x6F), "SP5ABC-3 > N0CALL [SABME (modulo 128) C P/F=0] 0 bytes"},
        {"SABME in a mod-128 frame", make(0x7F, true), "SP5ABC-3 > N0CALL [SABME (modulo 128) C P/F=1] 0 bytes"},
        {"DISC", make(0x53), "SP5ABC-3 > N0CALL [DISC C P/F=1] 0 bytes"},
        {"UA response F", response, "SP5ABC-3 > N0CALL [UA R P/F=1] 0 bytes"},
        {"FRMR", make(0x87, false, Bytes{1, 2, 3}), "SP5ABC-3 > N0CALL [FRMR C P/F=0] 3 bytes"},
        {"XID", make(0xBF, false, Bytes(27, 0)), "SP5ABC-3 > N0CALL [XID C P/F=1] 27 bytes"},
        {"TEST", make(0xE3, false, Bytes(8, 'k')), "SP5ABC-3 > N0CALL [TEST C P/F=0] 8 bytes"},
        {"unknown U", make(0x8F), "SP5ABC-3 > N0CALL [U? C P/F=0] 0 bytes"},
        {"path", path, "SP5ABC-3 > N0CALL WIDE1-1* DIGI [UI C P/F=0] 1 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ax25_frame_monitor_line(c.frame), c.line);
        // The line does not depend on the trip through the wire.
        const auto back = decode_frame(encode_frame(c.frame), c.frame.extended);
        // Every record in the table must also be a valid frame on the wire, or this stops the
        // test.
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, c.frame);
    }
}

TEST(Ax25FrameMonitor, InformationTextShowsLineEndsAndReplacesBadUtf8) {
    // A cut sequence gives one replacement character for both of its bytes, while 0xC0 can never
    // begin a character, so 0xC0 and 0xAF give one each. The literal with the lone 0xFF is split
    // because the letter b would otherwise be read as part of the hex escape.
    const struct {
        const char* name;
        Bytes info;
        const char* text;
    } cases[] = {
        {"CR LF", {'a', '\r', '\n', 'b'}, "a<CR><LF>b"},
        {"lone LF and CR", {'\n', 'x', '\r'}, "<LF>x<CR>"},
        {"valid UTF-8", {0xC5, 0x82, 'o'}, "\xC5\x82o"},
        {"lone 0xFF", {'a', 0xFF, 'b'}, "a\xEF\xBF\xBD" "b"},
        {"cut sequence before CR", {0xE2, 0x82, '\r'}, "\xEF\xBF\xBD<CR>"},
        {"overlong", {0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitor_information_text(c.info), c.text);
    }
    // The line counts the four raw bytes of the information field, not the longer text shown after
    // it.
    const Ax25Frame f = make(0x03, false, Bytes{'h', 'i', '\r', 0xFE});
    EXPECT_EQ(ax25_frame_rx_monitor_text(f),
              "SP5ABC-3 > N0CALL [UI C P/F=0] 4 bytes hi<CR>\xEF\xBF\xBD");
}

TEST(Ax25FrameEncode, WritesTheWireForm) {
    Ax25Frame f = make(0x03, false, Bytes{'h', 'i'});
    // With a path, the end bit moves from the source to the last digipeater, here DIGI.
    f.digipeaters = {{cs("WIDE1-1"), true}, {cs("DIGI"), false}};
    EXPECT_EQ(encode_frame(f), cat({wire("N0CALL", 0, true), wire("SP5ABC", 3), wire("WIDE1", 1, true),
                                    wire("DIGI", 0, false, true), Bytes{0x03, 0xF0, 'h', 'i'}}));
    // The second control byte is written only for modulo-128 I and S frames.
    EXPECT_EQ(encode_frame(make(0x2F, true)).size(), 15u);
    // The low byte 0x01 is RR and the high byte 0x02 holds N(R)=1. In modulo 8 the high byte is
    // not written.
    EXPECT_EQ(encode_frame(make(0x0201, true)).size(), 16u);
    EXPECT_EQ(encode_frame(make(0x0201, false)).size(), 15u);
}

// ------------------------------------------------------------- tshark

bool have_tshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// Returns what the command writes to its standard output. A command that cannot be started gives
// an empty string, which the caller notices by the missing lines.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Both helpers write in the byte order of the host. That is enough for a pcap file, because its
// reader learns the order from the magic number.
void put_u32(std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); }
void put_u16(std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); }

TEST(Ax25FrameEncode, TsharkReadsEncodedFrames) {
    if (!have_tshark()) GTEST_SKIP() << "tshark is not installed";
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char dir_template[] = "/tmp/xrn-ax25-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string pcap = dir + "/frames.pcap";

    Ax25Frame ui = make(0x03, false, Bytes{'h', 'i'});
    ui.destination = cs("APRS");
    ui.source = cs("N0CALL-7");
    ui.digipeaters = {{cs("WIDE1-1"), true}, {cs("WIDE2-2"), false}};
    Ax25Frame info = make(0x10 | (3 << 5) | (2 << 1), false, Bytes{'x'});
    Ax25Frame rr = make(0x01 | (6 << 5));
    // The swapped C bits make this frame a response; the expected address bytes below show the
    // swap.
    rr.destination_c = false;
    rr.source_c = true;
    Ax25Frame sabm = make(0x3F);
    // The order matters, as each output line is compared by its index.
    const std::vector<Ax25Frame> frames = {ui, info, rr, sabm};
    {
        // The stream lives in a block of its own, so the file is flushed and closed before tshark
        // opens it.
        std::ofstream o(pcap, std::ios::binary);
        // The pcap file header: magic number, version 2.4, time zone, time accuracy, longest
        // packet and link type.
        put_u32(o, 0xa1b2c3d4);
        put_u16(o, 2);
        put_u16(o, 4);
        put_u32(o, 0);
        put_u32(o, 0);
        put_u32(o, 65535);
        put_u32(o, 3);  // LINKTYPE_AX25
        for (const auto& f : frames) {
            const auto b = encode_frame(f);
            // Each packet starts with seconds, microseconds, stored length and original length.
            // The lengths are equal because no frame is cut.
            put_u32(o, 0);
            put_u32(o, 0);
            put_u32(o, static_cast<std::uint32_t>(b.size()));
            put_u32(o, static_cast<std::uint32_t>(b.size()));
            o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
    }
    // The columns come in the order of the -e options. A field that a frame lacks leaves its
    // column empty, which explains the runs of separators in the expected lines.
    const std::string out =
        run("tshark -r " + pcap +
            " -T fields -E separator='|' -e ax25.dst -e ax25.src -e _ws.col.Source -e _ws.col.Destination"
            " -e ax25.via1 -e ax25.via2 -e ax25.ctl -e ax25.ctl.n_s -e ax25.ctl.n_r -e ax25.pid"
            " -e _ws.malformed 2>/dev/null");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t nl = out.find('\n', start);
        // Without a final newline the count becomes huge and substr cuts it to the rest of the
        // text. The break must follow, since npos + 1 wraps to 0 and the loop would start again.
        lines.push_back(out.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    // Stops the test before the lines are read by index.
    ASSERT_EQ(lines.size(), 4u) << out;
    // Raw address bytes as tshark shows them, then its text, via, control,
    // N(S), N(R), PID and an empty malformed flag.
    EXPECT_EQ(lines[0],
              "82:a0:a4:a6:40:40:e0|9c:60:86:82:98:98:6e|N0CALL-7|APRS|"
              "ae:92:88:8a:62:40:e2|ae:92:88:8a:64:40:65|0x03|||0xf0|");
    // Letters are shifted left by one bit, so N (0x4E) shows as 9c. The last destination byte e0
    // is the C bit 0x80 with the reserved bits 0x60. In the source, 67 is 0x60, SSID 3 shifted to
    // 6, and the end bit. Control 0x74 is N(R)=3, P and N(S)=2.
    EXPECT_EQ(lines[1],
              "9c:60:86:82:98:98:e0|a6:a0:6a:82:84:86:67|SP5ABC-3|N0CALL|||0x74|2|3|0xf0|");
    // The C bit has moved to the source: 60 and e7 in place of e0 and 67. Control 0xc1 is RR with
    // N(R)=6; N(S) and the PID are empty.
    EXPECT_EQ(lines[2],
              "9c:60:86:82:98:98:60|a6:a0:6a:82:84:86:e7|SP5ABC-3|N0CALL|||0xc1||6||");
    // An unnumbered frame has neither sequence numbers nor a PID, so everything after the control
    // byte is empty.
    EXPECT_EQ(lines[3],
              "9c:60:86:82:98:98:e0|a6:a0:6a:82:84:86:67|SP5ABC-3|N0CALL|||0x3f||||");
    // The file has to go first, since rmdir removes only an empty folder.
    std::remove(pcap.c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace xrn
