// Shared helpers of the station tests: temporary profile folders, a station
// built from a configuration text, frames to feed it and a fake TNC
// transport that records what the station writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "xrn-engine/kiss.h"
#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/station/station.h"
#include "xrn-tnc/tnc_link.h"
#include "xrn-tnc/tnc_transport.h"

namespace xrn::station_test {

// Lets a test run a station in memory against a scripted TNC. Bytes made with ui_bytes and kiss_of
// go into FakeWire::to_station, FakeTransport hands them out as reads, and what is written
// collects in from_station, where frames_in_kiss turns it back into frames. The test and the
// transport share the wire, so it can still be inspected after the transport is gone. TempDir
// deletes its folder when destroyed and should therefore outlive the station that build() starts
// in it.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "xrn-station-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        // Creates missing parents first, so a name may contain subfolders, such as "a/b.txt".
        std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
        std::ofstream(file(name), std::ios::binary) << text;
    }
};

// A clock the test moves by hand.
struct FakeClock {
    // Held by pointer so that copies of the clock and the functions from fn() all see one time;
    // this is also why advance() can be const.
    std::shared_ptr<StationClock::time_point> now =
        std::make_shared<StationClock::time_point>(StationClock::time_point(std::chrono::hours(1000)));
    std::function<StationClock::time_point()> fn() const {
        // Captures the pointer rather than this, so the function stays valid after the FakeClock
        // is gone.
        auto shared = now;
        return [shared] { return *shared; };
    }
    void advance(std::chrono::milliseconds by) const { *now += by; }
};

// Puts the configuration on disk and passes the same text along; web.conf is only named, not
// created. A failed start records a test failure and returns null without ending the test, so
// check the result before using it.
inline std::unique_ptr<Station> build(const TempDir& dir, const std::string& config_text,
                                      StationEnvironment environment = {}) {
    dir.write("station.conf", config_text);
    auto station = station_start(dir.file("station.conf"), config_text, dir.file("web.conf"), std::move(environment));
    EXPECT_TRUE(station.has_value()) << (station ? "" : station.error());
    return station ? std::move(*station) : nullptr;
}

// The result is dereferenced unchecked, so the text must be a valid callsign.
inline Callsign call(const std::string& text) { return *parse_callsign(text); }

inline Ax25Frame frame_of(const std::string& from, const std::string& to, std::uint16_t control,
                          const std::vector<std::pair<std::string, bool>>& via = {}, const std::string& info = "",
                          bool command = true) {
    Ax25Frame frame;
    frame.source = call(from);
    frame.destination = call(to);
    for (const auto& [hop, repeated] : via) frame.digipeaters.push_back({call(hop), repeated});
    frame.control = control;
    // The mask clears the poll/final bit, so 0x03 and 0x13 both count as UI.
    const bool ui = (control & 0xEF) == 0x03;
    const bool information = (control & 0x01) == 0;
    if (ui || information) {
        frame.pid_present = true;
        // 0xF0 is the AX.25 PID for no layer 3 protocol.
        frame.pid = 0xF0;
    }
    frame.information.assign(info.begin(), info.end());
    // AX.25 marks a command by the destination C bit set and the source C bit clear, and a
    // response the other way round.
    frame.destination_c = command;
    frame.source_c = !command;
    return frame;
}

inline std::vector<std::uint8_t> ui_bytes(const std::string& from, const std::string& to, const std::string& info,
                                          const std::vector<std::pair<std::string, bool>>& via = {}) {
    return encode_frame(frame_of(from, to, 0x03, via, info));
}

inline std::vector<std::uint8_t> kiss_of(std::span<const std::uint8_t> frame, std::uint8_t port = 0) {
    return *kiss_encode_data(port, frame);
}

