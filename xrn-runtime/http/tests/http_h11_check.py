"""Checks one raw HTTP/1.1 response with h11, an HTTP parser independent of
the station, and prints what it read for the C++ test to compare.

Usage: http_h11_check.py RESPONSE_FILE [METHOD]
Output lines: "status N", "reason TEXT", "header NAME: VALUE" (in order, as
sent), "body HEX". Exit status 1 with "error TEXT" when h11 refuses the
framing: a bad status line or header, a body shorter or longer than its
Content-Length, or bytes after the end of the message.
"""
import sys

import h11


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    method = sys.argv[2] if len(sys.argv) > 2 else "GET"
    conn = h11.Connection(our_role=h11.CLIENT)
    conn.send(h11.Request(method=method, target="/", headers=[("Host", "127.0.0.1")]))
    conn.send(h11.EndOfMessage())
    conn.receive_data(raw)
    conn.receive_data(b"")
    out = []
    body = b""
    ended = False
    while True:
        event = conn.next_event()
        if event is h11.NEED_DATA:
            raise h11.RemoteProtocolError("response ended early")
        if isinstance(event, h11.Response):
            out.append("status %d" % event.status_code)
            out.append("reason %s" % event.reason.decode("latin-1"))
            for name, value in event.headers.raw_items():
                out.append("header %s: %s" % (name.decode("latin-1"), value.decode("latin-1")))
        elif isinstance(event, h11.Data):
            body += bytes(event.data)
        elif isinstance(event, h11.EndOfMessage):
            ended = True
        elif isinstance(event, h11.ConnectionClosed):
            break
        else:
            raise h11.RemoteProtocolError("unexpected event %r" % (event,))
    if not ended:
        raise h11.RemoteProtocolError("no end of message")
    if conn.their_state is not h11.CLOSED:
        raise h11.RemoteProtocolError("server state %r" % (conn.their_state,))
    out.append("body " + body.hex())
    print("\n".join(out))


if __name__ == "__main__":
    try:
        main()
    except (h11.RemoteProtocolError, h11.LocalProtocolError) as error:
        print("error %s" % error)
        sys.exit(1)
