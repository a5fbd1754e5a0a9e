// Shared pieces of the browser tests: the asset server (the real HTTP accept
// loop serving the embedded web UI), Debian's chromium through playwright-core,
// and a fake station that answers the page's /api/ requests inside the
// browser (page.route), so each test decides what the station says.
//
// Every page opened here records content-security-policy violations, console
// errors and uncaught exceptions; `finish` fails the test on any of them
// except the failed loads a test provokes on purpose.
import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync } from 'node:fs';
import { delimiter, dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = process.env.XRN_BUILD_DIR || join(repoRoot, 'build', 'normal');
export const screenshotDir = join(repoRoot, 'build', 'web-screenshots');

function findOnPath(names) {
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
      const candidate = join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

// Starts the asset server; resolves with its base URL ("http://127.0.0.1:PORT/").
export async function startServer() {
  const program = join(buildDir, 'web', 'web_asset_server');
  if (!existsSync(program)) {
    throw new Error(`web_asset_server not found at ${program}; build the project first (XRN_BUILD_DIR=${buildDir})`);
  }
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error('web_asset_server did not print its address')), 20000);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`web_asset_server ended early (${code})`)));
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolveUrl(line.trim());
    });
  });
  return {
    url,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((done) => child.once('exit', done));
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(timer);
    },
  };
}

export async function launchBrowser() {
  const executablePath = findOnPath(['chromium', 'chromium-browser']);
  if (!executablePath) throw new Error('chromium not found on PATH (Debian package chromium)');
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// One server and one browser per test file.
export async function setup() {
  const [server, browser] = await Promise.all([startServer(), launchBrowser()]);
  return {
    server,
    browser,
    async close() {
      await browser.close().catch(() => {});
      await server.stop();
    },
  };
}

export function baseSnapshot(overrides = {}) {
  const sessions = Array.from({ length: 8 }, (_, id) => ({
    id, call: '', state: 'Idle', interface: null, incoming: false, txAcked: 0, queued: 0, history: [], transfer: null,
  }));
  return {
    callsign: 'SP5XRN', operator: 'Jan', uptime: 3725, rx: 120, tx: 48, stopping: false, update: null,
    sessions, interfaces: [], monitor: [], notificationSounds: [], notifications: [], heard: [], mail: [],
    locator: 'KO02', mailAnnouncements: [], mailboxEnabled: true, mailboxSessions: 0, yappEnabled: true,
    ...overrides,
  };
}

export function baseWebDetails(overrides = {}) {
  return {
    runtime: 'desktop', webPanel: false, presenceMode: 'auto', presenceBarEnabled: false, absenceProfile: 1,
    heartbeatTimeout: 120, statisticsEnabled: false, statisticsRetentionDays: 'continuous', path: '/tmp/web.conf',
    ...overrides,
  };
}

const json = (body, status = 200) => ({ status, contentType: 'application/json; charset=utf-8', body: JSON.stringify(body) });
export const answer = { json, text: (body, status = 200) => ({ status, contentType: 'text/plain', body }) };

// What a test asks of a fake station's log and of the page's console.
export const FAILED_LOAD = /Failed to load resource/;
export const fields = (call) => Object.fromEntries(new URLSearchParams(call.body));
export const sent = (station, command) => station.calls.filter((c) => c.command === command);

// What the fake station answers, and a log of what the page asked.
export class FakeStation {
  constructor({ language = 'en', snapshot = baseSnapshot(), webDetails = baseWebDetails(), routes = {} } = {}) {
    this.language = language;
    this.snapshot = snapshot;
    this.webDetails = webDetails;
    this.routes = routes;  // command -> (call) => answer | 'abort' | Promise of either
    this.calls = [];
    this.waiters = [];
  }

  defaults(call) {
    switch (call.command) {
      case 'state': return json(this.snapshot);
      case 'web/details': return json(this.webDetails);
      case 'build-info': return json({ version: '0.1.7' });
      case 'config/details': return json({ language: this.language });
      case 'stats': return json({ enabled: false, days: [], stations: [], interfaces: [] });
      case 'presence/heartbeat': return json({ ok: true, available: true });
      case 'diagnostics/ax25': return json([]);
      case 'templates': return json(['', '', '', '']);
      case 'files': return json({ files: [], count: 0, usedBytes: 0, maxFiles: 1000, autoCleanup: false });
      case 'desktop/autostart': return json({ enabled: false, available: true });
      default: return answer.text('Not found', 404);
    }
  }

  count(command) {
    return this.calls.filter((c) => c.command === command).length;
  }

  // Resolves once `command` has been asked `n` times in all.
  waitFor(command, n, timeoutMs = 15000) {
    if (this.count(command) >= n) return Promise.resolve();
    return new Promise((resolveWait, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${n} × ${command} (got ${this.count(command)})`)), timeoutMs);
      this.waiters.push({ command, n, done: () => { clearTimeout(timer); resolveWait(); } });
    });
  }

  async handle(route) {
    const request = route.request();
    const url = new URL(request.url());
    const call = {
      command: url.pathname.replace(/^\/api\//, ''),
      method: request.method(),
      headers: await request.allHeaders(),
      query: url.search,
      body: request.postData() || '',
      time: Date.now(),
    };
    this.calls.push(call);
    let reply;
    try {
      reply = await (this.routes[call.command] ? this.routes[call.command](call) : this.defaults(call));
    } catch {
      reply = answer.text('fake station failed', 500);
    }
    try {
      if (reply === 'abort') await route.abort('connectionrefused');
      else if (reply !== 'hang') await route.fulfill(reply);
    } catch { /* the page went away meanwhile */ }
    this.waiters = this.waiters.filter((w) => {
      if (this.count(w.command) < w.n) return true;
      w.done();
      return false;
    });
  }
}

// Opens the page in a fresh browser context with the fake station behind it
// (or, with `station` null, the page at `url` as a real station serves it).
// `allowedConsole` lists patterns of console errors the test provokes itself.
export async function openPage(env, station, {
  viewport = { width: 1280, height: 850 }, context: existing, hash = '', initScripts = [], allowedConsole = [], wait = true,
  onPage = null, url = null,
} = {}) {
  const context = existing || await env.browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = { console: [], errors: [] };
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI} ${event.sourceFile}:${event.lineNumber}`);
    });
    // Links that the page opens in a new window never leave the machine.
    window.__opened = [];
    window.open = (url) => { window.__opened.push(String(url)); return null; };
  });
  for (const script of initScripts) await page.addInitScript(script);
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = message.text();
    if (!allowedConsole.some((pattern) => pattern.test(text))) problems.console.push(text);
  });
  page.on('pageerror', (error) => problems.errors.push(String(error && error.stack || error)));
  if (station) await page.route('**/api/**', (route) => station.handle(route));
  if (onPage) onPage(page);
  await page.goto(url || env.server.url + hash);
  if (wait && station) await station.waitFor('state', 1);
  return {
    page,
    context,
    problems,
    async finish() {
      const csp = await page.evaluate(() => window.__cspViolations).catch(() => []);
      assert.deepEqual(csp, [], 'content security policy violations');
      assert.deepEqual(problems.errors, [], 'uncaught exceptions in the page');
      assert.deepEqual(problems.console, [], 'console errors');
      if (!existing) await context.close();
      else await page.close();
    },
  };
}

