// Real stations for the browser tests: a KISS "air" that joins them, the
// station program (station_test_support from the build tree) on a fresh
// profile folder, and a small client of its API for checking what the page
// did.
//
// KissAir listens on 127.0.0.1 (a port the system chooses); every station
// whose interface names it connects as a TNC. Each whole KISS frame that one
// client sends is passed on to every other client, as a shared channel would.
//
// A station process prints its "127.0.0.1:PORT" line once it runs and stops
// cleanly when its standard input closes, so a test runner that dies takes
// its stations with it.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir, sleep } from './harness.mjs';

const FEND = 0xc0;

export async function startKissAir() {
  const clients = new Set();
  const relay = (from, frame) => {
    const bytes = Buffer.concat([Buffer.of(FEND), frame, Buffer.of(FEND)]);
    for (const client of clients) if (client !== from && !client.socket.destroyed) client.socket.write(bytes);
  };
  const server = createServer((socket) => {
    socket.setNoDelay(true);
    const client = { socket, pending: [] };
    clients.add(client);
    socket.on('data', (chunk) => {
      // Bytes between two FENDs are one frame; a FEND with nothing before it only marks a start.
      let start = 0;
      for (let i = 0; i < chunk.length; i += 1) {
        if (chunk[i] !== FEND) continue;
        client.pending.push(chunk.subarray(start, i));
        const frame = Buffer.concat(client.pending);
        client.pending = [];
        if (frame.length) relay(client, frame);
        start = i + 1;
      }
      if (start < chunk.length) client.pending.push(Buffer.from(chunk.subarray(start)));
    });
    socket.on('error', () => {});
    socket.on('close', () => clients.delete(client));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    async close() {
      for (const client of clients) client.socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A TCP port of 127.0.0.1 that nothing listens on right now.
export async function freePort() {
  const server = createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export const stationProgram = join(buildDir, 'xrn-runtime', 'station_test_support');

// Starts a station whose one interface "air" is the KISS air at `airPort`;
// `conf` adds station.conf lines, `web` the lines of a web.conf.
export async function startStation({ callsign, airPort, conf = [], web = null }) {
  if (!existsSync(stationProgram)) {
    throw new Error(`station_test_support not found at ${stationProgram}; build the project first (XRN_BUILD_DIR=${buildDir})`);
  }
  const folder = mkdtempSync(join(tmpdir(), 'xrn-web-station-'));
  const token = randomBytes(32).toString('hex');
  writeFileSync(join(folder, 'station.conf'), [
    `callsign=${callsign}`, 'beacon_enabled=false', 'welcome_enabled=false', 't1_ms=1500', 'yapp_enabled=true',
    `interface_air=127.0.0.1:${airPort},0,10`, ...conf, '',
  ].join('\n'));
  if (web) writeFileSync(join(folder, 'web.conf'), [...web, ''].join('\n'));
  const child = spawn(stationProgram, [folder], { env: { ...process.env, STATION_TOKEN: token }, stdio: ['pipe', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${callsign}: the station did not print its address`)), 20000);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${callsign}: the station ended early (${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
  });
  const base = `http://${address}`;

  // One API command with the token and the request marker, as the page sends it.
  async function api(command, fields = null, method = fields ? 'POST' : 'GET') {
    const headers = { Authorization: 'Bearer ' + token, 'X-Station-Request': '1' };
    let body;
    if (method === 'POST') {
      headers['Content-Type'] = 'application/x-www-form-urlencoded';
      body = new URLSearchParams(fields || {}).toString();
    }
    const response = await fetch(`${base}/api/${command}`, { method, headers, body });
    const text = await response.text();
    if (!response.ok) throw new Error(`${command}: ${response.status} ${text}`);
    return (response.headers.get('content-type') || '').includes('application/json') ? JSON.parse(text) : text;
  }

  return {
    callsign,
    folder,
    link: `${base}/#token=${token}`,
    api,
    state: () => api('state'),
    config: () => readFileSync(join(folder, 'station.conf'), 'utf8'),
    initialPassword: () => readFileSync(join(folder, 'operator.initial'), 'utf8').trim(),
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((done) => child.once('exit', done));
        child.stdin.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
        await ended;
        clearTimeout(timer);
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Asks `probe` every 100 ms until it gives something truthy; fails with
// `what` when `timeoutMs` passed.
export async function eventually(what, probe, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await sleep(100);
  }
}
