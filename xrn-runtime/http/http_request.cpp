// Reading one HTTP/1.1 request and decoding form fields.
//
// The reader takes bytes until the head's empty line, checks the head, then
// takes exactly Content-Length body bytes. Every wait is bounded twice: a
// single read gives up after the I/O time-out without data, and no read waits
// past the phase's own limit (10 s for the head, 30 s for head and body), so
// a peer that trickles bytes cannot hold a worker longer than those limits.
// Bytes beyond the announced body in the head's reads mean a second request:
// the server answers one request per connection and refuses it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/http/http_server.h"

namespace xrn {
namespace {

// The test is written out as ranges, so it does not depend on the locale, and a byte of a
// multi-byte character never counts as blank, whether char is signed or not.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the caller's text, and text that is all blank gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Narrower than the HTTP token rule: an underscore or a dot in a name is refused too.
bool is_header_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An optional "+", then one or more decimal digits, without overflow.
std::optional<std::uint64_t> parse_content_length(std::string_view text) { return parse_decimal_u64(text); }

// Selects the error texts only. The deadline is passed separately, so a caller has to hand
// read_some the phase and the phase_end that belong together.
enum class Phase { head, body };

// One read bounded by the I/O time-out and by the phase's deadline; the
// phase's own error text when that deadline is what ended the wait.
std::expected<std::size_t, std::string> read_some(HttpConnection& connection, char* buffer,
                                                  std::size_t size, HttpClock::time_point phase_end,
                                                  const HttpTimeouts& timeouts, Phase phase) {
    const auto deadline = std::min(connection.now() + timeouts.io, phase_end);
    HttpReadResult result = connection.read(buffer, size, deadline);
    switch (result.status) {
    case HttpReadStatus::data:
        // Both loops in http_read_request rely on this: a count of zero would let them turn
        // without progress, and a count above size would make them append bytes from beyond the
        // chunk.
        if (result.count == 0 || result.count > size) return std::unexpected("Invalid read");
        return result.count;
    case HttpReadStatus::end_of_stream:
        return std::unexpected(phase == Phase::head ? "Incomplete request" : "Incomplete body");
    case HttpReadStatus::timed_out:
        // The clock is read again to tell which of the two bounds ended the wait. Before phase_end
        // it was the I/O time-out, and the connection's own error text is passed on.
        if (connection.now() >= phase_end) {
            return std::unexpected(phase == Phase::head ? "Header timeout" : "Upload timeout");
        }
        return std::unexpected(std::move(result.error));
    case HttpReadStatus::failed:
        break;
    }
    return std::unexpected(std::move(result.error));
}

// Splits at runs of white space.
std::vector<std::string_view> split_words(std::string_view line) {
    // The words are views into line and must not outlive it. None is ever empty, which
    // parse_request_line needs before it calls front() on one.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t begin = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        // With blanks at the end of the line, begin has reached line.size() and there is no word
        // left to add.
        if (i > begin) words.push_back(line.substr(begin, i - begin));
    }
    return words;
}

std::expected<void, std::string> parse_request_line(std::string_view line, HttpRequest& request) {
    const auto words = split_words(line);
    if (words.size() != 3 || words[2] != "HTTP/1.1" || words[1].front() != '/' ||
        words[1].size() > kHttpMaxTargetBytes) {
        return std::unexpected("Invalid request line");
    }
    request.method = std::string(words[0]);
    const std::string_view target = words[1];
    // Only the first question mark splits: "/a?b=1?c" gives the path "/a" and the query "b=1?c".
    // Neither part is percent-decoded here, and "/a?" ends up the same as "/a".
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        request.path = std::string(target);
    } else {
        request.path = std::string(target.substr(0, question));
        request.query = std::string(target.substr(question + 1));
    }
    return {};
}

std::expected<void, std::string> parse_header_line(std::string_view line, HttpRequest& request) {
    // The first colon splits, so "Host: localhost:8080" keeps "localhost:8080" whole as its value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected("Invalid header");
    const std::string_view name = line.substr(0, colon);
    // A blank is no name character, so "Host : x" is refused, and so is a folded line that starts
    // with a blank.
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_header_name_char)) {
        return std::unexpected("Invalid or duplicate header");
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    // Names are stored in lower case because the lookups in http_read_request use lower case. It
    // also makes "Content-Length" and "content-length" collide, so a request never carries two
    // lengths to choose from, even equal ones.
    const auto [it, inserted] =
        request.headers.try_emplace(std::move(lower), std::string(trim(line.substr(colon + 1))));
    if (!inserted) return std::unexpected("Invalid or duplicate header");
    return {};
}

std::expected<void, std::string> parse_head(std::string_view head, HttpRequest& request) {
    if (!utf8_is_valid(head)) return std::unexpected("Invalid header");
    bool first = true;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        // Steps over the line break. Without a further break, end is head.size() and pos lands
        // beyond it, which ends the loop.
        pos = end + 2;
        if (first) {
            first = false;
            // The first line is parsed even when it is empty, so a head of nothing but "\r\n\r\n"
            // fails as an invalid request line. Later empty lines are skipped, as the head's
            // closing one must be.
            if (auto ok = parse_request_line(line, request); !ok) return ok;
        } else if (!line.empty()) {
            if (auto ok = parse_header_line(line, request); !ok) return ok;
        }
    }
    return {};
}

}  // namespace

