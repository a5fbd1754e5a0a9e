// The YAPP transfer manager: moves files over the station's terminal
// sessions in both directions, one transfer slot per session slot (0..7).
//
// Received session data goes through `yapp_on_packets` first: while no
// transfer runs it looks for the SendInit pair 05 01 (holding back one
// trailing 05 until the next block) and gives every other byte back for the
// terminal; once a transfer runs every byte is YAPP traffic. After the
// station's own Cancel or refusal the peer's packets already on their way
// are taken too, but only while they keep coming (see YappCancelWait); and
// once a session has carried YAPP, control packets that arrive after its
// transfer ended never count as text. Received files
// are written to a partial file (".station-PID-SLOT-N.part") in the
// download folder and get their real name, as a new hard link, only when
// the sender's end of file arrives with the declared size all stored, so a
// file is never overwritten and a broken transfer never leaves a half file
// under a real name. Uploads are
// spooled to a partial file too and sent from the timer step, one data
// packet per slot per step, paced by the session: a block goes to the
// session only when its window can carry it at once, so no block ever waits
// in the session's queue where it would go out after the peer's Cancel.
//
// The manager talks to sessions through `YappSessionPort`; the station's
// session table is one (the SessionTable overloads below), tests use fakes.
// What the station must report comes back as (slot, text) lines in
// `history_lines` and a count of received files in `received_files`; the
// station's poll empties both.
//
// Thread safety: none; coordinator thread only. File handles are used only
// within one call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xrn-runtime/services/yapp.h"
#include "xrn-runtime/services/yapp_files.h"
#include "xrn-runtime/sessions/session_table.h"

