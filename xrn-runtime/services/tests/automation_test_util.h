// Shared fixture of the automation tests: the station's own table and a
// caller's table wired back to back through their engines. Every batch of
// events of the station's table goes through the automation first, as the
// station does, and what the automation adds is carried out too; the bytes
// the caller receives are collected, so a test sees what the caller sees.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/services/automation.h"
#include "xrn-runtime/sessions/session_table.h"

namespace xrn::automation_test {

inline Callsign cs(const char* text) { return *parse_callsign(text); }

inline SessionTable table_for(const char* call) {
    auto table = session_table_new(cs(call));
    EXPECT_TRUE(table.has_value());
    return std::move(*table);
}

// A state with the built-in templates (the folder does not exist).
inline AutomationState state_for(const StationConfig& config, std::uint64_t now_ms = 0) {
    auto state = automation_create(config, "/nonexistent-xrn-automation/station.conf", now_ms);
    EXPECT_TRUE(state.has_value()) << (state ? "" : state.error());
    return state ? std::move(*state) : AutomationState{};
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Wire {
    SessionTable station = table_for("SP5ABC");
    SessionTable caller = table_for("SP5XYZ-2");
    AutomationState state = state_for(station_config_default());
    std::vector<AutomationInterface> interfaces{{0, "vhf", "2 m", true}};
    MHeardList mheard;
    std::uint64_t now = 1000;
    std::uint64_t unix_now = 1700000000;
    std::string caller_sees;      // data the caller received
    LinkEvents station_lines;     // the station side's events other than frames and data
    bool deliver_to_caller = true;  // false: frames of the station are lost on the air

    // The station side's events as the station handles them.
    LinkEvents through_automation(LinkEvents events) {
        LinkEvents added = automation_on_session_events(state, station, interfaces, mheard, events, now, unix_now);
        for (auto& event : added) events.push_back(std::move(event));
        return events;
    }

    void pump(LinkEvents from_station, LinkEvents from_caller) {
        std::vector<Ax25Frame> to_caller, to_station;
        sort_station(from_station, to_caller);
        sort_caller(from_caller, to_station);
        for (int round = 0; round < 100 && (!to_caller.empty() || !to_station.empty()); ++round) {
            now += 10;
            std::vector<Ax25Frame> next_caller, next_station;
            for (const auto& frame : to_caller) {
                if (!deliver_to_caller) continue;
                sort_caller(link_receive_frame(caller, encode_frame(frame), 0, now), next_station);
            }
            for (const auto& frame : to_station) {
                sort_station(through_automation(link_receive_frame(station, encode_frame(frame), 0, now)),
                             next_caller);
            }
            to_caller = std::move(next_caller);
            to_station = std::move(next_station);
        }
        ASSERT_TRUE(to_caller.empty() && to_station.empty()) << "frames still flowing";
    }

    // The caller opens a session to the station.
    void caller_connects() {
        auto connect = link_connect(caller, 0, cs("SP5ABC"), {}, now, 0);
        ASSERT_TRUE(connect.has_value()) << connect.error();
        pump({}, std::move(connect->events));
        ASSERT_TRUE(station.slots[0].has_value());
        ASSERT_EQ(station.slots[0]->state, SessionState::Connected);
    }

    // The station opens a session to the caller.
    void station_connects() {
        auto connect = link_connect(station, 0, cs("SP5XYZ-2"), {}, now, 0);
        ASSERT_TRUE(connect.has_value()) << connect.error();
        pump(through_automation(std::move(connect->events)), {});
        ASSERT_TRUE(station.slots[0].has_value());
        ASSERT_EQ(station.slots[0]->state, SessionState::Connected);
    }

    void caller_sends(std::string_view text) {
        auto sent = link_send_data(caller, 0, bytes_of(text), now);
        ASSERT_TRUE(sent.has_value()) << sent.error();
        pump({}, std::move(*sent));
    }

    std::string take_caller_sees() { return std::exchange(caller_sees, {}); }

private:
    void sort_station(LinkEvents events, std::vector<Ax25Frame>& frames) {
        for (auto& event : events) {
            if (event.kind == LinkEventKind::Transmit || event.kind == LinkEventKind::PeerFrame) {
                frames.push_back(std::move(event.frame));
            } else if (event.kind != LinkEventKind::Data) {
                station_lines.push_back(std::move(event));
            }
        }
    }
    void sort_caller(LinkEvents events, std::vector<Ax25Frame>& frames) {
        for (auto& event : events) {
            if (event.kind == LinkEventKind::Transmit || event.kind == LinkEventKind::PeerFrame) {
                frames.push_back(std::move(event.frame));
            } else if (event.kind == LinkEventKind::Data) {
                caller_sees.append(event.data.begin(), event.data.end());
            }
        }
    }
};

}  // namespace xrn::automation_test