// AX.25 frames inside a KISS byte stream (undecodable ones are skipped).
inline std::vector<Ax25Frame> frames_in_kiss(std::span<const std::uint8_t> bytes) {
    // Each call starts a new decoder, so a frame split between two calls is not put together; pass
    // the collected bytes in one piece.
    KissDecoder decoder = kiss_decoder_new(false, kKissLinkMaxLen);
    std::vector<KissItem> items;
    kiss_decoder_feed(decoder, bytes, items);
    std::vector<Ax25Frame> frames;
    for (const auto& item : items) {
        if (item.kind != KissItemKind::Frame) continue;
        if (auto frame = decode_frame(item.frame.data, false)) frames.push_back(std::move(*frame));
    }
    return frames;
}

// AX.25 frames queued on a link and not yet written.
inline std::vector<Ax25Frame> queued_frames(const TncLink& link) {
    std::vector<std::uint8_t> all;
    // Queue entries are already KISS encoded, so joining them gives the stream a TNC would read;
    // the link itself is not changed.
    for (const auto& kiss : link.send_queue) all.insert(all.end(), kiss.begin(), kiss.end());
    return frames_in_kiss(all);
}

// What a fake transport shares with its test.
struct FakeWire {
    std::deque<std::vector<std::uint8_t>> to_station;  // each entry one read
    std::vector<std::uint8_t> from_station;
    bool closed = false;  // the next read ends the stream
    bool dropped = false; // the transport was destroyed
    bool write_blocked = false;  // writes would block (a TNC that takes nothing)
};

class FakeTransport : public TncTransport {
public:
    explicit FakeTransport(std::shared_ptr<FakeWire> wire, TncTransportKind kind = TncTransportKind::Tcp)
        : wire_(std::move(wire)), kind_(kind) {}
    // Lets a test see that the owner has let go of the transport.
    ~FakeTransport() override { wire_->dropped = true; }
    TncTransportKind kind() const override { return kind_; }
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        // Queued chunks are delivered before closed is looked at, so a test can queue last bytes
        // and close at once. A return of 0 means end of stream, so do not queue an empty chunk.
        if (wire_->to_station.empty()) {
            if (wire_->closed) return 0;
            return std::unexpected(io_error(IoErrorKind::WouldBlock));
        }
        auto chunk = std::move(wire_->to_station.front());
        wire_->to_station.pop_front();
        const std::size_t n = std::min(chunk.size(), buffer.size());
        std::copy_n(chunk.begin(), n, buffer.begin());
        // The unread rest returns to the front to keep the byte order: a 10-byte chunk read with a
        // 4-byte buffer gives 4 and leaves 6 for the next read.
        if (n < chunk.size()) wire_->to_station.push_front(std::vector<std::uint8_t>(chunk.begin() + n, chunk.end()));
        return n;
    }
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
        // A write takes everything or nothing; partial writes are not simulated.
        if (wire_->write_blocked) return std::unexpected(io_error(IoErrorKind::WouldBlock));
        wire_->from_station.insert(wire_->from_station.end(), bytes.begin(), bytes.end());
        return bytes.size();
    }

private:
    std::shared_ptr<FakeWire> wire_;
    TncTransportKind kind_;
};

inline TncLink fake_link(const std::shared_ptr<FakeWire>& wire, TncTransportKind kind = TncTransportKind::Tcp) {
    return tnc_link_new(std::make_unique<FakeTransport>(wire, kind));
}

// Kind and text must match in the same entry.
inline bool monitor_has(const Station& station, const std::string& kind, const std::string& text_part) {
    for (const auto& entry : station.monitor.entries) {
        if (entry.kind == kind && entry.text.find(text_part) != std::string::npos) return true;
    }
    return false;
}

inline std::size_t monitor_count(const Station& station, const std::string& text_part) {
    std::size_t n = 0;
    // Adds 1 for each entry that contains the text, however often it occurs there.
    for (const auto& entry : station.monitor.entries) n += entry.text.find(text_part) != std::string::npos;
    return n;
}

inline bool history_has(const History& history, const std::string& text_part) {
    for (const auto& entry : history.entries) {
        if (entry.text.find(text_part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace xrn::station_test