namespace xrn {

inline constexpr std::size_t kYappSlots = kSessionSlots;
inline constexpr std::uint64_t kYappMaxReceiveSize = 1073741824;  // 1 GiB
inline constexpr std::uint64_t kYappMaxUploadSize = 16777216;     // 16 MiB
inline constexpr std::uint64_t kYappIdleTimeoutMs = 120000;
inline constexpr std::uint64_t kYappSendQueueLimit = 4095;        // bytes queued before a data packet waits
// How long the wait after the station's own Cancel or refusal lasts without
// a whole YAPP packet from the peer. At 1200 baud a 256-byte block is about
// 1.9 s of air, a little more when the peer's PACLEN cuts it into two
// frames; when the peer's window is used up, the acknowledgement and its
// next frame add about a second, and a digipeater doubles all of it. So
// the peer's packets already in flight arrive within about 6 s of each
// other, however many of them are in flight. Typed text ends the wait at
// once; the quiet time only bounds how long a packet that never completes
// can hold back what the peer sends next.
inline constexpr std::uint64_t kYappCancelQuietMs = 10000;
inline constexpr std::uint64_t kYappMaxFilesLimit = 100000;
inline constexpr std::size_t kYappNameAttempts = 1000;

// Texts, used as they stand.
inline constexpr std::string_view kYappEventApproval = "Incoming YAPP: operator approval required";
inline constexpr std::string_view kYappEventReceived = "YAPP received: ";
inline constexpr std::string_view kYappEventSent = "YAPP sent: ";
inline constexpr std::string_view kYappEventStopped = "YAPP stopped: ";
inline constexpr std::string_view kYappEventError = "YAPP: ";
inline constexpr std::string_view kYappEventTimeout = "YAPP timeout";
inline constexpr std::string_view kYappReasonDisabled = "YAPP disabled";
inline constexpr std::string_view kYappReasonTransferError = "Transfer error";
inline constexpr std::string_view kYappReasonTimeout = "Timeout";
inline constexpr std::string_view kYappReasonReadError = "Read error";
inline constexpr std::string_view kYappReasonRejected = "Rejected by operator";
inline constexpr std::string_view kYappReasonCancelled = "Cancelled by operator";
inline constexpr std::string_view kYappErrUnexpectedPacket = "Unexpected YAPP packet";
inline constexpr std::string_view kYappErrDataExceeds = "Data exceeds declared size";
inline constexpr std::string_view kYappErrSizeMismatch = "File size mismatch";
inline constexpr std::string_view kYappErrTooLarge = "File exceeds 1 GiB";
inline constexpr std::string_view kYappErrTooManyNames = "Too many files with this name";
inline constexpr std::string_view kYappErrNoReserve = "Cannot reserve transfer file";
inline constexpr std::string_view kYappErrLimitReached = "YAPP file limit reached (";
inline constexpr std::string_view kYappErrNoRemovable = "YAPP file limit reached; no removable file";
inline constexpr std::string_view kYappErrInfoTooSmall = "Negotiated AX.25 information size is too small for YAPP";
inline constexpr std::string_view kYappErrUploadEnd = "Unexpected end of upload";
inline constexpr std::string_view kYappErrActive = "A transfer is already active";
inline constexpr std::string_view kYappErrConnectFirst = "Connect a session first";
inline constexpr std::string_view kYappErrUploadLimit = "Web upload limit is 16 MiB";
inline constexpr std::string_view kYappErrNoIncoming = "No incoming transfer";
inline constexpr std::string_view kYappErrNotWaiting = "Transfer is not waiting for confirmation";
inline constexpr std::string_view kYappErrNoActive = "No active transfer";
inline constexpr std::string_view kYappErrDeleteActive = "Cannot delete a file during an active transfer";
inline constexpr std::string_view kYappErrFileNotFound = "File not found";

enum class YappTransferState : std::uint8_t {
    AwaitOperator = 0,          // receive: SendInit arrived, operator not asked yet
    ReadySent = 1,              // receive: ReceiveReady sent, waiting for the header
    ReceivingData = 2,          // receive: ReceiveFile sent, data arrives
    FileReceived = 3,           // receive: file stored, AckEndOfFile sent, waiting for EndOfTransmission
    SendInitSent = 4,           // send: waiting for ReceiveReady
    HeaderSent = 5,             // send: waiting for ReceiveFile
    SendingData = 6,            // send: data goes out from the timer step
    EndOfFileSent = 7,          // send: waiting for AckEndOfFile
    EndOfTransmissionSent = 8,  // send: waiting for AckEndOfTransmission
};

struct YappTransfer {
    YappTransferState state = YappTransferState::AwaitOperator;
    bool sending = false;
    std::string name;        // empty on the receive side until the header
    std::uint64_t size = 0;  // declared (receive) or uploaded (send) size
    std::uint64_t done = 0;  // bytes written or sent so far
    std::optional<YappFile> file;            // partial file being written or read
    std::optional<YappPartialName> partial;  // removed when the transfer is dropped
    std::optional<std::string> final_path;   // receive side: where the file is meant to go
    std::uint64_t last_activity_ms = 0;
    YappDecoder decoder;
};

// After the station's own Cancel or refusal: the peer's packets still on
// their way are taken and dropped. The wait ends at the peer's AckCancel (a
// Cancel of its own is answered first), at a SendInit (a new offer, which
// the ordinary receive path then handles), at bytes that begin no YAPP
// packet, and when no whole packet has come for kYappCancelQuietMs. A
// packet still incomplete then is dropped; what follows the end is text
// again.
struct YappCancelWait {
    std::vector<std::uint8_t> partial;  // the start of a packet whose rest has not come
    std::uint64_t last_packet_ms = 0;   // when the wait began or its last whole packet came
};

struct YappTransferManager {
    std::array<std::optional<YappTransfer>, kYappSlots> transfers;
    std::array<std::optional<YappCancelWait>, kYappSlots> cancel_waits;
    // The slot's session has carried YAPP (an offer, a transfer, a refusal);
    // its control packets that come after the transfer are never text.
    std::array<bool, kYappSlots> yapp_used{};
    // Bytes held back while no transfer runs (at most one trailing 05).
    std::array<std::vector<std::uint8_t>, kYappSlots> scan_buffers;
    std::string folder;  // the YAPP download folder
    std::uint64_t max_files = 1000;
    bool auto_cleanup = false;
    // Files received since the station last looked; the poll empties it.
    std::uint64_t received_files = 0;
    // (slot, text) lines for the session histories; the poll empties it.
    std::vector<std::pair<std::size_t, std::string>> history_lines;
};

// What the manager needs of the sessions it runs on.
class YappSessionPort {
public:
    virtual ~YappSessionPort() = default;
    virtual bool has_session(std::size_t slot) const = 0;
    virtual bool is_connected(std::size_t slot) const = 0;
    // Octets accepted and not yet acknowledged.
    virtual std::uint64_t queued_bytes(std::size_t slot) const = 0;
    // How many more frames the session would send at once (0 while it holds
    // data not yet sent or cannot send now).
    virtual std::uint64_t window_room(std::size_t slot) const = 0;
    // The negotiated maximum information field length N1.
    virtual std::optional<std::uint64_t> max_information(std::size_t slot) const = 0;
    virtual std::expected<LinkEvents, std::string> send(std::size_t slot, std::span<const std::uint8_t> bytes,
                                                        std::uint64_t now_ms) = 0;
    // Drops what was sent on the slot and has not gone out in any frame yet,
    // so that a Cancel or its acknowledgement is the next thing to go.
    virtual void withdraw_unsent(std::size_t slot) = 0;
};

// The station's session table as a port (sends go through link_send_data).
class SessionTablePort final : public YappSessionPort {
public:
    explicit SessionTablePort(SessionTable& table) : table_(table) {}
    bool has_session(std::size_t slot) const override;
    bool is_connected(std::size_t slot) const override;
    std::uint64_t queued_bytes(std::size_t slot) const override;
    std::uint64_t window_room(std::size_t slot) const override;
    std::optional<std::uint64_t> max_information(std::size_t slot) const override;
    std::expected<LinkEvents, std::string> send(std::size_t slot, std::span<const std::uint8_t> bytes,
                                                std::uint64_t now_ms) override;
    void withdraw_unsent(std::size_t slot) override;

private:
    SessionTable& table_;
};

// One received file as the API lists it.
struct YappReceivedFile {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // Unix seconds
    friend bool operator==(const YappReceivedFile&, const YappReceivedFile&) = default;
};

// Creates the folder (a failure is ignored here), removes leftover partial
// files from it and returns an idle manager. `max_files` is held to 1..100000.
YappTransferManager yapp_manager_create(std::string folder, std::uint64_t max_files, bool auto_cleanup);

// Whether the block is YAPP traffic to keep away from the automation: the
// slot has a transfer or held-back bytes, its wait after a Cancel would take
// the block, the block begins with a control packet left over from the
// slot's YAPP traffic, or it ends in 05 or holds 05 01.
bool yapp_should_take_data(const YappTransferManager& manager, std::size_t slot,
                           std::span<const std::uint8_t> data);

// Whether the slot has a transfer.
bool yapp_has_transfer(const YappTransferManager& manager, std::size_t slot);

struct YappPacketsResult {
    std::vector<std::uint8_t> terminal_bytes;  // what is not YAPP traffic
    LinkEvents events;                          // of the manager's sends
};

// One received data block of a terminal session. `enabled` and
// `auto_receive` are the current settings.
YappPacketsResult yapp_on_packets(YappTransferManager& manager, std::size_t slot,
                                  std::span<const std::uint8_t> data, bool enabled, bool auto_receive,
                                  YappSessionPort& sessions, std::uint64_t now_ms);
YappPacketsResult yapp_on_packets(YappTransferManager& manager, std::size_t slot,
                                  std::span<const std::uint8_t> data, bool enabled, bool auto_receive,
                                  SessionTable& table, std::uint64_t now_ms);

// Steps every transfer: drops those whose session is gone, times out the
// idle ones, sends the next data packet of each upload.
LinkEvents yapp_tick(YappTransferManager& manager, YappSessionPort& sessions, std::uint64_t now_ms);
LinkEvents yapp_tick(YappTransferManager& manager, SessionTable& table, std::uint64_t now_ms);

// Starts sending `bytes` as the file `name` on the slot's connected session.
std::expected<LinkEvents, std::string> yapp_web_upload(YappTransferManager& manager, std::size_t slot,
                                                       std::string_view name, std::span<const std::uint8_t> bytes,
                                                       YappSessionPort& sessions, std::uint64_t now_ms);
std::expected<LinkEvents, std::string> yapp_web_upload(YappTransferManager& manager, std::size_t slot,
                                                       std::string_view name, std::span<const std::uint8_t> bytes,
                                                       SessionTable& table, std::uint64_t now_ms);

// The operator's answer to an offered file: accept sends ReceiveReady,
// reject a Nak (and waits for the peer's answer as after a Cancel). A failed
// send leaves the transfer as it was.
std::expected<LinkEvents, std::string> yapp_confirm_incoming(YappTransferManager& manager, std::size_t slot,
                                                             bool accept, YappSessionPort& sessions,
                                                             std::uint64_t now_ms);
std::expected<LinkEvents, std::string> yapp_confirm_incoming(YappTransferManager& manager, std::size_t slot,
                                                             bool accept, SessionTable& table,
                                                             std::uint64_t now_ms);

// Withdraws the transfer's data not yet sent, sends a Cancel and ends the
// slot's transfer whether or not the send worked; the send's error is the
// result.
std::expected<LinkEvents, std::string> yapp_cancel(YappTransferManager& manager, std::size_t slot,
                                                   YappSessionPort& sessions, std::uint64_t now_ms);
std::expected<LinkEvents, std::string> yapp_cancel(YappTransferManager& manager, std::size_t slot,
                                                   SessionTable& table, std::uint64_t now_ms);

// Drops the slot's transfer (closing its file, removing its partial file),
// its wait for a Cancel's answer, its scan buffer and the mark that its
// session carried YAPP; for a session that ended.
void yapp_clear_slot(YappTransferManager& manager, std::size_t slot);

// {"name","sending","done","size","confirm"} of the slot's transfer, or
// null without one.
std::string transfer_json(const YappTransferManager& manager, std::size_t slot);

// Regular files of the download folder whose names pass the file name rule
// and do not begin with "." (partial files never show), modified not
// before 1970, sorted by name in ASCII lower case.
std::vector<YappReceivedFile> list_received_files(const YappTransferManager& manager);
std::uint64_t received_files_used_bytes(std::span<const YappReceivedFile> files);
// [{"name","size","modified"},...] in the given order.
std::string received_files_json(std::span<const YappReceivedFile> files);
// Removes one received file; refused while a transfer uses the name.
std::expected<void, std::string> delete_received_file(YappTransferManager& manager, std::string_view name);

}  // namespace xrn
