// Text forms of a socket address, written by hand so that the Host allow-list
// and the logs see the same text on every platform (RFC 5952 for IPv6: lower
// case, no leading zeros, the longest run of two or more zero groups as "::").
#include "xrn-runtime/station/socket_address.h"

#include <cstdio>

namespace xrn {

std::string socket_address_host_text(const SocketAddress& address) {
    char buffer[8];
    std::string out;
    if (!address.ipv6) {
        for (int i = 0; i < 4; ++i) {
            if (i > 0) out.push_back('.');
            std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(address.bytes[i]));
            out += buffer;
        }
        return out;
    }
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = (static_cast<unsigned>(address.bytes[2 * i]) << 8) | address.bytes[2 * i + 1];
    }
    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > best_length && j - i >= 2) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            i += best_length - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out.push_back(':');
        std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
        out += buffer;
    }
    return out;
}

std::string socket_address_text(const SocketAddress& address) {
    std::string host = socket_address_host_text(address);
    std::string out = address.ipv6 ? "[" + host + "]" : host;
    out.push_back(':');
    out += std::to_string(address.port);
    return out;
}

bool socket_address_is_loopback(const SocketAddress& address) {
    if (!address.ipv6) return address.bytes[0] == 127;
    for (int i = 0; i < 15; ++i) {
        if (address.bytes[i] != 0) return false;
    }
    return address.bytes[15] == 1;
}

}  // namespace xrn
