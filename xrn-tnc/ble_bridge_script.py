# SPDX-License-Identifier: LicenseRef-Corvanth-Station
"""Embedded by xrn-tnc. Stdout carries a startup status byte, then raw KISS."""

import asyncio
import json
import os
import sys
import threading
import uuid

USAGE = "usage: bridge.py --scan | --inspect DEVICE | PROFILE"
KEYS = {"device", "service", "rx", "tx", "response", "pair", "chunk", "interval_ms"}
MAX_PROFILE = 4096
MAX_NOTIFICATION = 512
NOTIFICATION_QUEUE = 32
READ_SIZE = 512
WRITE_TIMEOUT = 10.0
CONNECT_TIMEOUT = 20.0
INSPECT_TIMEOUT = 35.0
SCAN_SECONDS = 8.0


def silence():
    # The station keeps only the first line of standard error, so nothing
    # but the script's own error line may reach it.
    import logging
    import warnings

    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)


def load_profile(path):
    with open(path, "rb") as f:
        data = f.read(MAX_PROFILE + 1)
    if len(data) > MAX_PROFILE:
        raise ValueError("BLE profile exceeds 4096 bytes")
    profile = json.loads(data)
    if not isinstance(profile, dict) or set(profile) != KEYS:
        raise ValueError("invalid BLE profile keys")
    device = profile["device"]
    if not isinstance(device, str) or not device.strip():
        raise ValueError("missing BLE device identifier")
    for key in ("service", "rx", "tx"):
        profile[key] = str(uuid.UUID(profile[key]))
    for key in ("response", "pair"):
        if not isinstance(profile[key], bool):
            raise ValueError(key)
    for key, low, high in (("chunk", 1, 512), ("interval_ms", 0, 1000)):
        value = profile[key]
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            raise ValueError(key)
    return profile


def write_all(fd, data):
    view = memoryview(data)
    while view:
        n = os.write(fd, view)
        if n == 0:
            raise BrokenPipeError("write returned no bytes")
        view = view[n:]


class Connected:
    """`async with Connected(client)` connects and disconnects the client.

    Bleak on BlueZ closes its per-connection bus when the device reports the
    disconnection, which BlueZ may do before it answers Bleak's own
    Disconnect call: that call then fails with EOFError although the device
    is disconnected, which counts as done here.
    """

    def __init__(self, client):
        self.client = client

    async def __aenter__(self):
        await self.client.connect()
        return self.client

    async def __aexit__(self, *_exc):
        try:
            await self.client.disconnect()
        except EOFError:
            if self.client.is_connected:
                raise


async def bridge(profile):
    from bleak import BleakClient

    loop = asyncio.get_running_loop()
    lost = asyncio.Event()

    def mark_lost():
        try:
            loop.call_soon_threadsafe(lost.set)
        except RuntimeError:
            pass  # the loop has already ended

    client = BleakClient(profile["device"], disconnected_callback=lambda _c: lost.set(), timeout=CONNECT_TIMEOUT)
    async with Connected(client):
        if profile["pair"]:
            await client.pair()
        (service,) = [s for s in client.services if s.uuid == profile["service"]]
        (rx,) = [c for c in service.characteristics if c.uuid == profile["rx"]]
        (tx,) = [c for c in service.characteristics if c.uuid == profile["tx"]]
        write_kind = "write" if profile["response"] else "write-without-response"
        if not {"notify", "indicate"} & set(rx.properties) or write_kind not in tx.properties:
            raise ValueError("incompatible GATT properties")
        # On BlueZ, Bleak's mtu_size stays at the 23-byte default unless the
        # MTU is acquired through a write or notify socket; the connection's
        # MTU reaches it through the characteristics' largest write instead.
        mtu = max(client.mtu_size, tx.max_write_without_response_size + 3)
        size = min(profile["chunk"], mtu - 3)
        if not profile["response"]:
            size = min(size, tx.max_write_without_response_size)
        if size <= 0:
            raise ValueError("invalid ATT limit")

        received = asyncio.Queue(NOTIFICATION_QUEUE)

        def on_notify(_characteristic, data):
            if len(data) > MAX_NOTIFICATION or received.full():
                lost.set()
                return
            if data:
                received.put_nowait(bytes(data))

        await client.start_notify(rx, on_notify)
        if lost.is_set():
            raise ConnectionError("disconnected before subscription")
        write_all(1, b"R")

        interval = profile["interval_ms"] / 1000.0

        async def send(data):
            for at in range(0, len(data), size):
                if lost.is_set():
                    raise ConnectionError("BLE disconnected")
                piece = data[at:at + size]
                await asyncio.wait_for(client.write_gatt_char(tx, piece, response=profile["response"]), WRITE_TIMEOUT)
                if interval:
                    await asyncio.sleep(interval)

        def read_input():
            try:
                while True:
                    data = os.read(0, READ_SIZE)
                    if not data:
                        break
                    sending = asyncio.run_coroutine_threadsafe(send(data), loop)
                    try:
                        sending.result()
                    except Exception:
                        if sending.cancelled():
                            break  # the bridge is ending and took the send with it
                        raise
            except Exception as error:  # reported, then the bridge ends
                try:
                    text = str(error).replace("\r", " ").replace("\n", " ")
                    os.write(2, ("BLE TX: " + text + "\n").encode("utf-8", "replace"))
                except OSError:
                    pass
            finally:
                mark_lost()

        # A daemon thread: a read blocked on standard input never keeps the
        # interpreter alive once the link is gone.
        threading.Thread(target=read_input, daemon=True).start()

        async def forward():
            while True:
                data = await received.get()
                await asyncio.to_thread(write_all, 1, data)

        forwarding = asyncio.ensure_future(forward())
        ended = asyncio.ensure_future(lost.wait())
        done, pending = await asyncio.wait({forwarding, ended}, return_when=asyncio.FIRST_COMPLETED)
        for task in pending:
            task.cancel()
        if forwarding in done:
            forwarding.result()


async def scan():
    from bleak import BleakScanner

    found = await BleakScanner.discover(timeout=SCAN_SECONDS, return_adv=True)
    devices = []
    for address in sorted(found):
        device, adv = found[address]
        devices.append({
            "device": address,
            "name": adv.local_name or device.name or None,
            "rssi": adv.rssi,
            "services": sorted(adv.service_uuids),
        })
    sys.stdout.write(json.dumps(devices, indent=2) + "\n")
    sys.stdout.flush()


async def inspect(device):
    from bleak import BleakClient

    async def listing():
        async with Connected(BleakClient(device, timeout=CONNECT_TIMEOUT)) as client:
            return [
                {
                    "service": service.uuid,
                    "characteristics": [
                        {"uuid": c.uuid, "properties": sorted(c.properties)} for c in service.characteristics
                    ],
                }
                for service in client.services
            ]

    services = await asyncio.wait_for(listing(), INSPECT_TIMEOUT)
    sys.stdout.write(json.dumps(services, indent=2) + "\n")
    sys.stdout.flush()


def main(argv):
    silence()
    try:
        if argv == ["--scan"]:
            asyncio.run(scan())
        elif len(argv) == 2 and argv[0] == "--inspect":
            asyncio.run(inspect(argv[1]))
        elif len(argv) == 1 and not argv[0].startswith("--"):
            asyncio.run(bridge(load_profile(argv[0])))
        else:
            raise ValueError(USAGE)
    except BaseException as error:  # one line, whatever failed
        text = str(error).replace("\r", " ").replace("\n", " ")
        try:
            os.write(2, ("BLE " + type(error).__name__ + ": " + text + "\n").encode("utf-8", "replace"))
        except OSError:
            pass
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