std::expected<HttpRequest, std::string> http_read_request(HttpConnection& connection,
                                                          const HttpTimeouts& timeouts) {
    const auto start = connection.now();
    const auto head_end_time = start + timeouts.head;
    // Both limits count from the same start: with 10 s and 30 s, a head that took 8 s leaves 22 s
    // for the body.
    const auto whole_end_time = start + timeouts.whole;
    char chunk[kHttpReadChunk];

    std::string buffer;
    std::size_t head_length = 0;
    for (;;) {
        // read_some reports the phase's time-out only when a read had to wait in vain. This test
        // also stops a peer whose bytes are always ready but never complete the head.
        if (connection.now() - start > timeouts.head) return std::unexpected("Header timeout");
        auto got = read_some(connection, chunk, sizeof chunk, head_end_time, timeouts, Phase::head);
        if (!got) return std::unexpected(std::move(got.error()));
        // Only the new bytes and the three before them can complete the marker.
        const std::size_t search_from = buffer.size() < 3 ? 0 : buffer.size() - 3;
        // search_from has to be taken before this append. With 100 bytes held, the search starts
        // at 97, so a marker split as "\r\n\r" and "\n" is still found.
        buffer.append(chunk, *got);
        const std::size_t marker = buffer.find("\r\n\r\n", search_from);
        if (marker == std::string::npos) {
            if (buffer.size() <= kHttpMaxHeadBytes) continue;
            return std::unexpected("Header too large");
        }
        // Measured at the marker, not at the buffer's end, because the last read may have brought
        // body bytes that do not count towards the head.
        if (marker + 4 > kHttpMaxHeadBytes) return std::unexpected("Header too large");
        head_length = marker + 4;
        break;
    }

    HttpRequest request;
    if (auto ok = parse_head(std::string_view(buffer).substr(0, head_length), request); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    // The body is framed by Content-Length alone. A chunked body would otherwise pass for one of
    // length zero, so the header's mere presence is refused, whatever its value.
    if (request.headers.contains("transfer-encoding") || request.headers.contains("expect")) {
        return std::unexpected("Chunked/Expect requests are unsupported");
    }
    // Stays zero without a Content-Length header; any byte after the head is then refused below.
    std::uint64_t content_length = 0;
    if (const auto it = request.headers.find("content-length"); it != request.headers.end()) {
        const auto parsed = parse_content_length(it->second);
        if (!parsed) return std::unexpected("Invalid content length");
        content_length = *parsed;
    }
    // The query is already split off, so it does not affect which limit applies.
    const std::size_t limit =
        request.path == kHttpUploadPath ? kHttpMaxUploadBodyBytes : kHttpMaxBodyBytes;
    // Compared before the cast, so the narrowing below cannot cut off a large value, and before
    // any further body bytes are read.
    if (content_length > limit) return std::unexpected("Request body too large");
    const auto length = static_cast<std::size_t>(content_length);

    // The buffer holds at least the head, so the subtraction cannot wrap. With a head of 200 bytes
    // and 260 in the buffer, a length of 50 is refused, 60 is already complete, and 100 leaves 40
    // to read.
    if (buffer.size() - head_length > length) return std::unexpected("Pipelining is unsupported");
    request.body = buffer.substr(head_length);
    // The request owns copies of everything parsed from the head, so no view into the buffer is
    // left.
    buffer = std::string();
    while (request.body.size() < length) {
        if (connection.now() - start > timeouts.whole) return std::unexpected("Upload timeout");
        // Never asks for more than is missing, so the body ends exactly at the announced length.
        const std::size_t want = std::min(sizeof chunk, length - request.body.size());
        auto got = read_some(connection, chunk, want, whole_end_time, timeouts, Phase::body);
        if (!got) return std::unexpected(std::move(got.error()));
        request.body.append(chunk, *got);
    }
    return request;
}

std::expected<std::string, std::string> decode_form_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // A digit beyond the end counts as -1, so "%" or "%4" at the end of the text is a bad
            // escape.
            const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (high < 0 || low < 0) return std::unexpected("Bad escape");
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The result is not decoded again: "%2B"
            // stays a plus sign and "%2541" becomes "%41".
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // Checked only after decoding, since one character may arrive as several escapes: "%C3%A9" is
    // valid as a pair, though neither byte is alone.
    if (!utf8_is_valid(out)) return std::unexpected("Invalid UTF-8");
    return out;
}

std::expected<FormFields, std::string> parse_form_fields(std::string_view text) {
    FormFields fields;
    std::size_t pos = 0;
    // pos may equal the size, after a trailing "&" or with empty text. That last piece is empty
    // and skipped, so empty text gives no fields and no error.
    while (pos <= text.size()) {
        std::size_t end = text.find('&', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty()) continue;
        // Empty pieces do not count, and the test precedes decoding, so a surplus field is refused
        // unread.
        if (fields.size() >= kHttpMaxFormFields) return std::unexpected("Too many fields");
        // Splitting comes before decoding, so an escaped "&" or "=" stays data. "a=b=c" gives the
        // value "b=c", and "a" alone gives an empty value.
        const std::size_t equals = piece.find('=');
        auto name = decode_form_component(piece.substr(0, equals));
        if (!name) return std::unexpected(std::move(name.error()));
        auto value = decode_form_component(equals == std::string_view::npos
                                               ? std::string_view()
                                               : piece.substr(equals + 1));
        if (!value) return std::unexpected(std::move(value.error()));
        // Names are compared in decoded form: "a=1&%61=2" is a duplicate.
        if (!fields.try_emplace(std::move(*name), std::move(*value)).second) {
            return std::unexpected("Duplicate field");
        }
    }
    return fields;
}

}  // namespace xrn
