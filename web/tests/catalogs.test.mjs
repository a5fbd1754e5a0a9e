// The page's text assets, read as files: the two UI catalogs, the static
// Polish-English table inside the script, the built-in texts of the page and
// the icon sprite.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, repoRoot } from './harness.mjs';

const web = (name) => readFileSync(join(repoRoot, 'web', name), 'utf8');
// The script as the page loads it: joined by the build from web/src.
const script = () => readFileSync(join(buildDir, 'web', 'app.js'), 'utf8');
const en = JSON.parse(web('lang/en.json'));
const pl = JSON.parse(web('lang/pl.json'));

const FAMILIES = {
  update: 5, mailBeacon: 6, ping: 25, error: 1, settings: 28, monitor: 16, files: 19, diag: 3, mail: 1,
  composer: 1, event: 11, sound: 4, diagnostics: 10, session: 19, nav: 3, view: 20, account: 9, tnc: 46,
  panel: 3, tx: 6, ble: 14,
};

const placeholders = (text) => (text.match(/\{[a-z]+\}/g) || []).sort();

test('both catalogs hold the same 250 keys, by family, with plain non-empty texts', () => {
  assert.equal(Object.keys(en).length, 250);
  assert.deepEqual(Object.keys(pl).sort(), Object.keys(en).sort());
  const counts = {};
  for (const key of Object.keys(en)) {
    const family = key.split('.')[0];
    counts[family] = (counts[family] || 0) + 1;
  }
  assert.deepEqual(counts, FAMILIES);
  for (const catalog of [en, pl]) {
    for (const [key, value] of Object.entries(catalog)) {
      assert.equal(typeof value, 'string', key);
      assert.ok(value.trim().length > 0, `${key} is empty`);
      assert.doesNotMatch(value, /[<>]/, `${key} looks like markup`);
    }
  }
});

test('both catalogs keep the same placeholders in every text', () => {
  for (const key of Object.keys(en)) {
    assert.deepEqual(placeholders(pl[key]), placeholders(en[key]), key);
  }
  assert.deepEqual(placeholders(en['session.exists']), ['{call}']);
});

test('the telling texts read as the station names them', () => {
  assert.equal(en['panel.online'], 'Panel connected');
  assert.equal(en['panel.connecting'], 'Connecting to panel…');
  assert.equal(en['sound.1'], '1 ring');
  assert.equal(en['account.password'], 'New password (12–1024 bytes)');
  assert.equal(en['error.callsign'], 'Use 1–6 letters or digits, with an optional SSID from 0 to 15.');
  assert.equal(en['session.exists'], 'Session with {call} already exists');
});

function textPairs() {
  const match = /\/\* text-pairs:begin \*\/([\s\S]*?)\/\* text-pairs:end \*\//.exec(script());
  assert.ok(match, 'the pair table is marked in app.js');
  return JSON.parse(match[1]);
}

test('the static table holds 218 distinct Polish-English pairs', () => {
  const pairs = textPairs();
  assert.equal(pairs.length, 218);
  const polish = new Set(pairs.map(([p]) => p));
  const english = new Set(pairs.map(([, e]) => e));
  assert.equal(polish.size, 218, 'a Polish text appears twice');
  assert.equal(english.size, 218, 'an English text appears twice');
  for (const [p, e] of pairs) {
    assert.notEqual(p, e);
    assert.ok(!polish.has(e), `"${e}" is English and Polish at once`);
    assert.equal(p, p.trim());
    assert.equal(e, e.trim());
  }
});

test('texts the page draws from the catalog start out as the Polish catalog has them', () => {
  const html = web('index.html');
  const marked = [...html.matchAll(/data-xrn-text="([^"]+)"[^>]*>([^<]*)</g)];
  assert.ok(marked.length > 10);
  for (const [, key, text] of marked) {
    assert.ok(key in pl, `unknown catalog key ${key}`);
    assert.equal(text, pl[key], key);
  }
});

test('the sprite carries the 21 named symbols and the monitor view\'s own', () => {
  const svg = web('icons.svg');
  const ids = [...svg.matchAll(/<symbol id="([^"]+)"/g)].map((m) => m[1]).sort();
  assert.deepEqual(ids, [
    'access-point', 'antenna', 'arrow-right', 'chart-line', 'close', 'close-circle-outline', 'cog-outline',
    'console', 'download', 'email-outline', 'file-swap-outline', 'help-circle-outline', 'home', 'lan-connect',
    'lan-disconnect', 'monitor', 'pause', 'play', 'plus', 'refresh', 'send', 'upload',
  ]);
  assert.doesNotMatch(svg, /style=|<style|<script/);
});