export function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

// Everything that scrolls sideways where it should not: the document wider
// than the window, and every shown element that clips or scrolls its
// content (overflow auto, scroll or hidden) while that content is wider than
// itself. Single-line texts cut with an ellipsis on purpose and form
// controls, which scroll their own text, are left out.
export function overflowingScrollers(page) {
  return page.evaluate(() => {
    const found = [];
    const root = document.documentElement;
    if (root.scrollWidth > window.innerWidth) found.push(`the document: ${root.scrollWidth} px in ${window.innerWidth} px`);
    for (const node of document.body.querySelectorAll('*')) {
      if (node.matches('input, textarea, select, option')) continue;
      const style = getComputedStyle(node);
      if (!['auto', 'scroll', 'hidden'].includes(style.overflowX) || style.textOverflow === 'ellipsis') continue;
      if (node.scrollWidth <= node.clientWidth + 1 || !node.checkVisibility()) continue;
      const name = node.id ? '#' + node.id : node.tagName.toLowerCase() + (node.className && typeof node.className === 'string' ? '.' + node.className.trim().split(/\s+/).join('.') : '');
      found.push(`${name}: ${node.scrollWidth} px in ${node.clientWidth} px`);
    }
    return found;
  });
}

// Words that the layout broke across two lines, in the shown elements that
// `selector` matches: a line break between two letters or digits, or inside
// an address with its port ("127.0.0.1:27411"). Breaks after a separator
// such as "/" or "-" of a device path are allowed. A text that runs out of
// its element counts too.
export function brokenWords(page, selector) {
  return page.evaluate((sel) => {
    const found = [];
    const inWord = (a, b) => /[\p{L}\p{N}]/u.test(a) && /[\p{L}\p{N}]/u.test(b) || /[\p{N}.:]/u.test(a) && /[\p{N}.:]/u.test(b);
    const lineOf = (node, i) => {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getBoundingClientRect();
      return rect.top + rect.height / 2;
    };
    for (const root of document.querySelectorAll(sel)) {
      if (!root.checkVisibility()) continue;
      // A word that may not break and is wider than its cell runs over the next one.
      if (root.scrollWidth > root.clientWidth + 1) found.push(`${root.className || root.tagName}: "${root.textContent}" runs out of its box`);
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      const chars = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.data.length; i += 1) chars.push([node, i]);
      }
      for (let k = 1; k < chars.length; k += 1) {
        const [na, ia] = chars[k - 1];
        const [nb, ib] = chars[k];
        if (!inWord(na.data[ia], nb.data[ib])) continue;
        const [a, b] = [lineOf(na, ia), lineOf(nb, ib)];
        const lineHeight = parseFloat(getComputedStyle(nb.parentElement).lineHeight) || 16;
        if (Math.abs(b - a) > lineHeight / 2) {
          const text = root.textContent;
          found.push(`${root.className || root.tagName}: "${text}" breaks after "${na.data.slice(Math.max(0, ia - 8), ia + 1)}"`);
          break;
        }
      }
    }
    return found;
  }, selector);
}
