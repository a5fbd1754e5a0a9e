// The YAPP transfer manager (see yapp_transfers.h).
//
// A call takes the slot's transfer out of its slot, works on it and puts it
// back only while it still runs; a transfer that ends in any way is simply
// destroyed, which closes its file and removes its partial file (the
// YappPartialName handle does that), so no path can leave a half file
// behind. A received file survives only through the hard link made once it
// is complete and its size checked, just before it is acknowledged.
//
// The packet handlers follow the protocol table one packet kind at a time;
// each returns whether the transfer has ended or the error that ends it.
#include "xrn-runtime/services/yapp_transfers.h"

#include <algorithm>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/json_writer.h"

namespace xrn {

namespace {

constexpr std::uint8_t kEnq = 0x05;
constexpr std::string_view kPartialPrefix = ".station-";
constexpr std::string_view kPartialSuffix = ".part";

// Adds a slash only where one is missing: "dl" and "dl/" both give "dl/a.bin". An empty folder
// gives the bare name, relative to the working directory.
std::string join_path(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// One call's work on one slot: where its sends go and what they produced.
struct Step {
    YappTransferManager& manager;
    std::size_t slot;
    YappSessionPort& sessions;
    std::uint64_t now_ms;
    // Collects the events of every send made in this call; the public functions hand them to their
    // caller at the end.
    LinkEvents events;
};

// Adds a line for the slot to the manager's history_lines, the trace that remains of a transfer
// once it has been destroyed.
void record(Step& step, std::string text) { step.manager.history_lines.emplace_back(step.slot, std::move(text)); }

// The one place where this code sends on a session. The events of a successful send are appended
// to the step, so several sends in one call keep their order.
std::expected<void, std::string> send(Step& step, std::span<const std::uint8_t> bytes) {
    auto sent = step.sessions.send(step.slot, bytes, step.now_ms);
    if (!sent) return std::unexpected(std::move(sent.error()));
    for (auto& event : *sent) step.events.push_back(std::move(event));
    return {};
}

// A send whose failure changes nothing more (the transfer ends anyway).
void send_quietly(Step& step, std::span<const std::uint8_t> bytes) { (void)send(step, bytes); }

std::expected<void, std::string> send_ack(Step& step, std::uint8_t code) { return send(step, yapp_encode_ack(code)); }

// After the station's own Cancel or refusal the peer's packets already on
// their way are taken by the wait instead of reaching the terminal.
void start_wait(Step& step, YappDecoder decoder = {}) {
    // Replaces any wait the slot already had and starts the quiet time now. Bytes left in the
    // transfer's decoder move along: if the first half of a data packet has arrived, its second
    // half must still be recognised as packet data and not shown as text.
    step.manager.cancel_waits[step.slot] = YappCancelWait{std::move(decoder.buffer), step.now_ms};
}

// The station's own Cancel: what the transfer still had queued is withdrawn
// so that the Cancel goes out next.
void send_cancel(Step& step, std::string_view reason, YappDecoder decoder = {}) {
    // Must come before the send, or the Cancel would queue behind data blocks that no longer
    // matter.
    step.sessions.withdraw_unsent(step.slot);
    // If the Cancel could not be sent, no answer to it will come, so no wait is started and later
    // bytes take the ordinary path.
    if (!send(step, yapp_encode_cancel(reason))) return;
    start_wait(step, std::move(decoder));
}

// A protocol fault or storage error on an active transfer: reported, the
// peer told, the transfer (already out of its slot) dropped by the caller.
void transfer_error(Step& step, std::string_view error, YappDecoder decoder = {}) {
    // The history gets the exact error, while the peer gets only the general reason.
    record(step, std::string(kYappEventError) + std::string(error));
    send_cancel(step, kYappReasonTransferError, std::move(decoder));
}

// The offered name without any folder part ("files/up.bin", "C:\\up.bin"):
// only its last component is ever used.
std::string_view last_name_component(std::string_view name) {
    // Cuts at the last slash or backslash, whichever comes later. A name that ends in one, such as
    // "dir/", leaves an empty component, which the file name rule then refuses.
    const auto cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// The file name rule for a name offered by the peer.
std::expected<std::string, std::string> offered_name(std::string_view name) {
    auto valid = yapp_is_valid_filename(last_name_component(name));
    if (!valid) return valid;
    // A name starting with "." would be stored but never listed, so it
    // would escape the file limit and the operator's view.
    if (valid->front() == '.') return std::unexpected(std::string(kYappErrFileName));
    return valid;
}

// A partial file open for writing, together with the handle that removes its name. Dropping the
// pair closes the file and deletes it, so error paths need no cleanup of their own.
struct Reserved {
    YappFile file;
    YappPartialName partial;
};

// For process 812, slot 2 and the first attempt this gives ".station-812-2-0.part". The prefix and
// suffix must stay as yapp_manager_create looks for them, or leftovers would no longer be cleared
// at start. The leading dot keeps partial files out of list_received_files.
std::string partial_file_name(std::size_t slot, std::size_t attempt) {
    return std::string(kPartialPrefix) + std::to_string(yapp_process_id()) + "-" + std::to_string(slot) + "-" +
           std::to_string(attempt) + std::string(kPartialSuffix);
}

std::expected<Reserved, std::string> reserve_partial(const std::string& folder, std::size_t slot) {
    // Only an existing entry leads to the next attempt number. Another error, such as a full disk
    // or missing rights, would meet the next name as well and is returned at once.
    for (std::size_t attempt = 0; attempt < kYappNameAttempts; ++attempt) {
        const std::string path = join_path(folder, partial_file_name(slot, attempt));
        auto created = yapp_create_new(path);
        if (created) {
            const YappFileId id = created->id();
            return Reserved{std::move(*created), YappPartialName(path, id)};
        }
        if (!created.error().exists) return std::unexpected(std::move(created.error().text));
    }
    return std::unexpected(std::string(kYappErrNoReserve));
}

// Names that files of running transfers use, which auto cleanup must keep.
std::vector<std::string> protected_names(const YappTransferManager& manager, std::string_view incoming) {
    // The transfer that is asking for room has been taken out of its slot by on_transfer_data, so
    // the loop does not see it; its name gets into the list through `incoming`.
    std::vector<std::string> names{std::string(incoming)};
    for (const auto& transfer : manager.transfers) {
        if (!transfer) continue;
        if (!transfer->name.empty()) names.push_back(transfer->name);
        if (transfer->final_path) names.push_back(base_name(*transfer->final_path));
        if (transfer->partial) names.push_back(base_name(transfer->partial->path()));
    }
    return names;
}

// Makes sure that fewer than max_files files are listed before a new one is accepted. With a limit
// of 3 and 3 files present, one must go, which leaves 2 and room for the new one. Without auto
// cleanup the header is refused instead.
std::expected<void, std::string> make_room(const YappTransferManager& manager, std::string_view incoming) {
    std::vector<YappReceivedFile> files = list_received_files(manager);
    if (files.size() < manager.max_files) return {};
    if (!manager.auto_cleanup) {
        return std::unexpected(std::string(kYappErrLimitReached) + std::to_string(manager.max_files) + ")");
    }
    // Oldest first. The list arrives sorted by name, and the stable sort keeps that order among
    // files with the same time.
    std::stable_sort(files.begin(), files.end(),
                     [](const YappReceivedFile& a, const YappReceivedFile& b) { return a.modified < b.modified; });
    // Keeping the incoming name means that an older file of the same name is not deleted to make
    // room; the new file gets a numbered name next to it.
    const std::vector<std::string> keep = protected_names(manager, incoming);
    while (files.size() >= manager.max_files) {
        const auto victim = std::find_if(files.begin(), files.end(), [&](const YappReceivedFile& file) {
            return std::find(keep.begin(), keep.end(), file.name) == keep.end();
        });
        // Every remaining file is in use or protected. Files removed in earlier rounds stay
        // removed even when the function fails here or below.
        if (victim == files.end()) return std::unexpected(std::string(kYappErrNoRemovable));
        auto removed = yapp_remove_entry(join_path(manager.folder, victim->name));
        if (!removed) return std::unexpected(std::move(removed.error().text));
        files.erase(victim);
    }
    return {};
}

// ---- receive side ------------------------------------------------------------

std::expected<void, std::string> accept_header(Step& step, YappTransfer& transfer, const std::string& name,
                                               std::uint64_t size) {
    // The size and the room are checked before anything is created, so a refused header leaves no
    // partial file. The transfer's fields change only once the partial file is reserved. A folder
    // that does not exist yet lists as empty, so make_room may run before it is made.
    YappTransferManager& manager = step.manager;
    if (size > kYappMaxReceiveSize) return std::unexpected(std::string(kYappErrTooLarge));
    if (auto room = make_room(manager, name); !room) return room;
    if (auto made = yapp_make_folder(manager.folder); !made) return made;
    auto reserved = reserve_partial(manager.folder, step.slot);
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    transfer.name = name;
    transfer.size = size;
    transfer.done = 0;
    transfer.file = std::move(reserved->file);
    transfer.partial = std::move(reserved->partial);
    // Provisional: give_final_name replaces it when the name turns out to be taken. Until then it
    // lets cleanup and deletion see which name this transfer is heading for.
    transfer.final_path = join_path(manager.folder, name);
    return {};
}

std::expected<void, std::string> store_data(YappTransfer& transfer, const std::vector<std::uint8_t>& bytes) {
    // Tested before writing, so the file never grows past the announced size. With a size of 300
    // and 256 bytes stored, another block of 256 would give 512 and ends the transfer, while one
    // of 44 completes the file.
    if (transfer.done + bytes.size() > transfer.size) return std::unexpected(std::string(kYappErrDataExceeds));
    if (!transfer.file) return std::unexpected(std::string(kYappErrUnexpectedPacket));
    if (auto written = transfer.file->write_all(bytes); !written) return written;
    transfer.done += bytes.size();
    return {};
}

std::expected<void, std::string> finish_file(YappTransfer& transfer) {
    // Too little data is caught here, too much already in store_data. A file announced with size 0
    // passes without a single data packet.
    if (transfer.done != transfer.size) return std::unexpected(std::string(kYappErrSizeMismatch));
    if (!transfer.file) return std::unexpected(std::string(kYappErrUnexpectedPacket));
    // Flushes the content before give_final_name links it, so that the final name does not reach
    // the disk ahead of the data.
    if (auto synced = transfer.file->sync(); !synced) return synced;
    transfer.file.reset();
    return {};
}

// Links the finished partial file under the name, or "1-name", "2-name"...;
// an existing file is never replaced. Gives the name used.
std::expected<std::string, std::string> give_final_name(const YappTransferManager& manager,
                                                        YappTransfer& transfer) {
    if (!transfer.partial) return std::unexpected(std::string(kYappErrUnexpectedPacket));
    // For "log.txt" the names tried are "log.txt", "1-log.txt", "2-log.txt" and so on. Linking
    // directly, without asking first whether the name is free, leaves no gap in which another file
    // could take it. Errors other than an existing entry end the search.
    for (std::size_t j = 0; j < kYappNameAttempts; ++j) {
        const std::string candidate = j == 0 ? transfer.name : std::to_string(j) + "-" + transfer.name;
        const std::string path = join_path(manager.folder, candidate);
        auto linked = yapp_link_new_name(transfer.partial->path(), path);
        if (linked) {
            // From here the file has two names. The partial one goes when the transfer is
            // destroyed, and the content lives on under this one.
            transfer.final_path = path;
            return candidate;
        }
        if (!linked.error().exists) return std::unexpected(std::move(linked.error().text));
    }
    return std::unexpected(std::string(kYappErrTooManyNames));
}

// ---- one packet ----------------------------------------------------------------

enum class Outcome { runs, ended };

std::expected<Outcome, std::string> unexpected_packet() {
    return std::unexpected(std::string(kYappErrUnexpectedPacket));
}

// Turns the result of a last step into the handler's result: a failure becomes the error that ends
// the transfer, a success gives the stated outcome.
std::expected<Outcome, std::string> answered(std::expected<void, std::string> sent, Outcome outcome) {
    if (!sent) return std::unexpected(std::move(sent.error()));
    return outcome;
}

// Checks each packet against the current state and answers it. Receiving goes from AwaitOperator
// or ReadySent through ReceivingData to FileReceived; sending goes from SendInitSent through
// HeaderSent, SendingData and EndOfFileSent to EndOfTransmissionSent. A returned error makes
// on_transfer_data report it and cancel, so a case that has already dealt with its failure returns
// `ended` instead.
std::expected<Outcome, std::string> on_packet(Step& step, YappTransfer& transfer, const YappPacket& packet) {
    using S = YappTransferState;
    const S state = transfer.state;
    switch (packet.kind) {
        case YappPacketKind::SendInit:
            // A peer that repeats its SendInit while the operator decides is not at fault, and it
            // gets no answer yet. Once the station has agreed, a repeat means that the first
            // answer may have been missed, so it is sent again.
            if (state == S::AwaitOperator) return Outcome::runs;
            if (state == S::ReadySent) return answered(send_ack(step, kYappAckReceiveReady), Outcome::runs);
            return unexpected_packet();
        case YappPacketKind::Header: {
            if (state != S::ReadySent) return unexpected_packet();
            auto name = offered_name(packet.name);
            if (!name) {
                // The refusal itself is the reason the peer's operator sees.
                record(step, std::string(kYappEventError) + name.error());
                send_cancel(step, name.error(), std::move(transfer.decoder));
                // The Cancel with its own reason has gone out already; returning an error here
                // would record and cancel a second time.
                return Outcome::ended;
            }
            if (auto accepted = accept_header(step, transfer, *name, packet.size); !accepted) {
                return std::unexpected(std::move(accepted.error()));
            }
            // Set only after accept_header has succeeded, so ReceivingData implies an open partial
            // file.
            transfer.state = S::ReceivingData;
            return answered(send_ack(step, kYappAckReceiveFile), Outcome::runs);
        }
        case YappPacketKind::Data:
            if (state != S::ReceivingData) return unexpected_packet();
            return answered(store_data(transfer, packet.bytes), Outcome::runs);
        case YappPacketKind::EndOfFile: {
            if (state != S::ReceivingData) return unexpected_packet();
            if (auto finished = finish_file(transfer); !finished) return std::unexpected(std::move(finished.error()));
            // The acknowledgement tells the sender the file is stored, so it
            // gets its name now: a link lost before the sender's end of
            // transmission must not throw away a complete, checked file.
            auto final_name = give_final_name(step.manager, transfer);
            if (!final_name) return std::unexpected(std::move(final_name.error()));
            step.manager.received_files += 1;
            record(step, std::string(kYappEventReceived) + *final_name);
            transfer.state = S::FileReceived;
            return answered(send_ack(step, kYappAckEndOfFile), Outcome::runs);
        }
        case YappPacketKind::EndOfTransmission:
            if (state != S::FileReceived) return unexpected_packet();
            // The file already has its final name, so ending here only drops the partial name.
            return answered(send_ack(step, kYappAckEndOfTransmission), Outcome::ended);
        case YappPacketKind::ReceiveReady: {
            if (state != S::SendInitSent) return unexpected_packet();
            // Announces the size of the spooled upload; send_next later counts its data against
            // the same number.
            auto header = yapp_encode_header(transfer.name, transfer.size);
            if (!header) return std::unexpected(std::move(header.error()));
            transfer.state = S::HeaderSent;
            return answered(send(step, *header), Outcome::runs);
        }
        case YappPacketKind::ReceiveFile:
            if (state != S::HeaderSent) return unexpected_packet();
            // Nothing is sent here. tick_slot sees SendingData and sends the blocks, one for each
            // tick.
            transfer.state = S::SendingData;
            return Outcome::runs;
        case YappPacketKind::AckEndOfFile:
            if (state != S::EndOfFileSent) return unexpected_packet();
            transfer.state = S::EndOfTransmissionSent;
            return answered(send(step, yapp_encode_end_of_transmission()), Outcome::runs);
        case YappPacketKind::AckEndOfTransmission:
            if (state != S::EndOfTransmissionSent) return unexpected_packet();
            // Recorded only now, when the peer has confirmed both the end of the file and the end
            // of the transmission.
            record(step, std::string(kYappEventSent) + transfer.name);
            return Outcome::ended;
        case YappPacketKind::AckCancel:
            // Accepted in every state and not answered.
            return Outcome::ended;
        case YappPacketKind::Nak:
        case YappPacketKind::Cancel: {
            const std::string_view reason(reinterpret_cast<const char*>(packet.bytes.data()), packet.bytes.size());
            // The reason comes from the peer as raw bytes and need not be valid UTF-8, so it is
            // converted before it enters the history.
            record(step, std::string(kYappEventStopped) + utf8_lossy(reason));
            // Data blocks still queued would only delay the acknowledgement.
            step.sessions.withdraw_unsent(step.slot);
            return answered(send_ack(step, kYappAckCancel), Outcome::ended);
        }
    }
    return unexpected_packet();
}

// Received bytes of the slot's running transfer.
void on_transfer_data(Step& step, std::span<const std::uint8_t> bytes) {
    // The slot must hold a transfer; both callers see to that. The transfer is a local object from
    // here on, so each early return destroys it together with its file and partial name, and only
    // the last line puts it back.
    std::optional<YappTransfer> transfer = std::move(step.manager.transfers[step.slot]);
    // A moved-from optional still counts as holding a value, so without the reset the slot would
    // look busy.
    step.manager.transfers[step.slot].reset();
    transfer->last_activity_ms = step.now_ms;
    auto packets = yapp_decode_packet(transfer->decoder, bytes);
    if (!packets) {
        // The decoder is not handed on here: what it holds could not be read as packets, so the
        // wait starts with nothing.
        transfer_error(step, packets.error());
        return;
    }
    for (const auto& packet : *packets) {
        // Packets are handled in the order received. Those that follow one that ends the transfer
        // are dropped, even when they came in the same block.
        auto outcome = on_packet(step, *transfer, packet);
        if (!outcome) {
            transfer_error(step, outcome.error(), std::move(transfer->decoder));
            return;
        }
        if (*outcome == Outcome::ended) return;
    }
    step.manager.transfers[step.slot] = std::move(transfer);
}

bool quiet_time_over(const YappCancelWait& wait, std::uint64_t now_ms) {
    // The first comparison protects the unsigned subtraction: a clock value at or before the last
    // packet would otherwise wrap to a huge distance and end the wait at once.
    return now_ms > wait.last_packet_ms && now_ms - wait.last_packet_ms > kYappCancelQuietMs;
}

// The whole packet at the front of `bytes`: its length and the packet, or
// nothing when `bytes` does not begin with one.
struct FrontPacket {
    std::size_t length = 0;
    YappPacket packet;
};

std::optional<FrontPacket> front_packet(std::span<const std::uint8_t> bytes) {
    const auto length = yapp_packet_length(bytes);
    // Length 0 means that the length byte is still to come, and a length beyond the span that the
    // body is. Neither is a whole packet.
    if (!length || *length == 0 || *length > bytes.size()) return std::nullopt;
    YappDecoder decoder;
    // The throwaway decoder gets exactly one packet's bytes, so a success gives one packet and
    // leaves nothing behind.
    auto packets = yapp_decode_packet(decoder, bytes.first(*length));
    if (!packets || packets->size() != 1) return std::nullopt;
    return FrontPacket{*length, std::move(packets->front())};
}

// SendInit, Header and Data open or fill a transfer; the other kinds only answer, stop or end one.
// leading_control_packets relies on this split to drop late answers without swallowing a new
// offer.
bool is_control_packet(YappPacketKind kind) {
    switch (kind) {
        case YappPacketKind::SendInit:
        case YappPacketKind::Header:
        case YappPacketKind::Data:
            return false;
        default:
            return true;
    }
}

// How many bytes at the front of `bytes` are whole control packets.
std::size_t leading_control_packets(std::span<const std::uint8_t> bytes) {
    // For 06 05 06 05 68 the result is 4: two AckCancel packets are counted, and the 68 begins no
    // packet. An incomplete packet at the end is not counted.
    std::size_t at = 0;
    while (auto front = front_packet(bytes.subspan(at))) {
        if (!is_control_packet(front->packet.kind)) break;
        at += front->length;
    }
    return at;
}

// Whether the block would be taken by the slot's wait: the wait holds the
// start of a packet, or the block begins like one.
bool wait_takes(const YappCancelWait& wait, std::span<const std::uint8_t> data) {
    // While a packet is only half there, whatever comes next belongs to it, even if it looks like
    // text. Otherwise the first byte decides.
    return !wait.partial.empty() || (!data.empty() && yapp_packet_length(data).has_value());
}

// Received bytes during the wait after the station's own Cancel or refusal.
// Gives the bytes that follow the end of the wait, for the ordinary receive
// path, or nothing when the wait took them all.
std::optional<std::vector<std::uint8_t>> on_cancel_wait_data(Step& step, std::span<const std::uint8_t> data) {
    std::optional<YappCancelWait>& wait = step.manager.cancel_waits[step.slot];
    // Checked here as well as in the tick, so bytes that arrive after the quiet time but before
    // the next tick already count as ordinary input. An incomplete packet held by the wait is
    // dropped with it.
    if (quiet_time_over(*wait, step.now_ms)) {
        wait.reset();
        return std::vector<std::uint8_t>(data.begin(), data.end());
    }
    // The bytes held over go in front of the new ones, and `buffer` is a local copy, so rest_from
    // can end the wait and still read from it.
    std::vector<std::uint8_t> buffer = std::move(wait->partial);
    wait->partial.clear();
    buffer.insert(buffer.end(), data.begin(), data.end());
    const auto rest_from = [&](std::size_t at) {
        wait.reset();
        return std::vector<std::uint8_t>(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.end());
    };
    std::size_t at = 0;
    // Walks over whole packets and discards them. For 02 01 41 06 05 68 the data packet takes
    // three bytes, the AckCancel ends the wait at offset 5, and the single byte 68 goes back to
    // the ordinary path.
    while (at < buffer.size()) {
        const std::span<const std::uint8_t> rest(buffer.data() + at, buffer.size() - at);
        const auto length = yapp_packet_length(rest);
        // Text, or a new offer: the ordinary path takes it from here.
        if (!length || rest[0] == kEnq) return rest_from(at);
        // Held for the next block. This does not renew the quiet time; only a whole packet does,
        // so a fragment that is never completed cannot keep the wait alive.
        if (*length == 0 || *length > rest.size()) {
            wait->partial.assign(rest.begin(), rest.end());
            return std::nullopt;
        }
        auto front = front_packet(rest);
        if (!front) return rest_from(at);  // a malformed packet is no YAPP traffic
        at += front->length;
        wait->last_packet_ms = step.now_ms;
        // The answer the wait was for. What follows it in the same block is ordinary session data
        // again.
        if (front->packet.kind == YappPacketKind::AckCancel) return rest_from(at);
        if (front->packet.kind == YappPacketKind::Cancel || front->packet.kind == YappPacketKind::Nak) {
            // Both sides cancelled at once: the peer waits for our answer too.
            send_quietly(step, yapp_encode_ack(kYappAckCancel));
            return rest_from(at);
        }
    }
    return std::nullopt;
}

// No transfer runs: look for a SendInit in the held-back bytes and the block.
void scan_for_send_init(Step& step, std::span<const std::uint8_t> data, bool enabled, bool auto_receive,
                        std::vector<std::uint8_t>& terminal) {
    YappTransferManager& manager = step.manager;
    // A byte held back by the previous call goes in front, so an ENQ and a 01 that arrived in
    // separate blocks are found as a pair.
    std::vector<std::uint8_t> buffer = std::move(manager.scan_buffers[step.slot]);
    manager.scan_buffers[step.slot].clear();
    buffer.insert(buffer.end(), data.begin(), data.end());
    // Only a session that has already carried YAPP gets this treatment; on others the same bytes
    // go through to the terminal.
    if (manager.yapp_used[step.slot]) {
        // A late answer or end packet of a transfer that is over.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(leading_control_packets(buffer)));
    }

    // The buffer's size serves as the mark for "not found": a match is at most at size - 2, so the
    // two cannot be confused.
    std::size_t at = buffer.size();
    for (std::size_t i = 0; i + 1 < buffer.size(); ++i) {
        if (buffer[i] == kEnq && buffer[i + 1] == 0x01) {
            at = i;
            break;
        }
    }
    if (at == buffer.size()) {
        // The final ENQ may be the first half of a SendInit. It is held back until the next block:
        // if that starts with 01 the offer is complete, otherwise the ENQ reaches the terminal in
        // front of the new bytes.
        if (!buffer.empty() && buffer.back() == kEnq) {
            buffer.pop_back();
            manager.scan_buffers[step.slot].push_back(kEnq);
        }
        terminal = std::move(buffer);
        return;
    }
    // Text before the offer still belongs to the terminal. The two bytes of the SendInit go to
    // neither side, and what follows them is handed to the new transfer below.
    terminal.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
    const std::vector<std::uint8_t> kept(buffer.begin() + static_cast<std::ptrdiff_t>(at) + 2, buffer.end());
    manager.yapp_used[step.slot] = true;
    if (!enabled) {
        // The refusal is followed by a wait, like a Cancel. Bytes that came behind the offer in
        // this block are dropped.
        if (send(step, yapp_encode_nak(kYappReasonDisabled))) start_wait(step);
        return;
    }
    YappTransfer transfer;
    transfer.sending = false;
    transfer.last_activity_ms = step.now_ms;
    if (auto_receive) {
        transfer.state = YappTransferState::ReadySent;
        // Sent while the transfer is still a local object: if it fails, the slot stays empty and
        // only the error handling runs.
        if (auto sent = send_ack(step, kYappAckReceiveReady); !sent) {
            transfer_error(step, sent.error());
            return;
        }
    } else {
        transfer.state = YappTransferState::AwaitOperator;
        record(step, std::string(kYappEventApproval));
    }
    // The transfer must be in its slot before on_transfer_data, which takes it from there. With no
    // bytes left over that call decodes nothing and puts the transfer straight back.
    manager.transfers[step.slot] = std::move(transfer);
    on_transfer_data(step, kept);
}

// ---- sending from the timer step ---------------------------------------------------

std::expected<void, std::string> send_next(Step& step, YappTransfer& transfer) {
    // Also covers an empty upload: 0 >= 0 holds on the first call, so the end of file goes out
    // without a data packet.
    if (transfer.done >= transfer.size) {
        if (auto sent = send(step, yapp_encode_end_of_file()); !sent) return sent;
        transfer.state = YappTransferState::EndOfFileSent;
        transfer.last_activity_ms = step.now_ms;
        return {};
    }
    const auto n1 = step.sessions.max_information(step.slot);
    // A data packet needs two bytes for type and length, so a limit of 2 or less leaves no room
    // for content and makes the subtraction below useless.
    if (!n1 || *n1 <= 2) return std::unexpected(std::string(kYappErrInfoTooSmall));
    if (!transfer.file) return std::unexpected(std::string(kYappErrUploadEnd));
    // Never more than the header announced, even if the spool file grew.
    const std::uint64_t want = std::min<std::uint64_t>({*n1 - 2, kYappMaxData, transfer.size - transfer.done});
    std::uint8_t block[kYappMaxData];
    auto got = transfer.file->read(block, static_cast<std::size_t>(want));
    if (!got) return std::unexpected(std::move(got.error()));
    // The file ended before the announced size was reached. The receiver would wait for the
    // missing bytes, so this is an error and not an end of file.
    if (*got == 0) return std::unexpected(std::string(kYappErrUploadEnd));
    auto packet = yapp_encode_data(std::span<const std::uint8_t>(block, *got));
    if (!packet) return std::unexpected(std::move(packet.error()));
    if (auto sent = send(step, *packet); !sent) return sent;
    // Counts what was read, which may be less than asked for, and only after the packet was sent.
    transfer.done += *got;
    transfer.last_activity_ms = step.now_ms;
    return {};
}

// Handles one slot with a running transfer; yapp_tick checks that there is one. The order matters:
// a lost session comes first because nothing can be sent to it, then the timeout, which applies in
// every state, and only then the next data block.
void tick_slot(Step& step) {
    YappTransferManager& manager = step.manager;
    std::optional<YappTransfer>& held = manager.transfers[step.slot];
    if (!step.sessions.has_session(step.slot)) {
        // Without a session there is no peer to tell, so the transfer is dropped with neither a
        // Cancel nor a wait.
        held.reset();
        return;
    }
    if (step.now_ms > held->last_activity_ms && step.now_ms - held->last_activity_ms > kYappIdleTimeoutMs) {
        // Taken out before the reset destroys it, since the wait needs any half-received packet.
        YappDecoder decoder = std::move(held->decoder);
        held.reset();
        record(step, std::string(kYappEventTimeout));
        send_cancel(step, kYappReasonTimeout, std::move(decoder));
        return;
    }
    // In the other states the next move belongs to the peer or the operator, and received packets
    // or yapp_confirm_incoming carry it on.
    if (held->state != YappTransferState::SendingData) return;
    // Leaves reading from the spool file to a later tick while the session still has enough to
    // send, so a large upload is not copied into the queue at once.
    if (step.sessions.queued_bytes(step.slot) > kYappSendQueueLimit) return;
    // A block the window cannot carry at once would wait in the session's
    // queue, and the engine would send it when the peer's next frame opens
    // the window, even when that frame is the peer's Cancel.
    if (step.sessions.window_room(step.slot) == 0) return;
    if (auto sent = send_next(step, *held); !sent) {
        YappDecoder decoder = std::move(held->decoder);
        // Closes the spool file and removes it before the peer is told.
        held.reset();
        record(step, sent.error());
        send_cancel(step, kYappReasonReadError, std::move(decoder));
    }
}

// A wait for the answer to the station's Cancel ends with the session or
// after the quiet time, dropping a packet still incomplete.
void tick_cancel_wait(YappTransferManager& manager, std::size_t slot, const YappSessionPort& sessions,
                      std::uint64_t now_ms) {
    std::optional<YappCancelWait>& wait = manager.cancel_waits[slot];
    if (!wait) return;
    // Runs without new data, so the wait also ends on a session that has fallen silent.
    if (quiet_time_over(*wait, now_ms) || !sessions.has_session(slot)) wait.reset();
}

bool valid_slot(std::size_t slot) { return slot < kYappSlots; }

}  // namespace

// ---- the session table as a port ------------------------------------------------------

bool SessionTablePort::has_session(std::size_t slot) const {
    // The range test must come first, because the session table is indexed with the slot. The
    // other queries here build on this function.
    return slot < kSessionSlots && table_.slots[slot].has_value();
}

bool SessionTablePort::is_connected(std::size_t slot) const {
    return has_session(slot) && table_.slots[slot]->state == SessionState::Connected;
}

std::uint64_t SessionTablePort::queued_bytes(std::size_t slot) const {
    return has_session(slot) ? table_.slots[slot]->queued : 0;
}

std::uint64_t SessionTablePort::window_room(std::size_t slot) const { return link_window_room(table_, slot); }

std::optional<std::uint64_t> SessionTablePort::max_information(std::size_t slot) const {
    return link_max_information_size(table_, slot);
}

std::expected<LinkEvents, std::string> SessionTablePort::send(std::size_t slot, std::span<const std::uint8_t> bytes,
                                                              std::uint64_t now_ms) {
    return link_send_data(table_, slot, bytes, now_ms);
}

void SessionTablePort::withdraw_unsent(std::size_t slot) { link_withdraw_unsent(table_, slot); }

// ---- the manager ----------------------------------------------------------------------

YappTransferManager yapp_manager_create(std::string folder, std::uint64_t max_files, bool auto_cleanup) {
    (void)yapp_make_folder(folder);
    // Clears partial files that an earlier run could not remove, for example after a crash. They
    // are matched by prefix and suffix alone, since the process id in their names is that of the
    // earlier run.
    for (const auto& entry : yapp_read_folder(folder)) {
        if (entry.type == YappEntryType::folder || entry.type == YappEntryType::symlink) continue;
        if (!starts_with(entry.name, kPartialPrefix) || !ends_with(entry.name, kPartialSuffix)) continue;
        (void)yapp_remove_entry(join_path(folder, entry.name));
    }
    YappTransferManager manager;
    manager.folder = std::move(folder);
    // A limit of 0 becomes 1. make_room compares the number of files with this value, and with 0
    // even an empty folder would be full.
    manager.max_files = std::clamp<std::uint64_t>(max_files, 1, kYappMaxFilesLimit);
    manager.auto_cleanup = auto_cleanup;
    return manager;
}

// Tells in advance, without changing anything, whether yapp_on_packets would do something with the
// block other than pass it to the terminal. Its tests follow the paths of that function, so a
// change to what one of them recognises has to be made in both.
bool yapp_should_take_data(const YappTransferManager& manager, std::size_t slot,
                           std::span<const std::uint8_t> data) {
    if (!valid_slot(slot)) return false;
    if (manager.transfers[slot] || !manager.scan_buffers[slot].empty()) return true;
    if (manager.cancel_waits[slot] && wait_takes(*manager.cancel_waits[slot], data)) return true;
    if (manager.yapp_used[slot] && leading_control_packets(data) != 0) return true;
    // A final ENQ counts, because yapp_on_packets would hold it back as a possible half of a
    // SendInit.
    if (!data.empty() && data.back() == kEnq) return true;
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == kEnq && data[i + 1] == 0x01) return true;
    }
    return false;
}

bool yapp_has_transfer(const YappTransferManager& manager, std::size_t slot) {
    return valid_slot(slot) && manager.transfers[slot].has_value();
}

// Sends the block down one of three paths: to the running transfer, to the wait after a Cancel or
// refusal, or to the search for an offer. terminal_bytes holds what the caller should still show
// and stays empty while a transfer or wait takes everything.
YappPacketsResult yapp_on_packets(YappTransferManager& manager, std::size_t slot,
                                  std::span<const std::uint8_t> data, bool enabled, bool auto_receive,
                                  YappSessionPort& sessions, std::uint64_t now_ms) {
    YappPacketsResult result;
    if (!valid_slot(slot)) {
        // No YAPP state exists for such a slot, so the whole block is ordinary terminal data.
        result.terminal_bytes.assign(data.begin(), data.end());
        return result;
    }
    Step step{manager, slot, sessions, now_ms, {}};
    if (manager.transfers[slot]) {
        on_transfer_data(step, data);
    } else if (!manager.cancel_waits[slot]) {
        scan_for_send_init(step, data, enabled, auto_receive, result.terminal_bytes);
    } else if (auto after = on_cancel_wait_data(step, data)) {
        // What follows the end of the wait gets the full search, so a new offer directly behind
        // the peer's answer is not missed.
        scan_for_send_init(step, *after, enabled, auto_receive, result.terminal_bytes);
    }
    result.events = std::move(step.events);
    return result;
}

YappPacketsResult yapp_on_packets(YappTransferManager& manager, std::size_t slot,
                                  std::span<const std::uint8_t> data, bool enabled, bool auto_receive,
                                  SessionTable& table, std::uint64_t now_ms) {
    SessionTablePort port(table);
    return yapp_on_packets(manager, slot, data, enabled, auto_receive, port, now_ms);
}

LinkEvents yapp_tick(YappTransferManager& manager, YappSessionPort& sessions, std::uint64_t now_ms) {
    LinkEvents events;
    for (std::size_t slot = 0; slot < kYappSlots; ++slot) {
        // Comes before the check for a transfer, because a slot in its wait has normally no
        // transfer any more.
        tick_cancel_wait(manager, slot, sessions, now_ms);
        if (!manager.transfers[slot]) continue;
        Step step{manager, slot, sessions, now_ms, {}};
        tick_slot(step);
        for (auto& event : step.events) events.push_back(std::move(event));
    }
    return events;
}

LinkEvents yapp_tick(YappTransferManager& manager, SessionTable& table, std::uint64_t now_ms) {
    SessionTablePort port(table);
    return yapp_tick(manager, port, now_ms);
}

std::expected<LinkEvents, std::string> yapp_web_upload(YappTransferManager& manager, std::size_t slot,
                                                       std::string_view name, std::span<const std::uint8_t> bytes,
                                                       YappSessionPort& sessions, std::uint64_t now_ms) {
    // The checks run from cheap to costly, and nothing touches the disk before name, size and
    // session have passed.
    if (!valid_slot(slot)) return std::unexpected(std::string(kYappErrConnectFirst));
    if (manager.transfers[slot]) return std::unexpected(std::string(kYappErrActive));
    if (!sessions.has_session(slot) || !sessions.is_connected(slot)) {
        return std::unexpected(std::string(kYappErrConnectFirst));
    }
    auto valid = yapp_is_valid_filename(name);
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (bytes.size() > kYappMaxUploadSize) return std::unexpected(std::string(kYappErrUploadLimit));
    if (auto made = yapp_make_folder(manager.folder); !made) return std::unexpected(std::move(made.error()));
    auto reserved = reserve_partial(manager.folder, slot);
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    // A failure from here on drops `reserved`, which removes the spool file.
    if (auto written = reserved->file.write_all(bytes); !written) return std::unexpected(std::move(written.error()));
    // The spool file was opened for writing only, so it is closed and opened again for reading,
    // which also starts at its first byte.
    reserved->file.close();
    auto reading = yapp_open_for_reading(reserved->partial.path());
    if (!reading) return std::unexpected(std::move(reading.error()));

    YappTransfer transfer;
    transfer.state = YappTransferState::SendInitSent;
    transfer.sending = true;
    transfer.name = *valid;
    transfer.size = bytes.size();
    transfer.file = std::move(*reading);
    // From here the transfer owns the spool file's name, so the file is removed when the transfer
    // ends, whether it succeeded or not.
    transfer.partial = std::move(reserved->partial);
    transfer.last_activity_ms = now_ms;
    Step step{manager, slot, sessions, now_ms, {}};
    // The manager's slot is changed only after this succeeds. On failure the local transfer is
    // destroyed with its spool file, and the slot keeps its wait and held-back byte.
    if (auto sent = send(step, yapp_encode_send_init()); !sent) return std::unexpected(std::move(sent.error()));
    manager.scan_buffers[slot].clear();
    manager.cancel_waits[slot].reset();
    manager.yapp_used[slot] = true;
    // Replaces the wait and the held-back byte cleared above: from now on all bytes of the slot
    // belong to this transfer.
    manager.transfers[slot] = std::move(transfer);
    return std::move(step.events);
}

std::expected<LinkEvents, std::string> yapp_web_upload(YappTransferManager& manager, std::size_t slot,
                                                       std::string_view name, std::span<const std::uint8_t> bytes,
                                                       SessionTable& table, std::uint64_t now_ms) {
    SessionTablePort port(table);
    return yapp_web_upload(manager, slot, name, bytes, port, now_ms);
}

std::expected<LinkEvents, std::string> yapp_confirm_incoming(YappTransferManager& manager, std::size_t slot,
                                                             bool accept, YappSessionPort& sessions,
                                                             std::uint64_t now_ms) {
    if (!yapp_has_transfer(manager, slot)) return std::unexpected(std::string(kYappErrNoIncoming));
    YappTransfer& transfer = *manager.transfers[slot];
    if (transfer.state != YappTransferState::AwaitOperator) return std::unexpected(std::string(kYappErrNotWaiting));
    Step step{manager, slot, sessions, now_ms, {}};
    if (accept) {
        // A failed send leaves the transfer in AwaitOperator, so the operator can answer again.
        // The same holds for the refusal below.
        if (auto sent = send_ack(step, kYappAckReceiveReady); !sent) return std::unexpected(std::move(sent.error()));
        transfer.state = YappTransferState::ReadySent;
        transfer.last_activity_ms = now_ms;
    } else {
        if (auto sent = send(step, yapp_encode_nak(kYappReasonRejected)); !sent) {
            return std::unexpected(std::move(sent.error()));
        }
        // `transfer` refers into the slot and is gone after the reset, so the decoder is moved out
        // first.
        YappDecoder decoder = std::move(transfer.decoder);
        manager.transfers[slot].reset();
        // The peer answers the refusal as it would a Cancel.
        start_wait(step, std::move(decoder));
    }
    return std::move(step.events);
}

std::expected<LinkEvents, std::string> yapp_confirm_incoming(YappTransferManager& manager, std::size_t slot,
                                                             bool accept, SessionTable& table,
                                                             std::uint64_t now_ms) {
    SessionTablePort port(table);
    return yapp_confirm_incoming(manager, slot, accept, port, now_ms);
}

std::expected<LinkEvents, std::string> yapp_cancel(YappTransferManager& manager, std::size_t slot,
                                                   YappSessionPort& sessions, std::uint64_t now_ms) {
    if (!yapp_has_transfer(manager, slot)) return std::unexpected(std::string(kYappErrNoActive));
    Step step{manager, slot, sessions, now_ms, {}};
    // Taken out first, because the reset below destroys the transfer that holds it.
    YappDecoder decoder = std::move(manager.transfers[slot]->decoder);
    // Not yapp_clear_slot: the session has carried YAPP, and stays marked.
    manager.transfers[slot].reset();
    manager.cancel_waits[slot].reset();
    manager.scan_buffers[slot].clear();
    step.sessions.withdraw_unsent(slot);
    auto sent = send(step, yapp_encode_cancel(kYappReasonCancelled));
    // The transfer is gone even when the Cancel could not be sent: the local cancel takes effect
    // either way, and the error only reports that the peer was not told.
    if (!sent) return std::unexpected(std::move(sent.error()));
    start_wait(step, std::move(decoder));
    return std::move(step.events);
}

std::expected<LinkEvents, std::string> yapp_cancel(YappTransferManager& manager, std::size_t slot,
                                                   SessionTable& table, std::uint64_t now_ms) {
    SessionTablePort port(table);
    return yapp_cancel(manager, slot, port, now_ms);
}

void yapp_clear_slot(YappTransferManager& manager, std::size_t slot) {
    if (!valid_slot(slot)) return;
    manager.transfers[slot].reset();
    manager.cancel_waits[slot].reset();
    manager.scan_buffers[slot].clear();
    // With this mark gone, late control packets are no longer filtered out, so the slot starts as
    // if it had never carried YAPP.
    manager.yapp_used[slot] = false;
}

std::string transfer_json(const YappTransferManager& manager, std::size_t slot) {
    // An idle slot and an invalid one both give JSON null, which slot_has_transfer reads as "no
    // transfer".
    if (!yapp_has_transfer(manager, slot)) return json_null();
    const YappTransfer& transfer = *manager.transfers[slot];
    return json_object({
        {"name", json_string(transfer.name)},
        {"sending", json_bool(transfer.sending)},
        {"done", json_number(transfer.done)},
        {"size", json_number(transfer.size)},
        {"confirm", json_bool(transfer.state == YappTransferState::AwaitOperator)},
    });
}

std::vector<YappReceivedFile> list_received_files(const YappTransferManager& manager) {
    std::vector<YappReceivedFile> files;
    for (auto& entry : yapp_read_folder(manager.folder)) {
        // Negative times are left out because the cleanup order and the JSON output, which casts
        // the time to unsigned, expect none.
        if (entry.type != YappEntryType::regular || entry.name.front() == '.' || entry.modified < 0) continue;
        // Tested before the name is moved out in the next line. Files that the station could not
        // offer or delete by name do not appear and do not count towards the limit.
        if (!yapp_is_valid_filename(entry.name)) continue;
        files.push_back({std::move(entry.name), entry.size, entry.modified});
    }
    // Ignores case first and then compares the raw bytes, so "a.txt", "B.txt" and "A.txt" come out
    // as "A.txt", "a.txt", "B.txt". The second step gives names that differ only in case a fixed
    // order.
    std::sort(files.begin(), files.end(), [](const YappReceivedFile& a, const YappReceivedFile& b) {
        const std::string la = lower_ascii(a.name);
        const std::string lb = lower_ascii(b.name);
        return la != lb ? la < lb : a.name < b.name;
    });
    return files;
}

std::uint64_t received_files_used_bytes(std::span<const YappReceivedFile> files) {
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.size;
    return total;
}

std::string received_files_json(std::span<const YappReceivedFile> files) {
    std::vector<std::string> rows;
    rows.reserve(files.size());
    for (const auto& file : files) {
        rows.push_back(json_object({
            {"name", json_string(file.name)},
            {"size", json_number(file.size)},
            {"modified", json_number(static_cast<std::uint64_t>(file.modified))},
        }));
    }
    return json_array(rows);
}

std::expected<void, std::string> delete_received_file(YappTransferManager& manager, std::string_view name) {
    // The rule admits no slash, so the joined path stays directly inside the download folder.
    auto valid = yapp_is_valid_filename(name);
    if (!valid) return std::unexpected(std::move(valid.error()));
    for (const auto& transfer : manager.transfers) {
        if (!transfer) continue;
        // Needed although partial files are not listed: a name such as ".station-812-2-0.part"
        // passes the file name rule and could be asked for directly.
        const bool partial = transfer->partial && base_name(transfer->partial->path()) == name;
        const bool final_name = transfer->final_path && base_name(*transfer->final_path) == name;
        // Refuses any name a running transfer uses, whether as the offered name, the partial file
        // or the final file, which may be a numbered one such as "1-log.txt".
        if (transfer->name == name || partial || final_name) {
            return std::unexpected(std::string(kYappErrDeleteActive));
        }
    }
    auto removed = yapp_remove_entry(join_path(manager.folder, name));
    if (!removed) {
        // Only this case gets a text of its own; other failures pass on the system's text.
        if (removed.error().not_found) return std::unexpected(std::string(kYappErrFileNotFound));
        return std::unexpected(std::move(removed.error().text));
    }
    return {};
}

}  // namespace xrn
