// Browser tests of the Tintora front end: the system's Chromium, driven by playwright-core,
// against the real service started by run.sh. Usage: node run_tests.mjs http://127.0.0.1:PORT

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { fixtures, encodePng, printPng, rollPng } from './fixtures.mjs';
import { chartPng } from './chart_fixture.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const projectDir = path.resolve(here, '..', '..');
const base = process.argv[2] || 'http://127.0.0.1:8080';
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tintora-browser-'));
const shots = path.join(here, 'screenshots');
fs.mkdirSync(shots, { recursive: true });
const files = fixtures(projectDir, tmp);
const ANALYSIS_TIMEOUT = 300_000;
const SIZES = [[1380, 860], [1024, 700]];

// ---- a tiny runner: ordered tests, pass / fail / skip, closing count line --------------------

class Skip extends Error {}
const skip = (why) => { throw new Skip(why); };
const tests = [];
const test = (name, fn) => tests.push({ name, fn });
function assert(cond, message) {
  if (!cond) throw new Error(message);
}

function chromiumPath() {
  if (fs.existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

// ---- page helpers ---------------------------------------------------------------------------

let context;

/** A fresh page on path with default settings, recording console errors and failed loads. */
async function open(pathname = '/', [width, height] = SIZES[0]) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  page.problems = [];
  // A progress record asked for before the service has it answers 404 by design: not a fault.
  const waitedFor = (m) => /\/api\/progress\//.test(m.location()?.url || '') && /status of 404/.test(m.text());
  page.on('console', (m) => { if (m.type() === 'error' && !waitedFor(m)) page.problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
  page.on('response', (r) => { if (r.status() >= 400 && !r.url().includes('/api/')) page.problems.push(`${r.status()} ${r.url()}`); });
  await page.goto(base + pathname);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.waitForSelector('body.ready');
  return page;
}

async function loadPair(page) {
  await page.setInputFiles('#file-ref', files.ref);
  await page.setInputFiles('#file-sample', files.sample);
  await page.waitForSelector('#slot-ref canvas.overlay');
  await page.waitForSelector('#slot-sample .stage');
}

/** Drags a circle from the preview's centre; returns the overlay's box. */
async function drawCircle(page, radiusFraction = 0.3) {
  await page.click('#tool-circle');
  const box = await page.locator('#slot-ref canvas.overlay').boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + box.height * radiusFraction, cy, { steps: 6 });
  await page.mouse.up();
  return box;
}

async function placePoints(page, box, offsets) {
  await page.click('#tool-points');
  for (const [dx, dy] of offsets) await page.mouse.click(box.x + box.width / 2 + dx, box.y + box.height / 2 + dy);
}

/** Runs the analysis; returns the reply's status and record. */
async function analyse(page) {
  const replySeen = page.waitForResponse((r) => r.url().endsWith('/api/analyze'), { timeout: ANALYSIS_TIMEOUT });
  await page.click('#analyse');
  const response = await replySeen;
  let reply = null;
  try { reply = await response.json(); } catch { reply = null; }
  return { status: response.status(), reply };
}

/** Reads a PDF's text with poppler, or null when pdftotext is not installed. */
function pdfText(file) {
  try {
    return execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  } catch {
    return null;
  }
}

// Screenshots of `page` at every checked window size, each checked for sideways overflow.
async function shootAtEverySize(page, name, settleMs) {
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(settleMs);
    await page.screenshot({ path: path.join(shots, `${name}-${w}x${h}.png`) });
    await noHorizontalOverflow(page, `${name} ${w}×${h}`);
  }
}

async function noHorizontalOverflow(page, label) {
  const bad = await page.evaluate(() => {
    const out = [];
    if (document.documentElement.scrollWidth > window.innerWidth + 1) out.push('page scrolls sideways');
    const sel = '.topbar, .actionbar, .slot-head, .slot-toolbar, .score-card, .decision-card, .downloads-card, .mode-card, .panel-title, .sidebar-head, .field, .table-wrap';
    for (const el of document.querySelectorAll(sel)) {
      if (!el.offsetParent) continue;
      if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.className || el.tagName} overflows by ${el.scrollWidth - el.clientWidth}px`);
    }
    const bar = document.querySelector('.actionbar').getBoundingClientRect();
    const view = [...document.querySelectorAll('.view')].find((v) => !v.hidden);
    if (view && view.getBoundingClientRect().top < bar.bottom - 1) out.push('view overlaps the action bar');
    return out;
  });
  assert(bad.length === 0, `${label}: ${bad.join('; ')}`);
}

// ---- tests ----------------------------------------------------------------------------------

for (const pathname of ['/', '/desktop']) {
  test(`page ${pathname} loads without console errors and every asset answers 200`, async () => {
    const page = await open(pathname);
    const assets = await page.evaluate(() => [
      ...[...document.querySelectorAll('link[href]')].map((l) => l.href),
      ...[...document.querySelectorAll('script[src]')].map((s) => s.src),
      ...[...document.querySelectorAll('img[src]')].map((i) => i.src),
    ].filter((u) => u.startsWith(location.origin)));
    assert(assets.some((u) => u.endsWith('.css')) && assets.some((u) => u.endsWith('.js')), `assets missing: ${assets}`);
    for (const url of assets) {
      const r = await page.request.get(url);
      assert(r.status() === 200, `${url} answered ${r.status()}`);
    }
    await page.waitForTimeout(300);
    assert(page.problems.length === 0, page.problems.join('\n'));
    const thesisTab = await page.isVisible('#tab-thesis');
    assert(thesisTab === (pathname === '/desktop'), `thesis tab visible=${thesisTab} on ${pathname}`);
    await page.close();
  });
}

test('invalid numbers are caught before anything is posted', async () => {
  const page = await open('/');
  await loadPair(page);
  let posted = false;
  page.on('request', (r) => { if (r.url().endsWith('/api/analyze')) posted = true; });
  await page.fill('#set-timezone_offset', '99');
  await page.fill('#set-de_pass', '6');
  await page.click('#analyse');
  await page.waitForSelector('#error-alert');
  const text = await page.textContent('#error-alert');
  assert(/between -12 and 14/.test(text), `range message missing: ${text}`);
  assert(/pass bound must not exceed/.test(text), `order message missing: ${text}`);
  assert(await page.locator('#set-timezone_offset.invalid').count() === 1, 'invalid field not marked');
  assert(!posted, 'the form was posted despite invalid settings');
  await page.close();
});

/** The settings schema as the service serves it. */
async function servedSchema(page) {
  const r = await page.request.get(`${base}/api/settings/schema`);
  assert(r.status() === 200, `schema answered ${r.status()}`);
  return r.json();
}

/** The label shown for control id, and the control's value and range. */
async function shownControl(page, id) {
  return page.evaluate((id) => {
    const el = document.getElementById(`set-${id}`);
    return el && {
      label: el.closest('.field').querySelector('.field-label').textContent,
      value: el.value, min: el.getAttribute('min'), max: el.getAttribute('max'), step: el.getAttribute('step'),
    };
  }, id);
}

test('the settings form is built from the served schema, in English and Turkish', async () => {
  const page = await open('/');
  const schema = await servedSchema(page);
  const row = (key) => schema.settings.find((r) => r.key === key);
  // Rows of each kind: a line of its own, one of a pair, an integer, an optional one.
  for (const key of ['global_threshold_de', 'thresholds.conditional', 'region_count', 'sampling_seed']) {
    const r = row(key);
    const id = r.form[0].id;
    const shown = await shownControl(page, id);
    assert(shown, `${key} not on the form`);
    assert(shown.label === r.label.en, `${key} label "${shown.label}", schema "${r.label.en}"`);
    assert(shown.value === String(r.form[0].default ?? ''), `${key} shows ${shown.value}, default ${r.form[0].default}`);
    assert(Number(shown.min) === r.min && Number(shown.max) === r.max && Number(shown.step) === r.step,
      `${key} range ${shown.min}..${shown.max}/${shown.step}, schema ${r.min}..${r.max}/${r.step}`);
  }
  // Every control, check box and panel of the schema is on the page, and nothing else.
  const ids = schema.settings.flatMap((r) => (r.form || []).filter((c) => !['page', 'sections'].includes(c.widget)).map((c) => `set-${c.id}`));
  const shownIds = await page.$$eval('#settings [id^="set-"]', (els) => els.map((e) => e.id));
  assert(JSON.stringify([...shownIds].sort()) === JSON.stringify([...ids].sort()), `controls ${shownIds} vs schema ${ids}`);
  assert(await page.locator('#settings input[id^="sec-"]').count() === schema.sections.length, 'a section check box is missing');
  const panels = await page.$$eval('#settings details > summary', (els) => els.map((e) => e.textContent));
  assert(JSON.stringify(panels) === JSON.stringify(schema.form.panels.map((p) => p.label.en)), `panels ${panels}`);
  // Choice captions come from the table too.
  const options = await page.$$eval('#set-sampling_mode option', (els) => els.map((e) => e.textContent));
  assert(JSON.stringify(options) === JSON.stringify(row('sampling_mode').choice_labels.map((l) => l.en)), `options ${options}`);

  await page.click('#lang-switch [data-lang="tr"]');
  for (const key of ['global_threshold_de', 'thresholds.conditional']) {
    const shown = await shownControl(page, row(key).form[0].id);
    assert(shown.label === row(key).label.tr, `${key} Turkish label "${shown.label}"`);
  }
  assert(await page.textContent('details[data-group="sections"] > summary') === schema.form.panels[3].label.tr, 'panel not in Turkish');
  const method = row('thresholds.Phase Correlation');
  assert((await page.$$eval('.method-grid .method-name', (els) => els.map((e) => e.textContent))).includes(method.label.tr),
    'method grid not in Turkish');
  // Out of range: refused with the row's own label and range, in Turkish, before anything is posted.
  await loadPair(page);
  let posted = false;
  page.on('request', (r) => { if (r.url().endsWith('/api/analyze')) posted = true; });
  await page.fill('#set-region_count', '500');
  await page.click('details[data-group="pattern"] > summary');
  await page.fill('#set-phase_cond', '90');
  await page.click('#analyse');
  await page.waitForSelector('#error-alert');
  const text = await page.textContent('#error-alert');
  const rc = row('region_count');
  assert(text.includes(`${rc.label.tr}: ${rc.min} ile ${rc.max} arasında olmalı.`), `Turkish range message missing: ${text}`);
  assert(text.includes(`${method.label.tr}: koşullu sınır geçme sınırını aşmamalı.`), `Turkish order message missing: ${text}`);
  assert(await page.locator('#set-region_count.invalid, #set-phase_cond.invalid').count() === 2, 'invalid fields not marked');
  assert(!posted, 'the form was posted despite invalid settings');
  await page.locator('#settings').screenshot({ path: path.join(shots, 'settings-invalid-tr.png') });
  assert(page.problems.length === 0, page.problems.join('\n'));
  await page.close();
});

test('default settings post the record they always did; a row added to the table reaches the form and the post', async () => {
  const page = await open('/');
  const expected = JSON.stringify(JSON.parse(fs.readFileSync(path.join(here, 'default_settings.json'), 'utf8')));
  const posted = await page.evaluate(async () => {
    const m = await import('/static/js/settings.js');
    return JSON.stringify(m.collectSettings(m.defaultValues()));
  });
  assert(posted === expected, `default settings changed:\n      ${posted}\n      ${expected}`);
  // The record an analysis really posts, keys and order included (no region points placed).
  await loadPair(page);
  await page.evaluate(() => {
    const append = FormData.prototype.append;
    FormData.prototype.append = function (name, value, ...rest) {
      if (name === 'settings') window.postedSettings = value;
      return append.call(this, name, value, ...rest);
    };
  });
  const { status } = await analyse(page);
  assert(status === 200, `analysis answered ${status}`);
  const sent = await page.evaluate(() => window.postedSettings);
  assert(sent === expected, `posted settings: ${sent}`);

  // A service whose table has one row more (and one range narrower): the form shows, checks and
  // posts it with no change to the page.
  await page.route('**/api/settings/schema', async (route) => {
    const schema = await (await route.fetch()).json();
    schema.settings.find((r) => r.key === 'region_count').max = 7;
    schema.settings.push({
      key: 'lab.tolerance_note', group: 'general', type: 'number', default: 4, min: 1, max: 9, step: 1,
      label: { en: 'Trial setting', tr: 'Deneme ayarı' }, strictness: 'lenient',
      form: [{ id: 'trial_setting', panel: 'general', widget: 'number', order: 15, default: 4 }],
    });
    await route.fulfill({ json: schema });
  });
  await page.reload();
  await page.waitForSelector('body.ready');
  const trial = await shownControl(page, 'trial_setting');
  assert(trial && trial.label === 'Trial setting' && trial.value === '4', `new row shown as ${JSON.stringify(trial)}`);
  const order = await page.$$eval('details[data-group="general"] [id^="set-"]', (els) => els.map((e) => e.id));
  assert(order[1] === 'set-trial_setting', `new row not placed by its order: ${order}`);
  const withTrial = await page.evaluate(async () => {
    const m = await import('/static/js/settings.js');
    return m.collectSettings(m.defaultValues());
  });
  assert(withTrial.lab?.tolerance_note === 4 && Object.keys(withTrial).at(-1) === 'lab', `new key not posted last: ${JSON.stringify(withTrial)}`);
  await loadPair(page);
  await page.fill('#set-region_count', '8');
  await page.click('#analyse');
  await page.waitForSelector('#error-alert');
  assert((await page.textContent('#error-alert')).includes('Number of sampling points: must be between 1 and 7.'), 'the served range is not the one checked');
  await page.unroute('**/api/settings/schema');
  await page.close();
});

test('without the settings schema the panel says why, analyses wait, and trying again builds the form', async () => {
  const page = await open('/');
  await page.route('**/api/settings/schema', (route) => route.fulfill({ status: 503, json: { error: 'Service busy' } }));
  await page.reload();
  await page.waitForSelector('body.ready');
  await page.waitForSelector('#settings-error');
  const text = await page.textContent('#settings-error');
  assert(text.includes('The settings form could not be loaded from the service: Service busy'), `panel says: ${text}`);
  assert(await page.locator('#settings [id^="set-"]').count() === 0, 'controls shown without a schema');
  assert(!(await page.textContent('#setup-chips')).includes('Alignment'), 'an empty alignment chip is shown');
  await shootAtEverySize(page, 'settings-unavailable', 100);
  await loadPair(page);
  let posted = false;
  page.on('request', (r) => { if (r.url().endsWith('/api/analyze')) posted = true; });
  await page.click('#analyse');
  await page.waitForSelector('#error-alert');
  assert((await page.textContent('#error-alert')).includes('could not be loaded from the service'), 'analysis not refused clearly');
  assert(!posted, 'analysed without settings');
  // Offline altogether, in Turkish.
  await page.route('**/api/settings/schema', (route) => route.abort('internetdisconnected'));
  await page.click('#lang-switch [data-lang="tr"]');
  await page.click('#settings-retry');
  await page.waitForFunction(() => /Ayarlar formu servisten yüklenemedi/.test(document.querySelector('#settings-error')?.textContent || ''));
  await page.locator('#settings').screenshot({ path: path.join(shots, 'settings-unavailable-tr.png') });
  await page.unroute('**/api/settings/schema');
  await page.click('#settings-retry');
  await page.waitForSelector('#set-region_count');
  assert(await page.inputValue('#set-report_lang') === 'tr', 'the language chosen meanwhile was lost');
  assert(await page.locator('#settings-error').count() === 0, 'the error stays after the form loaded');
  await page.close();
});

let analysed = null;   // { page, reply } shared by the result tests below

test('load the pair, draw a circle, place points, analyse and see the decision', async () => {
  const page = await open('/');
  await loadPair(page);
  const size = await page.textContent('#slot-ref .slot-meta');
  assert(/\d+ × \d+ px/.test(size), `pixel size not shown: ${size}`);
  const box = await drawCircle(page);
  await placePoints(page, box, [[-10, -8], [12, 6], [0, 14]]);
  assert((await page.textContent('#points-count')).startsWith('3'), 'point count not shown');
  const { status, reply } = await analyse(page);
  assert(status === 200, `analysis answered ${status}: ${JSON.stringify(reply)}`);
  // What was posted is checked through what the service made of it.
  const dims = reply.image_dimensions || {};
  assert(dims.processed_ref && dims.processed_ref.width === dims.processed_ref.height
    && dims.processed_ref.width < dims.ref.width, `circle crop not applied: ${JSON.stringify(dims)}`);
  assert(reply.alignment_mode === 'direct', `alignment ${reply.alignment_mode}`);
  const manual = (reply.color_sampling_points || []).filter((p) => p.is_manual);
  assert(manual.length === 3, `manual points in the reply: ${JSON.stringify(reply.color_sampling_points)}`);
  assert(await page.inputValue('#set-sampling_mode') === 'manual', 'placed points left the grid sampling on');
  const th = reply.lab_analysis?.thresholds;
  if (th) assert(th.dL === 1 && th.da === 1 && th.db === 1 && th.magnitude === 2, `Lab bounds ${JSON.stringify(th)}`);
  for (const d of Object.values(reply.pattern_details || {})) {
    assert(d.pass_threshold === 85 && d.cond_threshold === 70, `method bounds ${JSON.stringify(d)}`);
  }
  await page.waitForSelector('#decision');
  assert(/finished in \d+\.\d s/.test(await page.textContent('#status-line')), 'elapsed time not reported');
  analysed = { page, reply };
  if (!reply.decision) skip('the service reply carries no decision yet');
  const word = await page.getAttribute('#decision', 'data-decision');
  assert(['ACCEPT', 'CONDITIONAL', 'REJECT'].includes(word), `decision ${word}`);
  const cls = await page.getAttribute('#decision', 'class');
  const expected = { ACCEPT: 'pass', CONDITIONAL: 'cond', REJECT: 'fail' }[word];
  assert(cls.includes(expected), `decision colour class ${cls} for ${word}`);
  assert(await page.isVisible('#res-color') && await page.isVisible('#res-pattern'), 'result panels missing');
});

test('a result image opens full size', async () => {
  if (!analysed) skip('no analysis to show');
  const { page, reply } = analysed;
  const names = Object.keys(reply.images || {});
  if (!names.length) skip('the reply lists no result images yet');
  const status = (await page.request.get(base + reply.images[names[0]])).status();
  assert(status === 200, `image answered ${status}`);
  await page.click(`.thumb[data-image="${names[0]}"]`);
  await page.waitForSelector('#lightbox[open]');
  await page.waitForFunction(() => document.querySelector('#lightbox-img').naturalWidth > 0);
  if (names.length > 1) {
    const first = await page.textContent('#lightbox-title');
    await page.keyboard.press('ArrowRight');
    assert(await page.textContent('#lightbox-title') !== first, 'arrow key did not move to the next image');
    await page.waitForFunction(() => document.querySelector('#lightbox-img').naturalWidth > 0);
  }
  await page.click('#lightbox-close');
});

test('each PDF downloads under its report name', async () => {
  if (!analysed) skip('no analysis to download from');
  const { page, reply } = analysed;
  const pairs = reply.single_image_mode ? [['fn_full', 'pdf_url'], ['fn_receipt', 'receipt_url']]
    : [['fn_full', 'pdf_url'], ['fn_color', 'color_report_url'], ['fn_pattern', 'pattern_report_url'], ['fn_receipt', 'receipt_url']];
  const wanted = pairs.filter(([fn, url]) => reply[fn] && reply[url]);
  if (!wanted.length) skip('the reply carries no report addresses yet');
  const buttons = page.locator('.downloads .dl');
  assert(await buttons.count() === wanted.length, `expected ${wanted.length} download buttons`);
  for (let i = 0; i < wanted.length; i++) {
    const name = await buttons.nth(i).getAttribute('data-fn');
    assert(name === reply[wanted[i][0]], `button ${i} offers ${name}, expected ${reply[wanted[i][0]]}`);
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), buttons.nth(i).click()]);
    assert(download.suggestedFilename() === name, `download named ${download.suggestedFilename()}, expected ${name}`);
    const target = path.join(tmp, name);
    await download.saveAs(target);
    const head = fs.readFileSync(target).subarray(0, 5).toString('latin1');
    assert(head === '%PDF-', `${name} is not a PDF`);
  }
});

test('Print opens the full report for printing', async () => {
  if (!analysed) skip('no analysis to print');
  const { page, reply } = analysed;
  await page.click('#print-report');
  await page.waitForSelector('#print-frame', { state: 'attached' });
  const src = await page.getAttribute('#print-frame', 'src');
  assert(src === `${reply.pdf_url}?view=inline`, `print frame shows ${src}`);
  // The frame is given the PDF to show, not a file to save.
  const head = await page.evaluate(async (url) => {
    const r = await fetch(url);
    const bytes = new Uint8Array(await r.arrayBuffer());
    return { disposition: r.headers.get('content-disposition'), type: r.headers.get('content-type'),
      magic: String.fromCharCode(...bytes.slice(0, 5)) };
  }, src);
  assert(head.disposition.startsWith('inline;') && head.type === 'application/pdf' && head.magic === '%PDF-',
    `print frame answer ${JSON.stringify(head)}`);
  // The headless browser's PDF viewer does not survive the later window resizes: the frame goes.
  await page.evaluate(() => document.getElementById('print-frame')?.remove());
});

test('the comparison view shows the pair side by side, as a swipe and under a heat map, zooming together', async () => {
  if (!analysed) skip('no analysis to compare');
  const { page } = analysed;
  await page.click('#tab-results');
  await page.waitForSelector('#res-compare');
  assert(await page.locator('#cmp-stage .cmp-view').count() === 2, 'side by side shows two views');
  // Zooming one view zooms every layer alike.
  const view = page.locator('#cmp-stage .cmp-view').first();
  const box = await view.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -200);
  const transforms = async () => page.$$eval('#res-compare .cmp-layer', (els) => els.map((e) => e.style.transform));
  let all = await transforms();
  assert(all.length === 2 && all.every((tr) => tr === all[0]) && /scale\(1\.25\)/.test(all[0]), `layers not zoomed together: ${all}`);
  await shootAtEverySize(page, 'compare-side', 150);
  await page.click('#cmp-modes [data-mode="swipe"]');
  await page.waitForSelector('#cmp-swipe-view');
  await page.$eval('#cmp-swipe-at', (el) => { el.value = '30'; el.dispatchEvent(new Event('input')); });
  assert((await page.$eval('#cmp-swipe-view .cmp-clip', (e) => e.style.clipPath)) === 'inset(0px 0px 0px 30%)', 'swipe does not follow its slider');
  await shootAtEverySize(page, 'compare-swipe', 150);
  await page.click('#cmp-modes [data-mode="heat"]');
  await page.waitForSelector('#cmp-heat[data-ready="true"]', { state: 'attached' });
  const heat = await page.$eval('#cmp-heat', (c) => [c.width, c.height]);
  assert(heat[0] > 1 && heat[1] > 1, `heat map ${heat}`);
  await page.click('#cmp-reset');
  all = await transforms();
  assert(all.every((tr) => tr === 'translate(0px, 0px) scale(1)'), `reset left ${all[0]}`);
  await shootAtEverySize(page, 'compare-heat', 150);
  await page.click('#cmp-modes [data-mode="side"]');
});

test('results screenshots show nothing cut off', async () => {
  if (!analysed) skip('no analysis to show');
  const { page } = analysed;
  await page.click('#tab-results');
  await shootAtEverySize(page, 'results', 150);
  await page.close();
});

test('KORVO Studio tries the three modes and prints the calibration report', async () => {
  const page = await open('/');
  await loadPair(page);
  await drawCircle(page);
  await page.click('#tab-studio');
  const modesReply = await page.request.get(`${base}/api/alignment/modes`);
  if (modesReply.status() === 404) skip('the alignment routes are not served yet');
  await page.waitForSelector('.mode-card');
  const ids = await page.$$eval('.mode-card', (els) => els.map((e) => e.dataset.mode));
  assert(ids.join() === 'direct,ai_smart_match,bestch', `modes ${ids}`);
  for (const id of ids) {
    const previewReply = page.waitForResponse((r) => r.url().endsWith('/api/alignment/preview'), { timeout: 120_000 });
    await page.click(`.mode-card[data-mode="${id}"] [data-action="try"]`);
    const r = await previewReply;
    assert(r.status() === 200, `preview of ${id} answered ${r.status()}`);
    await page.waitForSelector(`#studio-detail[data-mode="${id}"]`);
    await page.waitForFunction(() => [...document.querySelectorAll('#studio-detail img')].every((i) => i.naturalWidth > 0));
    const previews = await page.$$eval('#studio-detail img', (els) => els.map((e) => e.dataset.preview));
    const expected = id === 'bestch' ? ['ref_source', 'ref_cropped', 'aligned'] : ['ref_source', 'aligned'];
    assert(expected.every((k) => previews.includes(k)), `${id} previews ${previews}`);
    assert(/\d+ ms/.test(await page.textContent(`.mode-card[data-mode="${id}"] .mode-status`)), `${id} shows no time`);
  }
  await page.click('.mode-card[data-mode="bestch"] [data-action="use"]');
  assert(await page.inputValue('#set-alignment_mode') === 'bestch', 'choosing a mode did not set alignment_mode');
  await shootAtEverySize(page, 'studio', 150);
  const replySeen = page.waitForResponse((r) => r.url().endsWith('/api/alignment/processing-report'), { timeout: 120_000 });
  const downloadSeen = page.waitForEvent('download', { timeout: 120_000 }).catch(() => null);
  await page.click('#calibration-report');
  const calReply = await replySeen;
  if (calReply.status() === 500) {
    const body = await calReply.json().catch(() => ({}));
    if (/not available/.test(body.error || '')) skip(`calibration report: service says "${body.error}"`);
  }
  assert(calReply.status() === 200, `calibration report answered ${calReply.status()}`);
  const download = await downloadSeen;
  assert(download, 'no calibration download');
  // The window asks for the zone in the name: the time there is UTC.
  assert(/^Tintora_Calibration_Report_\d{8}_\d{6}_UTC\.pdf$/.test(download.suggestedFilename()), download.suggestedFilename());
  const target = path.join(tmp, download.suggestedFilename());
  await download.saveAs(target);
  assert(fs.readFileSync(target).subarray(0, 5).toString('latin1') === '%PDF-', 'calibration report is not a PDF');
  const text = pdfText(target);
  if (text !== null) {
    // The three tried modes with the times measured here, and the chosen one marked.
    assert(/Processing Time \(ms\)/.test(text), 'measured processing times missing from the report');
    assert(/Selected technique:\s+BESTCH/.test(text), 'chosen technique missing from the report');
  }
  await page.close();
});

test('a region drawn without cropping leaves the images whole; points outside are flagged', async () => {
  const page = await open('/');
  await loadPair(page);
  await page.click('#tool-rect');
  const box = await page.locator('#slot-ref canvas.overlay').boundingBox();
  await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.25);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 4 });
  await page.mouse.up();
  assert(/^x \d+ · y \d+ · \d+ × \d+ px$/.test(await page.textContent('#region-geometry')), 'no geometry readout');
  await page.click('#tool-points');
  await page.mouse.click(box.x + box.width * 0.4, box.y + box.height * 0.4);
  await page.mouse.click(box.x + box.width * 0.8, box.y + box.height * 0.8);
  assert(/1 outside the region/.test(await page.textContent('#points-count')), 'outside point not flagged');
  await page.keyboard.press('Backspace');
  assert((await page.textContent('#points-count')) === '1 point(s) placed', 'Backspace did not take back the last point');
  await page.uncheck('#use-crop');
  const { status, reply } = await analyse(page);
  assert(status === 200, `analysis answered ${status}`);
  const dims = reply.image_dimensions;
  assert(dims.processed_ref.width === dims.ref.width && dims.processed_ref.height === dims.ref.height,
    `uncropped analysis compared ${JSON.stringify(dims.processed_ref)}`);
  await page.close();
});

test('replacing the reference keeps the region when it fits and says so when it cannot', async () => {
  const page = await open('/');
  await loadPair(page);
  await drawCircle(page, 0.2);
  const drawn = await page.textContent('#region-geometry');
  await page.setInputFiles('#file-ref', files.sample);   // same size
  await page.waitForSelector('.toast.pass');
  assert((await page.textContent('.toast.pass')).includes('kept'), 'no note that the region was kept');
  assert(await page.textContent('#region-geometry') === drawn, `region changed: ${await page.textContent('#region-geometry')}`);
  const tiny = path.join(tmp, 'tiny.png');
  fs.writeFileSync(tiny, encodePng(24, 16, () => [120, 80, 60]));
  await page.setInputFiles('#file-ref', tiny);
  await page.waitForSelector('.toast.info');
  assert((await page.textContent('.toast.info')).includes('reset'), 'no note that the region was reset');
  assert((await page.textContent('#setup-chips')).includes('Whole image'), 'region not reset');
  await page.close();
});

test('reset restores the defaults', async () => {
  const page = await open('/');
  const regions = await page.inputValue('#set-region_count');
  await page.fill('#set-region_count', '9');
  await page.selectOption('#set-color_scoring_method', 'csi');
  await page.click('details[data-group="sections"] > summary');
  await page.check('#sec-glcm');
  await page.click('#reset-settings');
  assert(await page.inputValue('#set-region_count') === regions, 'region count not reset');
  assert(await page.inputValue('#set-color_scoring_method') === 'delta_e', 'scoring method not reset');
  assert(!(await page.isChecked('#sec-glcm')), 'texture section not reset');
  await page.close();
});

test('a text file is refused at load; a broken picture gets the service error', async () => {
  const page = await open('/');
  await page.setInputFiles('#file-ref', files.ref);
  await page.setInputFiles('#file-sample', files.notImage);
  await page.waitForSelector('#slot-sample .slot-refused');
  assert((await page.textContent('#slot-sample .slot-refused strong')) === 'This file is not an image', 'refusal not shown');
  assert((await page.textContent('#slot-sample .slot-refused')).includes('notes.txt'), 'refused file not named');
  assert((await page.textContent('#status-line')) !== 'Ready to analyse.', 'a text file made the pair ready');
  // The slot keeps its picture when a text file replaces it.
  await page.setInputFiles('#file-ref', files.notImage);
  await page.waitForSelector('#slot-ref .slot-refused');
  assert(await page.locator('#slot-ref canvas.overlay').count() === 1, 'the reference was dropped for a text file');
  // A file that starts like a PNG but is not one goes on to the service, which has the last word.
  const broken = path.join(tmp, 'broken.png');
  fs.writeFileSync(broken, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from('not really')]));
  await page.setInputFiles('#file-sample', broken);
  await page.waitForSelector('#slot-sample .nopreview');
  assert(await page.locator('#slot-sample .slot-refused').count() === 0, 'refusal still shown');
  const { status } = await analyse(page);
  assert(status === 400, `service answered ${status}`);
  await page.waitForSelector('#error-alert');
  const message = await page.textContent('#error-alert .alert-message');
  assert(message === 'Invalid sample image format', `error shown: ${message}`);
  assert(await page.isEnabled('#analyse'), 'analyse stays disabled after an error');
  await page.close();
});

test('single-image mode analyses the sample alone', async () => {
  const page = await open('/');
  await page.click('#mode-switch [data-mode="single"]');
  assert(!(await page.isVisible('#slot-ref')), 'reference slot still shown');
  await page.setInputFiles('#file-sample', files.sample);
  await page.waitForSelector('#slot-sample canvas.overlay');
  await page.click('#tool-rect');
  const box = await page.locator('#slot-sample canvas.overlay').boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.8, { steps: 5 });
  await page.mouse.up();
  const { status, reply } = await analyse(page);
  if (status === 500 && /not available/.test(reply?.error || '')) skip(`service: ${reply.error}`);
  assert(status === 200, `single analysis answered ${status}: ${JSON.stringify(reply)}`);
  await page.waitForSelector('#decision[data-decision="COMPLETE"]');
  assert(await page.locator('.downloads .dl').count() === 2, 'single mode offers the report and the receipt');
  // The window asks for the measurements and shows them as the report prints them.
  const m = reply.measurements;
  assert(m && m.illuminant === 'D65' && m.points.length > 0, `measurements in the reply: ${JSON.stringify(m)}`);
  const rows = page.locator('#res-measurements table.measurements tbody tr');
  assert(await rows.count() === m.points.length + 1, 'one row per point and the mean');
  const first = m.points[0];
  const cells = await rows.nth(0).locator('td').allTextContents();
  const two = (v) => v.map((x) => Number(x).toFixed(2)).join(' / ');
  assert(cells[0] === String(first.id) && cells[1] === `${first.pos[0]}, ${first.pos[1]}`, `point cells ${cells}`);
  assert(cells[3] === first.rgb.map((x) => Math.trunc(x)).join(' / '), `RGB cell ${cells[3]}`);
  assert(cells[4] === two(first.lab) && cells[5] === two(first.xyz), `Lab / XYZ cells ${cells}`);
  const meanL = m.points.reduce((s, p) => s + p.lab[0], 0) / m.points.length;
  const meanCells = await rows.nth(m.points.length).locator('td').allTextContents();
  assert(meanCells[1].startsWith(meanL.toFixed(2)), `mean row ${meanCells}`);
  // The grid's repeatability, with no reference taken against the cells' mean colour.
  const rep = reply.repeatability;
  assert(rep && rep.cells > 1 && rep.mean_lab, `repeatability in the reply: ${JSON.stringify(rep)}`);
  const facts = await page.locator('#res-repeatability dd').allTextContents();
  assert(facts[0] === String(rep.cells) && facts[1] === rep.mean_de00.toFixed(2)
    && facts[3] === `${rep.ci95_de00[0].toFixed(2)} – ${rep.ci95_de00[1].toFixed(2)}` && facts.length === 7,
    `repeatability shown: ${facts}`);
  const pdf = path.join(tmp, 'single-measured.pdf');
  fs.writeFileSync(pdf, Buffer.from(await (await fetch(base + reply.pdf_url)).arrayBuffer()));
  const text = pdfText(pdf);
  if (text !== null) {
    for (const p of m.points) {
      const row = new RegExp(`\\n\\s*${p.id}\\s+${two(p.lab).split(' / ').join('\\s+')}\\s`);
      assert(row.test(text), `the report prints the L*a*b* shown for point ${p.id}: ${two(p.lab)}`);
    }
  }
  assert((await page.textContent('#decision .decision-sub')).includes('below'), 'the summary points to the table');
  const shownAt = await page.textContent('#res-date');
  assert(shownAt === `${reply.report_date} ${reply.report_time} UTC+3`, `the report time names its zone: ${shownAt}`);
  await shootAtEverySize(page, 'results-single-measurements-en', 300);
  await page.click('#lang-switch [data-lang="tr"]');
  await page.waitForSelector('#res-measurements');
  assert((await page.textContent('#res-measurements .panel-title')) === 'Ölçümler', 'panel title in Turkish');
  assert((await page.textContent('#res-measurements p')).includes('altında'), 'illuminant line in Turkish');
  await shootAtEverySize(page, 'results-single-measurements-tr', 300);
  await page.locator('#res-repeatability').scrollIntoViewIfNeeded();
  await page.locator('#res-measurements').screenshot({ path: path.join(shots, 'results-single-measurements-panel-tr.png') });
  assert(page.problems.length === 0, page.problems.join('\n'));
  await page.close();
});

test('the interface follows the report language', async () => {
  const page = await open('/');
  await page.click('#lang-switch [data-lang="tr"]');
  assert(await page.textContent('#tab-workspace') === 'Çalışma alanı', 'tab not in Turkish');
  assert(await page.inputValue('#set-report_lang') === 'tr', 'report_lang not set');
  assert((await page.textContent('#analyse')) === 'Analiz et', 'action not in Turkish');
  await page.reload();
  await page.waitForSelector('body.ready');
  assert(await page.textContent('#tab-workspace') === 'Çalışma alanı', 'language not kept after reload');
  await page.close();
});

test('textile tolerances: ΔE CMC scoring in the form, ΔE CMC, grade and shade number in the results', async () => {
  const page = await open('/');
  // Left at their defaults, the textile settings are not posted at all.
  const plain = await page.evaluate(async () => {
    const m = await import('/static/js/settings.js');
    return m.collectSettings(m.defaultValues());
  });
  assert(!('cmc_l' in plain) && !('cmc' in plain.thresholds) && !('textile_tolerances' in plain.sections),
    `default settings carry textile keys: ${JSON.stringify(plain)}`);
  await loadPair(page);
  await page.selectOption('#set-color_scoring_method', 'cmc');
  await page.fill('#set-cmc_pass', '60');
  await page.fill('#set-cmc_cond', '70');
  await page.fill('#set-de2000_kl', '2');
  await page.click('details[data-group="sections"] > summary');
  await page.check('#sec-textile_tolerances');
  await page.locator('#set-cmc_l').scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(shots, 'settings-textile.png') });
  const { status, reply } = await analyse(page);
  assert(status === 200, `analysis answered ${status}: ${reply?.error}`);
  assert(reply.color_method_label === 'ΔE CMC(2:1)', `label ${reply.color_method_label}`);
  assert(reply.color_status === 'PASS', `status ${reply.color_status} with mean ΔE CMC ${reply.de_statistics?.cmc?.mean}`);
  assert(/^[1-9]{3}$/.test(reply.shade_number), `shade number ${reply.shade_number}`);
  await page.click('#tab-results');
  await page.waitForSelector('#res-textile');
  const facts = await page.textContent('#res-textile');
  assert(facts.includes(reply.shade_number) && facts.includes(reply.grey_scale_grade.toFixed(2)),
    `textile facts: ${facts}`);
  const head = await page.textContent('#res-textile table.textile thead');
  assert(head.includes('ΔE CMC'), `textile table head: ${head}`);
  const rows = await page.locator('#res-textile table.textile tbody tr').count();
  assert(rows === reply.color_regions.length, `${rows} textile rows for ${reply.color_regions.length} regions`);
  await shootAtEverySize(page, 'results-textile', 150);
  // A tall window shows the whole colour panel, the textile block beside the sampling map.
  await page.setViewportSize({ width: 1380, height: 1900 });
  await page.locator('#res-color').screenshot({ path: path.join(shots, 'results-textile-panel.png') });
  await page.click('#lang-switch [data-lang="tr"]');
  await page.waitForFunction(() => /Ton numarası/.test(document.querySelector('#res-textile')?.textContent || ''));
  await page.locator('#res-color').screenshot({ path: path.join(shots, 'results-textile-panel-tr.png') });
  assert(page.problems.length === 0, page.problems.join('; '));
  await page.close();
});

/** Loads two pictures made here into the reference and sample slots. */
async function loadMade(page, ref, sample) {
  if (ref) {
    await page.setInputFiles('#file-ref', { name: 'print-ref.png', mimeType: 'image/png', buffer: ref });
    await page.waitForSelector('#slot-ref canvas.overlay');
  }
  await page.setInputFiles('#file-sample', { name: 'print-sample.png', mimeType: 'image/png', buffer: sample });
  await page.waitForSelector(ref ? '#slot-sample .stage' : '#slot-sample canvas.overlay');
}

/** Rows of a results table as cell texts. */
const tableCells = (page, selector) => page.$$eval(`${selector} tbody tr`,
  (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent.trim())));

test('print mode: every print colour judged on its own, with its swatches, shares and status, in English and Turkish', async () => {
  const page = await open('/');
  // One colour of four drifted; the others hold.
  await loadMade(page, printPng(0, 3), printPng(40, 5));
  await page.selectOption('#set-color_mode', 'print');
  const { status, reply } = await analyse(page);
  assert(status === 200, `analysis answered ${status}: ${reply?.error}`);
  const colours = reply.print_colors || [];
  assert(colours.length === 4, `${colours.length} print colours found: ${JSON.stringify(reply.print_summary)}`);
  assert(colours.filter((c) => c.status === 'FAIL').length === 1, `statuses ${colours.map((c) => c.status)}`);
  assert(reply.color_status === 'FAIL' && reply.print_summary.status === 'FAIL', `colour status ${reply.color_status}`);
  assert(!reply.uniformity, 'shade map made without being asked for');
  await page.click('#tab-results');
  await page.waitForSelector('#res-shade table.print-colors');
  const cells = await tableCells(page, '#res-shade table.print-colors');
  assert(cells.length === 4, `${cells.length} rows in the print colour table`);
  const failing = cells.filter((r) => r.includes('FAIL'));
  assert(failing.length === 1, `rows marked FAIL: ${JSON.stringify(cells)}`);
  colours.forEach((c, i) => {
    const row = cells[i];
    assert(row[0] === String(c.index), `row ${i} numbered ${row[0]}`);
    assert(row.some((v) => v.includes(c.ref_lab[0].toFixed(2))), `row ${i} lacks the reference L* ${c.ref_lab[0]}: ${row}`);
    assert(row.some((v) => v.includes(c.de00.toFixed(2))), `row ${i} lacks ΔE00 ${c.de00}: ${row}`);
    assert(row.some((v) => v.includes(`${c.ref_share.toFixed(1)} → ${c.sam_share.toFixed(1)} %`)), `row ${i} lacks the shares: ${row}`);
  });
  // The swatch pairs are painted in the colours the service measured.
  const swatches = await page.$$eval('#res-shade table.print-colors tbody tr', (trs) => trs.map((tr) =>
    [...tr.querySelectorAll('.swatch')].map((s) => getComputedStyle(s).backgroundColor)));
  colours.forEach((c, i) => {
    const want = [c.ref_rgb, c.sam_rgb].map((v) => `rgb(${v.join(', ')})`);
    assert(swatches[i].join() === want.join(), `swatches of colour ${c.index}: ${swatches[i]} for ${want}`);
  });
  const box = await page.locator('#res-shade .swatch').first().boundingBox();
  assert(box && box.width >= 10 && box.height >= 10, `swatch too small to see: ${JSON.stringify(box)}`);
  assert(/4 colours found automatically/.test(await page.textContent('#res-shade')), 'how the colours were found is not said');
  await page.setViewportSize({ width: 1380, height: 1600 });
  await page.locator('#res-shade').screenshot({ path: path.join(shots, 'results-print-panel.png') });
  await page.setViewportSize({ width: 1024, height: 1600 });
  await page.locator('#res-shade').screenshot({ path: path.join(shots, 'results-print-panel-1024.png') });
  await shootAtEverySize(page, 'results-print', 150);
  await page.click('#lang-switch [data-lang="tr"]');
  await page.waitForFunction(() => /Baskı renkleri/.test(document.querySelector('#res-shade')?.textContent || ''));
  const tr = await page.textContent('#res-shade');
  assert(/KALDI/.test(tr) && /GEÇTİ/.test(tr) && /renk otomatik bulundu/.test(tr), `print panel in Turkish: ${tr}`);
  assert(!/\b(FAIL|PASS|Print colours|found automatically)\b/.test(tr), `English left in the Turkish panel: ${tr}`);
  await page.locator('#res-shade').screenshot({ path: path.join(shots, 'results-print-panel-tr.png') });
  assert(page.problems.length === 0, page.problems.join('; '));
  await page.close();
});

test('shade uniformity: side–centre–side grid, listing and ending for a pair and for a single picture', async () => {
  const page = await open('/');
  // About 3 L* lighter at both selvedges: listing above the tolerance, ending within.
  const roll = rollPng(1.065);
  await loadMade(page, rollPng(1.065, 9), roll);
  await page.click('details[data-group="sections"] > summary');
  await page.check('#sec-uniformity');
  await page.fill('#set-uniformity_rows', '4');
  const { status, reply } = await analyse(page);
  assert(status === 200, `analysis answered ${status}: ${reply?.error}`);
  const u = reply.uniformity;
  assert(u && u.rows === 4 && u.cells.length === 4, `uniformity ${JSON.stringify(u)}`);
  assert(u.listing_status !== 'PASS' && u.ending_status === 'PASS', `listing ${u.listing_status}, ending ${u.ending_status}`);
  assert(!reply.print_colors, 'print colours without print mode');
  await page.click('#tab-results');
  await page.waitForSelector('#res-shade table.uniformity-grid');
  const grid = await tableCells(page, '#res-shade table.uniformity-grid');
  assert(grid.length === 4 && grid.every((r) => r.length === 4), `grid ${JSON.stringify(grid)}`);
  u.cells.forEach((row, i) => row.forEach((c, b) => {
    assert(grid[i][b + 1].includes(c.L.toFixed(1)) && grid[i][b + 1].includes(c.de.toFixed(2)), `cell ${i},${b}: ${grid[i][b + 1]} for ${JSON.stringify(c)}`);
  }));
  // The heat map: the lighter side cells warmer than the centre's.
  const colours = await page.$$eval('#res-shade table.uniformity-grid tbody tr:first-child td', (tds) => tds.map((td) => getComputedStyle(td).backgroundColor));
  assert(colours[1] !== colours[2] && colours[3] !== colours[2], `side and centre cells look alike: ${colours}`);
  const figures = await tableCells(page, '#res-shade table.uniformity-figures');
  assert(figures.length === 3, `${figures.length} uniformity figures`);
  assert(figures[0].includes(u.listing_de.toFixed(2)) && figures[0].includes(u.listing_status), `listing row ${figures[0]}`);
  assert(figures[1].includes(u.ending_de.toFixed(2)) && figures[1].includes('PASS'), `ending row ${figures[1]}`);
  assert(figures[2].includes(u.max_cell_de.toFixed(2)), `largest cell row ${figures[2]}`);
  await page.setViewportSize({ width: 1380, height: 1600 });
  await page.locator('#res-shade').screenshot({ path: path.join(shots, 'results-uniformity-panel.png') });
  await page.setViewportSize({ width: 1024, height: 1600 });
  await page.locator('#res-shade').screenshot({ path: path.join(shots, 'results-uniformity-panel-1024.png') });
  const shown = await page.textContent('#res-shade');
  assert(shown.includes(u.method_label), `the difference used (${u.method_label}) is not named: ${shown}`);
  await shootAtEverySize(page, 'results-uniformity', 150);
  await page.click('#lang-switch [data-lang="tr"]');
  await page.waitForFunction(() => /Ton düzgünlüğü/.test(document.querySelector('#res-shade')?.textContent || ''));
  const tr = await page.textContent('#res-shade');
  assert(/Kenar/.test(tr) && /Orta/.test(tr) && /Satır 4/.test(tr), `uniformity panel in Turkish: ${tr}`);
  assert(!/\b(Side|Centre|Row|Listing|Ending)\b/.test(tr), `English left in the Turkish panel: ${tr}`);
  await page.locator('#res-shade').screenshot({ path: path.join(shots, 'results-uniformity-panel-tr.png') });
  await page.click('#lang-switch [data-lang="en"]');

  // A single picture of the same roll gets the same figures.
  await page.click('#tab-workspace');
  await page.click('#mode-switch [data-mode="single"]');
  const single = await analyse(page);
  assert(single.status === 200, `single analysis answered ${single.status}: ${single.reply?.error}`);
  const su = single.reply.uniformity;
  assert(su && su.listing_de === u.listing_de && su.ending_de === u.ending_de, `single ${JSON.stringify(su)} and pair ${JSON.stringify(u)}`);
  await page.click('#tab-results');
  await page.waitForSelector('#res-shade table.uniformity-figures');
  assert(await page.locator('#res-shade table.uniformity-grid tbody tr').count() === 4, 'single-image grid rows');
  await page.locator('#res-shade').screenshot({ path: path.join(shots, 'results-uniformity-single.png') });
  assert(page.problems.length === 0, page.problems.join('; '));
  await page.close();
});

/** Drops a file from disk onto an element, as a file dragged from the desktop would arrive. */
async function dropFile(page, selector, file) {
  const data = fs.readFileSync(file).toString('base64');
  const transfer = await page.evaluateHandle(({ data, name }) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], name, { type: 'image/png' }));
    return dt;
  }, { data, name: path.basename(file) });
  await page.dispatchEvent(selector, 'dragenter', { dataTransfer: transfer });
  await page.dispatchEvent(selector, 'dragover', { dataTransfer: transfer });
  await page.dispatchEvent(selector, 'drop', { dataTransfer: transfer });
}

test('images dropped on the slots are loaded with their pixel sizes', async () => {
  const page = await open('/');
  await dropFile(page, '#slot-ref', files.ref);
  await dropFile(page, '#slot-sample', files.sample);
  await page.waitForSelector('#slot-ref canvas.overlay');
  await page.waitForSelector('#slot-sample .stage');
  for (const slot of ['#slot-ref', '#slot-sample']) {
    assert(/^\d+ × \d+ px$/.test(await page.textContent(`${slot} .slot-meta`)), `${slot} shows no pixel size`);
    assert(!(await page.getAttribute(slot, 'class')).includes('dragging'), `${slot} still marked as a drop target`);
  }
  assert((await page.textContent('#status-line')) === 'Ready to analyse.', 'pair not ready after dropping');
  await page.close();
});

/** A pair big enough that an analysis takes a few seconds (time to watch it and to cancel it). */
function bigPair() {
  if (!files.big) {
    const stripes = (shift, warm) => (x, y) => {
      const on = (Math.floor((x + shift) / 5) + Math.floor(y / 5)) % 2;
      const s = on ? 40 : 0;
      return [150 + s + warm, 70 + s, 60 + s];
    };
    files.big = { ref: path.join(tmp, 'big-ref.png'), sample: path.join(tmp, 'big-sample.png') };
    fs.writeFileSync(files.big.ref, encodePng(4000, 3000, stripes(0, 0)));
    fs.writeFileSync(files.big.sample, encodePng(4000, 3000, stripes(2, 6)));
  }
  return files.big;
}

/** Records every state the progress bar shows: [stage, percent] in order. */
async function recordProgress(page) {
  await page.evaluate(() => {
    const bar = document.querySelector('#progress-bar');
    window.progressSeen = [];
    const note = () => {
      const last = window.progressSeen[window.progressSeen.length - 1];
      const now = [bar.dataset.stage || '', Number(bar.getAttribute('aria-valuenow') || 0)];
      if (!last || last[0] !== now[0] || last[1] !== now[1]) window.progressSeen.push(now);
    };
    new MutationObserver(note).observe(bar, { attributes: true });
  });
}

const STAGES = ['', 'decoding', 'region', 'alignment', 'colour', 'pattern', 'reports', 'images', 'done'];
const uploadsDir = process.env.TINTORA_TEST_UPLOADS || '';
const uploads = () => (uploadsDir && fs.existsSync(uploadsDir) ? fs.readdirSync(uploadsDir).sort() : []);

test('the progress bar names the stages in order and reaches 100 %; cancel stops the analysis', async () => {
  const page = await open('/');
  const big = bigPair();
  await page.setInputFiles('#file-ref', big.ref);
  await page.setInputFiles('#file-sample', big.sample);
  await page.waitForSelector('#slot-ref canvas.overlay');
  await recordProgress(page);
  const shotMidRun = page.waitForFunction(() => document.querySelector('#progress-bar')?.dataset.stage, null, { timeout: 120_000 })
    .then(() => page.screenshot({ path: path.join(shots, 'progress-running-1380x860.png') })).catch(() => {});
  const polled = page.waitForRequest((r) => /\/api\/progress\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(r.url()));
  const done = analyse(page);
  done.catch(() => {});
  await polled;
  await page.waitForSelector('#progress-stage:not(:empty)');
  const { status } = await done;
  await shotMidRun;
  assert(status === 200, `analysis answered ${status}`);
  const seen = await page.evaluate(() => window.progressSeen);
  if (process.env.BROWSER_VERBOSE) console.log(JSON.stringify(seen));
  const order = seen.map(([stage]) => STAGES.indexOf(stage));
  assert(order.every((i) => i >= 0), `unknown stage in ${JSON.stringify(seen)}`);
  assert(order.every((i, k) => k === 0 || i >= order[k - 1]), `stages out of order: ${JSON.stringify(seen)}`);
  assert(new Set(order.filter((i) => i > 0 && i < 8)).size >= 2, `too few stages shown: ${JSON.stringify(seen)}`);
  assert(seen.every(([, p], k) => k === 0 || p >= seen[k - 1][1]), `bar went back: ${JSON.stringify(seen)}`);
  assert(JSON.stringify(seen[seen.length - 1]) === '["done",100]', `bar ended at ${JSON.stringify(seen[seen.length - 1])}`);
  // The bar moves inside the long steps, not only from one step to the next. A step that
  // ends between two polls is seen once, so at least one of them must show it moving.
  const moving = ['colour', 'pattern'].filter((stage) =>
    new Set(seen.filter(([s]) => s === stage).map(([, p]) => p)).size >= 2);
  assert(moving.length >= 1, `the bar stood still inside the long steps: ${JSON.stringify(seen)}`);

  // Cancel while the analysis runs: the service answers 409, the page says so, and the
  // upload folder holds nothing of it.
  if (uploadsDir) assert(fs.existsSync(uploadsDir), `no upload folder at ${uploadsDir}`);
  const before = uploads();
  await page.click('#tab-workspace');
  const cancelled = analyse(page);
  cancelled.catch(() => {});
  // The last results are greyed as soon as the next run starts.
  await page.waitForSelector('#view-results.stale', { state: 'attached', timeout: 2000 });
  // Inside the colour step (the pattern step runs beside it): the stop must come from within.
  await page.waitForFunction(() => {
    const bar = document.querySelector('#progress-bar');
    return bar.dataset.stage === 'colour' && Number(bar.getAttribute('aria-valuenow')) > 30;
  }, null, { timeout: 120_000, polling: 20 });
  const deleted = page.waitForResponse((r) => r.url().includes('/api/progress/') && r.request().method() === 'DELETE');
  const clicked = Date.now();
  await page.click('#cancel');
  assert((await deleted).status() === 202, 'cancel not taken');
  const answer = await cancelled;
  if (process.env.BROWSER_VERBOSE) console.log(`cancel answered after ${Date.now() - clicked} ms`);
  assert(answer.status === 409 && answer.reply?.error === 'Analysis cancelled', `cancel answered ${answer.status} ${JSON.stringify(answer.reply)}`);
  assert(!(await page.$('#view-results.stale')), 'results still greyed after the cancel');
  assert(await page.textContent('#status-line') === 'Analysis cancelled.', `status line: ${await page.textContent('#status-line')}`);
  assert(!(await page.isVisible('#error-alert')), 'a cancel is not an error');
  await shootAtEverySize(page, 'progress-cancelled', 100);
  await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
  if (uploadsDir) assert(JSON.stringify(uploads()) === JSON.stringify(before), `files left: ${uploads().filter((f) => !before.includes(f))}`);
  await page.click('#tab-workspace');
  await loadPair(page);
  const next = await analyse(page);
  assert(next.status === 200, `the next analysis answered ${next.status}`);
  await page.close();
});

test('the thesis tab runs the loaded pair and shows its progress', async () => {
  const page = await open('/desktop');
  // Names of their own, so the run cannot be mistaken for the ready-to-test pair.
  const ref = path.join(tmp, 'loaded-reference.png');
  const sample = path.join(tmp, 'loaded-sample.png');
  fs.copyFileSync(files.ref, ref);
  fs.copyFileSync(files.sample, sample);
  await page.setInputFiles('#file-ref', ref);
  await page.setInputFiles('#file-sample', sample);
  await page.waitForSelector('#slot-ref canvas.overlay');
  await page.click('#tab-thesis');
  const intro = await page.textContent('#thesis-pair');
  assert(intro.includes('loaded-reference.png') && intro.includes('loaded-sample.png'), `pair not named: ${intro}`);
  await page.evaluate(() => {
    window.thesisSeen = [];
    new MutationObserver(() => {
      const s = document.querySelector('#thesis-stage');
      if (s && s.textContent && window.thesisSeen[window.thesisSeen.length - 1] !== s.textContent) window.thesisSeen.push(s.textContent);
    }).observe(document.querySelector('#view-thesis'), { subtree: true, childList: true, characterData: true });
  });
  const replySeen = page.waitForResponse((r) => r.url().endsWith('/api/thesis/run'), { timeout: ANALYSIS_TIMEOUT });
  await page.click('#thesis-run');
  const response = await replySeen;
  const reply = await response.json();
  assert(response.status() === 200 && reply.success, `thesis run answered ${response.status()}: ${JSON.stringify(reply)}`);
  assert(reply.images_used?.reference === 'loaded-reference.png' && reply.images_used?.sample === 'loaded-sample.png', `images used ${JSON.stringify(reply.images_used)}`);
  for (const folder of ['Direct_Pixel', 'AI_SmartMatch', 'BESTCH']) {
    const data = JSON.parse(fs.readFileSync(path.join(reply.thesis_folder, folder, 'Data.json'), 'utf8'));
    assert(JSON.stringify(data.metadata.images_used) === '{"reference":"loaded-reference.png","sample":"loaded-sample.png"}', `${folder} Data.json: ${JSON.stringify(data.metadata.images_used)}`);
  }
  await page.waitForSelector('#thesis-images-used');
  assert((await page.textContent('#thesis-images-used')).includes('loaded-sample.png'), 'result does not name the images');
  const seen = await page.evaluate(() => window.thesisSeen);
  assert(seen.some((s) => /^Technique [123] of 3/.test(s)), `no technique progress shown: ${JSON.stringify(seen)}`);
  await shootAtEverySize(page, 'thesis', 150);
  if (process.env.TINTORA_TEST_PROJECT && reply.thesis_folder.startsWith(process.env.TINTORA_TEST_PROJECT)) fs.rmSync(reply.thesis_folder, { recursive: true, force: true });
  await page.close();
});

/** Visible text nodes of the page that are English interface texts without a Turkish twin. */
async function englishLeft(page) {
  return page.evaluate(async () => {
    const { allTexts } = await import('/static/js/i18n.js');
    const pattern = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\{\w+\\\}/g, '.+?')}$`);
    const en = [];
    const tr = [];
    for (const [key, e, t] of allTexts()) {
      if (e !== t) en.push(pattern(e.trim()));
      tr.push(pattern(t.trim()));
      // Names the service sends as data count as English when shown as sent ("raw similarity", "bestch").
      const raw = /^(m|mode|cat|sv|pm|g|v)_(.+)$/.exec(key);
      if (raw && e !== t) en.push(pattern(raw[2].replace(/_/g, ' ')), pattern(raw[2]));
    }
    // Words of the English texts that no Turkish text uses: one of them anywhere on the page is
    // English left over, also in texts that never came from the table.
    // Key names of shortcuts ("Ctrl+Enter") are what the keys say in either language.
    const words = (text) => text.replace(/\{\w+\}|\b(?:Ctrl|Shift|Alt)\+\w+/g, ' ').match(/\p{L}{3,}/gu) || [];
    const trWords = new Set(allTexts().flatMap(([, , t]) => words(t).map((w) => w.toLowerCase())));
    const enWords = new Set(allTexts().flatMap(([, e]) => words(e).map((w) => w.toLowerCase())).filter((w) => !trWords.has(w)));
    const out = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.textContent.trim();
      const el = n.parentElement;
      // Data (names typed by the operator) and text marked as written in English are not interface texts.
      if (!text || !el || el.closest('script, style, [hidden], [translate="no"], [lang="en"]') || !el.checkVisibility()) continue;
      if (en.some((r) => r.test(text)) && !tr.some((r) => r.test(text))) out.add(text);
      else if (words(text).some((w) => enWords.has(w.toLowerCase()))) out.add(text);
    }
    for (const el of document.querySelectorAll('[placeholder], [title], [aria-label]')) {
      if (!el.checkVisibility() || el.closest('[translate="no"], [lang="en"]')) continue;
      for (const attr of ['placeholder', 'title', 'aria-label']) {
        const text = el.getAttribute(attr)?.trim();
        if (text && words(text).some((w) => enWords.has(w.toLowerCase()))) out.add(`${attr}: ${text}`);
      }
    }
    return [...out];
  });
}

test('in Turkish the page shows no English interface text, before and after an analysis', async () => {
  const page = await open('/desktop');
  await loadPair(page);
  await drawCircle(page);
  // An analysis in English first: after switching, the results show in Turkish and the reports
  // can be made again in Turkish.
  const first = await analyse(page);
  assert(first.status === 200, `analysis answered ${first.status}`);
  await page.click('#lang-switch [data-lang="tr"]');
  const leftovers = [];
  const check = async (where) => {
    for (const text of await englishLeft(page)) leftovers.push(`${where}: "${text}"`);
  };
  await page.click('#tab-results');
  await page.waitForSelector('#relang-recreate');
  assert((await page.textContent('#relang-recreate')) === 'Raporları Türkçe yeniden oluştur', 'no offer to re-create in Turkish');
  await check('results (English analysis)');
  await shootAtEverySize(page, 'tr-results-relang', 150);
  const again = page.waitForResponse((r) => r.url().endsWith('/api/analyze'), { timeout: ANALYSIS_TIMEOUT });
  await page.click('#relang-recreate');
  const redo = await (await again).json();
  assert(redo.fn_full.endsWith('_TR.pdf'), `re-created reports named ${redo.fn_full}`);
  assert(redo.region_data === undefined && first.reply.image_dimensions.processed_ref.width === redo.image_dimensions.processed_ref.width, 'the repeat did not use the same region');
  assert(first.reply.sampling_seed !== undefined, 'the reply names no sampling seed');
  assert(redo.sampling_seed === first.reply.sampling_seed, 'the repeat used another sampling seed');
  assert(redo.mean_de00 === first.reply.mean_de00, `the repeat measured other points: ${redo.mean_de00} vs ${first.reply.mean_de00}`);
  await page.waitForFunction(() => !document.querySelector('#relang'));
  await check('results (Turkish analysis)');
  await page.click('#tab-workspace');
  await check('workspace');
  await page.click('#tab-studio');
  await page.waitForSelector('.mode-card');
  for (const id of ['direct', 'ai_smart_match', 'bestch']) {
    const preview = page.waitForResponse((r) => r.url().endsWith('/api/alignment/preview'), { timeout: 120_000 });
    await page.click(`.mode-card[data-mode="${id}"] [data-action="try"]`);
    await preview;
    await page.waitForSelector(`#studio-detail[data-mode="${id}"]`);
    await check(`studio ${id}`);
  }
  await shootAtEverySize(page, 'tr-studio', 150);
  await page.click('#tab-thesis');
  await check('thesis');
  const thesis = page.waitForResponse((r) => r.url().endsWith('/api/thesis/run'), { timeout: ANALYSIS_TIMEOUT });
  await page.click('#thesis-run');
  const run = await (await thesis).json();
  await page.waitForSelector('#thesis-result');
  await check('thesis result');
  await shootAtEverySize(page, 'tr-thesis', 150);
  if (run.thesis_folder && process.env.TINTORA_TEST_PROJECT && run.thesis_folder.startsWith(process.env.TINTORA_TEST_PROJECT)) fs.rmSync(run.thesis_folder, { recursive: true, force: true });
  // Every other tab.
  await page.click('#tab-calibration');
  await page.waitForSelector('#view-calibration :is(button, p)');
  await check('calibration');
  await page.click('#tab-batch');
  await page.waitForSelector('#view-batch button');
  await check('batch');
  await page.click('#tab-history');
  await page.waitForSelector('#history-table, #history-empty');
  await check('history');
  await shootAtEverySize(page, 'tr-history', 150);
  // A refused file and a failed request speak Turkish too.
  await page.click('#tab-workspace');
  await page.setInputFiles('#file-sample', files.notImage);
  await page.waitForSelector('#slot-sample .slot-refused');
  await check('refused file');
  await shootAtEverySize(page, 'tr-workspace-refused', 150);
  assert(leftovers.length === 0, `English left in Turkish:\n      ${leftovers.join('\n      ')}`);
  await page.close();
});

test('workspace screenshots show nothing cut off', async () => {
  const page = await open('/');
  await loadPair(page);
  const box = await drawCircle(page);
  await placePoints(page, box, [[-10, -8], [12, 6]]);
  await shootAtEverySize(page, 'workspace', 200);
  await page.close();
});

test('colour calibration: a chart photo is measured, saved, chosen and applied to the analysis', async () => {
  const chart = path.join(tmp, 'chart.png');
  fs.writeFileSync(chart, chartPng());
  const page = await open('/');
  page.on('dialog', (d) => d.accept());
  await page.click('#tab-calibration');
  await page.setInputFiles('#cal-file', files.ref);
  await page.waitForSelector('#cal-error');
  assert(/No colour chart found/.test(await page.textContent('#cal-error')), 'a photo without a chart shows no error');
  await page.setInputFiles('#cal-file', chart);
  await page.waitForSelector('#cal-outline polygon');
  assert((await page.locator('#cal-patches tr.cal-patch').count()) === 24, 'not 24 patches listed');
  const mean = Number(await page.textContent('#cal-mean'));
  assert(mean >= 0 && mean < 1.5, `mean residual ${mean}`);
  assert((await page.locator('#cal-patches .cal-sw').count()) === 72, 'swatches missing');
  // The fit names its model and quality; the warm light clips the white patch's red, which is said.
  assert(/affine 3×4/.test(await page.textContent('#cal-model')), 'the model is not named');
  assert((await page.textContent('#cal-quality')) === 'poor', 'a clipped white patch is not a poor fit');
  assert(/white patch is clipped/.test(await page.textContent('#cal-poor')), 'the reason is not shown');
  await page.fill('#cal-name', 'Browser cabinet');
  await page.click('#cal-save');
  await page.waitForSelector('#cal-saved');
  // "Save and use": the saved profile is the active one at once, listed as in use.
  await page.waitForSelector('.cal-profile[data-name="Browser cabinet"] .badge.pass');
  assert((await page.inputValue('#set-calibration_profile')) === 'Browser cabinet', 'the profile is not the active one');
  // The profile list stays in sight: it is not pushed below the 24-row patch table.
  for (const [width, height] of [[1380, 860], [1024, 700]]) {
    await page.setViewportSize({ width, height });
    const list = await page.locator('#cal-profiles').boundingBox();
    const patches = await page.locator('#cal-patches').boundingBox();
    assert(list && patches && (list.y < patches.y || list.x + list.width <= patches.x),
      `profile list below the patch table at ${width}×${height}`);
  }
  await shootAtEverySize(page, 'calibration', 200);
  await page.click('#lang-switch .seg[data-lang="tr"]');
  assert((await page.textContent('#tab-calibration')) === 'Renk kalibrasyonu', 'tab not in Turkish');
  assert(/Kamera kalibrasyonu/.test(await page.textContent('#calibration-setting')), 'setting not in Turkish');
  await page.click('#lang-switch .seg[data-lang="en"]');

  // The chosen profile goes with the analysis and comes back in its reply.
  await page.click('#tab-workspace');
  await loadPair(page);
  const { status, reply } = await analyse(page);
  assert(status === 200, `analysis answered ${status}: ${reply?.error}`);
  assert(reply.calibration_profile?.name === 'Browser cabinet', 'the reply names no calibration');
  await page.reload();
  await page.waitForSelector('body.ready');
  await page.waitForSelector('#set-calibration_profile option[value="Browser cabinet"]', { state: 'attached' });
  assert((await page.inputValue('#set-calibration_profile')) === 'Browser cabinet', 'the choice is not kept');
  await page.click('#tab-calibration');
  await page.click('.cal-profile[data-name="Browser cabinet"] button.danger');
  await page.waitForSelector('.cal-profile[data-name="Browser cabinet"]', { state: 'detached' });
  assert((await page.inputValue('#set-calibration_profile')) === '', 'a deleted profile stays active');
  // The one 400 is the photo without a chart.
  const problems = page.problems.filter((p) => !/status of 400/.test(p));
  assert(problems.length === 0, problems.join('; '));
  await page.close();
});

// ---- batch and history ----------------------------------------------------------------------

test('a batch of pieces against the loaded reference shows every piece and saves its CSV and summary', async () => {
  const page = await open('/');
  await loadPair(page);
  await page.click('#tab-batch');
  assert((await page.textContent('#batch-standard')).includes(path.basename(files.ref)), 'standard not named');
  const copy = path.join(tmp, 'piece-copy.png');
  fs.copyFileSync(files.ref, copy);
  await page.setInputFiles('#batch-files', [files.sample, copy, files.notImage]);
  assert(await page.locator('#batch-file-list li').count() === 3, 'chosen pieces not listed');
  // The shade-group tolerance asked for here goes with the batch.
  await page.fill('#batch-tolerance', '0.5');
  await page.evaluate(() => {
    const append = FormData.prototype.append;
    FormData.prototype.append = function (name, value, ...rest) {
      if (name === 'settings') window.batchSettings = value;
      return append.call(this, name, value, ...rest);
    };
  });
  await page.click('#batch-start');
  const sent = JSON.parse(await page.evaluate(() => window.batchSettings));
  assert(sent.shade_group_tolerance === 0.5, `the tolerance is not posted: ${sent.shade_group_tolerance}`);
  await page.waitForSelector('#batch-csv', { timeout: ANALYSIS_TIMEOUT });
  assert((await page.textContent('#batch-count')).startsWith('3 of 3'), 'count not complete');
  // Said beside the count, not over the table; the table now lists the pieces.
  assert(await page.textContent('#batch-outcome') === 'Batch of 3 piece(s) finished.', 'no finished message');
  assert(await page.locator('.toast').count() === 0, 'a toast covers the table');
  assert(await page.locator('#batch-file-list').count() === 0, 'the chosen list still takes the room');
  const rows = page.locator('#batch-table tbody tr');
  assert(await rows.count() === 3, 'a row per piece');
  assert(/Invalid sample image format/.test(await rows.nth(2).textContent()), 'error row missing');
  assert(await page.locator('#batch-table tbody tr[data-piece] .badge').count() === 2, 'decisions missing');
  // The groups' centres are listed, and the rows sort by group or by piece.
  assert(await page.locator('#batch-centres tbody tr').count() >= 1, 'no shade group centres');
  await page.click('#batch-sort-piece');
  assert((await rows.nth(0).getAttribute('data-piece')) === '1', 'rows not in the order given');
  await page.click('#batch-sort-group');
  const groups = await page.$$eval('#batch-table tbody tr[data-piece] td:nth-child(9)', (tds) => tds.map((td) => td.textContent));
  assert(groups.join() === [...groups].sort().join(), `rows not sorted by group: ${groups}`);
  await shootAtEverySize(page, 'batch', 150);
  const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#batch-csv')]);
  const csvFile = path.join(tmp, 'batch.csv');
  await csv.saveAs(csvFile);
  const sheet = fs.readFileSync(csvFile, 'utf8');
  // The spreadsheet form: a byte-order mark, then the English sheet's commas.
  assert(sheet.startsWith('\uFEFF'), 'batch csv has no byte-order mark');
  const lines = sheet.slice(1).trim().split('\r\n');
  assert(lines[0].startsWith('piece,file,decision,'), `csv header ${lines[0]}`);
  assert(lines.length === 4, `csv rows ${lines.length}`);
  const [pdf] = await Promise.all([page.waitForEvent('download'), page.click('#batch-summary')]);
  const pdfFile = path.join(tmp, 'batch_summary.pdf');
  await pdf.saveAs(pdfFile);
  assert(fs.readFileSync(pdfFile).subarray(0, 5).toString('latin1') === '%PDF-', 'summary is not a PDF');
  await page.close();
});

test('a batch asked for the shade map shows each piece\'s listing and ending, and saves them in its CSV', async () => {
  const page = await open('/');
  const made = (name, png) => { const f = path.join(tmp, name); fs.writeFileSync(f, png); return f; };
  const even = made('roll-even.png', rollPng(1, 7));
  await loadMade(page, rollPng(1, 6), fs.readFileSync(even));
  await page.click('details[data-group="sections"] > summary');
  await page.check('#sec-uniformity');
  await page.click('#tab-batch');
  await page.setInputFiles('#batch-files', [even, made('roll-listing.png', rollPng(1.065, 8)), files.notImage]);
  await page.click('#batch-start');
  await page.waitForSelector('#batch-csv', { timeout: ANALYSIS_TIMEOUT });
  await page.click('#batch-sort-piece');
  const heads = await page.$$eval('#batch-table thead th', (ths) => ths.map((th) => th.textContent));
  assert(heads.slice(-2).join() === 'Listing ΔE,Ending ΔE', `batch columns ${heads}`);
  const cells = await tableCells(page, '#batch-table');
  assert(cells.length === 3, `${cells.length} rows`);
  const [listingEven, endingEven] = cells[0].slice(-2).map(Number);
  const [listingSides] = cells[1].slice(-2).map(Number);
  assert(listingEven < 1 && endingEven < 1, `even roll ${cells[0]}`);
  assert(listingSides > 1, `lighter selvedges ${cells[1]}`);
  assert(/Invalid sample image format/.test(cells[2].join(' ')) && cells[2].length === 3, `error row ${cells[2]}`);
  await shootAtEverySize(page, 'batch-shade', 150);
  const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#batch-csv')]);
  const csvFile = path.join(tmp, 'batch-shade.csv');
  await csv.saveAs(csvFile);
  const lines = fs.readFileSync(csvFile, 'utf8').slice(1).trim().split('\r\n');
  assert(lines[0].endsWith(',error,listing_de,ending_de'), `csv header ${lines[0]}`);
  assert(lines[2].split(',').slice(-2).map(Number)[0] === listingSides, `csv row ${lines[2]} for ${listingSides}`);
  await page.click('#lang-switch [data-lang="tr"]');
  await page.waitForFunction(() => /Kenar-orta ΔE/.test(document.querySelector('#batch-table thead')?.textContent || ''));
  assert(page.problems.length === 0, page.problems.join('; '));
  await page.close();
});

test('the history finds analyses by article, sorts, exports CSV and draws the trend', async () => {
  const page = await open('/');
  const settings = JSON.stringify(await page.evaluate(async () => {
    const { collectSettings, defaultValues } = await import('/static/js/settings.js');
    return { ...collectSettings(defaultValues()), article: 'TREND-1' };
  }));
  for (let i = 0; i < 3; i++) {
    const r = await page.request.post(`${base}/api/analyze`, {
      multipart: {
        ref_image: { name: 'std.png', mimeType: 'image/png', buffer: fs.readFileSync(files.ref) },
        sample_image: { name: `roll-${i}.png`, mimeType: 'image/png', buffer: fs.readFileSync(i === 1 ? files.ref : files.sample) },
        settings,
      },
      timeout: ANALYSIS_TIMEOUT,
    });
    assert(r.status() === 200, `analysis ${i} answered ${r.status()}`);
  }
  await page.click('#tab-history');
  await page.fill('#history-article', 'TREND-1');
  await page.click('#history-search');
  await page.waitForSelector('#history-trend-chart');
  assert(await page.locator('#history-trend-chart circle').count() === 3, 'one trend point per analysis');
  assert(await page.locator('#history-trend-chart .bound-pass').count() >= 1, 'pass bound not drawn');
  assert(await page.locator('#history-table tbody tr').count() === 3, 'rows of the article');
  await page.click('#history-table th[data-key="sample_name"]');
  const first = await page.textContent('#history-table tbody tr:first-child td:nth-child(5)');
  assert(first === 'roll-0.png', `sorted first ${first}`);
  await page.fill('#history-q', 'roll-1');
  await page.click('#history-search');
  await page.waitForFunction(() => document.querySelectorAll('#history-table tbody tr').length === 1);
  await page.fill('#history-q', '');
  await page.click('#history-search');
  await page.waitForFunction(() => document.querySelectorAll('#history-table tbody tr').length === 3);
  await shootAtEverySize(page, 'history', 150);
  const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#history-csv')]);
  const csvFile = path.join(tmp, 'history.csv');
  await csv.saveAs(csvFile);
  const sheet = fs.readFileSync(csvFile, 'utf8');
  assert(sheet.startsWith('\uFEFF'), 'history csv has no byte-order mark');
  const lines = sheet.slice(1).trim().split('\r\n');
  assert(lines.length === 4 && lines[0].startsWith('report_id,'), `history csv ${lines.length} lines`);
  await page.click('#lang-switch [data-lang="tr"]');
  assert(await page.textContent('#tab-history') === 'Geçmiş', 'history tab not in Turkish');
  assert((await page.textContent('#history-trend h3')).includes('eğilim'), 'trend title not in Turkish');
  await shootAtEverySize(page, 'history-tr', 150);
  assert(page.problems.length === 0, page.problems.join('\n'));
  await page.close();
});

test('the history sorts every column both ways, lists past batches with their pieces and takes sign-offs', async () => {
  const page = await open('/');
  const kept = (await (await page.request.get(`${base}/api/batches`)).json()).batches;
  if (!kept.length) skip('no batch was run before');
  await page.click('#tab-history');
  await page.waitForSelector('#history-table tbody tr');
  // Every time shown names its zone: the rows' and the batches' (the reports' local time).
  const dates = await page.$$eval('#history-table tbody tr td:nth-child(1)', (tds) => tds.map((td) => td.textContent));
  assert(dates.every((d) => /^\d{4}-\d{2}-\d{2}\d{2}:\d{2}:\d{2} UTC[+-][\d.]+$/.test(d)), `row times without their zone: ${dates}`);
  await page.waitForSelector('#history-batches-table tbody tr');
  const batchDates = await page.$$eval('#history-batches-table tbody tr td:nth-child(1)', (tds) => tds.map((td) => td.textContent));
  assert(batchDates.every((d) => / UTC[+-][\d.]+$/.test(d)), `batch times without their zone: ${batchDates}`);
  // A numeric column and a text column, each ascending then descending.
  for (const [key, col, numeric] of [['color_score', 7, true], ['report_id', 2, false]]) {
    for (const dir of [1, -1]) {
      await page.click(`#history-table th[data-key="${key}"]`);
      const values = await page.$$eval(`#history-table tbody tr td:nth-child(${col})`, (tds) => tds.map((td) => td.textContent));
      const keyed = numeric ? values.filter((v) => v !== '–').map(Number) : values;
      const ordered = [...keyed].sort((a, b) => (numeric ? a - b : String(a).localeCompare(String(b))) * dir);
      assert(JSON.stringify(keyed) === JSON.stringify(ordered), `${key} not sorted ${dir > 0 ? 'up' : 'down'}: ${values}`);
      assert(await page.getAttribute(`#history-table th[data-key="${key}"]`, 'class').then((c) => c.includes(dir > 0 ? 'asc' : 'desc')), `${key} header not marked`);
    }
  }
  // The past batches, and the pieces of one.
  await page.waitForSelector('#history-batches-table tbody tr');
  assert(await page.locator('#history-batches-table tbody tr').count() === kept.length, 'not every batch listed');
  const batch = kept[0];
  await page.click(`#history-batches-table tr[data-batch="${batch.batch_id}"] button`);
  await page.waitForSelector('#history-batch-shown');
  await page.waitForFunction((n) => document.querySelectorAll('#history-table tbody tr').length === n, batch.pieces - batch.failed);
  await shootAtEverySize(page, 'history-batch', 150);
  await page.click('#history-batch-all');
  await page.waitForSelector('#history-batch-shown', { state: 'detached' });
  // A sign-off: asked for in a dialog, shown on the row, kept with its name and comment.
  const row = page.locator('#history-table tbody tr').first();
  const session = await row.getAttribute('data-session');
  await row.locator('.signoff-btn').click();
  await page.waitForSelector('#signoff-dialog');
  await page.fill('#signoff-by', '');
  await page.click('#signoff-save');
  assert(await page.isVisible('#signoff-dialog'), 'signed off without a name');
  await page.selectOption('#signoff-decision', 'hold');
  await page.fill('#signoff-by', 'Ayşe Kaya');
  await page.fill('#signoff-comment', 'awaiting the lab');
  await page.click('#signoff-save');
  const badge = `#history-table tr[data-session="${session}"] .col-signoff .badge`;
  await page.waitForSelector(badge);
  assert(await page.textContent(badge) === 'on hold', `sign-off shown as ${await page.textContent(badge)}`);
  const stored = await (await page.request.get(`${base}/api/history/${session}`)).json();
  assert(stored.signoff?.decision === 'hold' && stored.signoff?.by === 'Ayşe Kaya' && stored.signoff?.comment === 'awaiting the lab', `kept ${JSON.stringify(stored.signoff)}`);
  await page.click('#lang-switch [data-lang="tr"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'beklemede', badge);
  assert(await page.textContent('#history-batches h3') === 'Geçmiş partiler', 'batches not in Turkish');
  await shootAtEverySize(page, 'history-signoff-tr', 150);
  assert(page.problems.length === 0, page.problems.join('\n'));
  await page.close();
});

test('standards: made from the loaded reference, approved, edited into a new version, chosen in the workspace, judged and signed off, EN and TR', async () => {
  const page = await open();
  await loadPair(page);
  await drawCircle(page, 0.3);
  await page.click('#tab-standards');
  await page.waitForSelector('#std-empty');
  // A new standard from the loaded reference and its region.
  await page.click('#std-new');
  assert((await page.textContent('#std-reference')).includes('1.png') || (await page.textContent('#std-reference')).includes('From '), 'the reference is not named');
  await page.fill('#std-f-code', 'DENIM-01');
  await page.fill('#std-f-name', 'Indigo denim');
  await page.fill('#std-f-customer', 'Acme Textiles');
  await page.fill('#std-f-dl', '1.5');
  await page.check('#std-f-illuminants input[value="A"]');
  await page.click('#std-submit');
  await page.waitForSelector('#std-table tr[data-code="DENIM-01"]');
  const row = '#std-table tr[data-code="DENIM-01"]';
  assert((await page.textContent(row)).includes('Draft'), 'a new standard is not a draft');
  // Approval names who approved.
  await page.click(`${row} [data-act="approve"]`);
  await page.fill('#std-approve-by', 'Lab chief');
  await page.click('#std-approve-ok');
  await page.waitForFunction((r) => document.querySelector(r)?.textContent.includes('Approved'), row);
  const v1 = await page.evaluate(() => fetch('/api/standards/DENIM-01').then((r) => r.json()));
  assert(v1.state === 'approved' && v1.approved_by === 'Lab chief', `approved ${JSON.stringify(v1.state)}`);
  assert(JSON.stringify(v1.tolerance.illuminants) === '["D65","A"]' && v1.tolerance.dl === 1.5, `tolerance ${JSON.stringify(v1.tolerance)}`);
  // Editing the approved standard: the tolerance picture follows the limits, and saving makes version 2.
  await page.click(`${row} [data-act="edit"]`);
  await page.waitForSelector('#std-figure polygon.contour-pass');
  assert(await page.isVisible('#std-new-version'), 'no note that saving makes a new version');
  const area = () => page.evaluate(() => {
    const pts = document.querySelector('#std-figure polygon.contour-pass').getAttribute('points').split(' ').map((p) => p.split(',').map(Number));
    let a = 0;
    for (let i = 0; i < pts.length; i++) { const [x1, y1] = pts[i], [x2, y2] = pts[(i + 1) % pts.length]; a += x1 * y2 - x2 * y1; }
    return Math.abs(a / 2);
  });
  const before = await area();
  await page.fill('#std-f-pass', '0.5');
  const after = await area();
  assert(after < before * 0.5, `the pass contour did not shrink with the limit (${before} → ${after})`);
  await page.fill('#std-f-pass', '1.2');
  await shootAtEverySize(page, 'standards-edit', 150);
  await page.click('#std-submit');
  await page.waitForFunction((r) => document.querySelector(r)?.textContent.includes('v2'), row);
  await page.click(`${row} [data-act="versions"]`);
  await page.waitForSelector('#std-versions tr[data-version="2"]');
  assert(await page.locator('#std-versions tbody tr').count() === 2, 'both versions are not listed');
  // An edit from a state another station has changed meanwhile is refused with the service's text.
  await page.click(`${row} [data-act="edit"]`);
  await page.evaluate(() => fetch('/api/standards/DENIM-01', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ notes: 'other station' }) }));
  await page.fill('#std-f-notes', 'mine');
  await page.click('#std-submit');
  await page.waitForSelector('.toast.fail:has-text("Standard changed since it was read")');
  // The browser logs the refused request; it was asked for.
  page.problems = page.problems.filter((p) => !/status of 409/.test(p));
  await page.click('#std-cancel');
  // Search.
  await page.fill('#std-q', 'poplin');
  await page.click('#std-search');
  await page.waitForSelector('#std-empty');
  await page.fill('#std-q', 'acme');
  await page.click('#std-search');
  await page.waitForSelector(row);
  await shootAtEverySize(page, 'standards', 150);
  await page.click('#lang-switch [data-lang="tr"]');
  assert(await page.textContent('#tab-standards') === 'Standartlar', 'standards tab not in Turkish');
  assert((await page.textContent(row)).includes('Taslak'), 'state not in Turkish');
  await shootAtEverySize(page, 'standards-tr', 150);
  await page.click('#lang-switch [data-lang="en"]');

  // Chosen in the workspace instead of the reference picture: version 2 is still a draft.
  await page.click(`${row} [data-act="use"]`);
  await page.waitForSelector('#standard-chosen');
  assert(await page.isHidden('#slot-ref'), 'the reference slot stays beside a chosen standard');
  assert((await page.textContent('#standard-draft-warning')) === 'Draft standard – not for shipment', 'no draft warning in the workspace');
  assert(await page.inputValue('#standard-select') === 'DENIM-01', 'the workspace does not show the chosen standard');
  await shootAtEverySize(page, 'standards-workspace', 150);
  const draftRun = await analyse(page);
  assert(draftRun.status === 200 && draftRun.reply.standard_state === 'draft', `draft analysis ${draftRun.status}`);
  await page.waitForSelector('#res-standard');
  assert((await page.textContent('#res-draft-warning')) === 'Draft standard – not for shipment', 'no draft warning on the results');
  assert(await page.isVisible('#res-signoff-draft') && !(await page.isVisible('#res-signoff-form')), 'a draft result offers a sign-off');
  assert(await page.locator('#res-standard-checks tbody tr').count() === 2, 'not one row per illuminant');
  assert(await page.isVisible('#std-figure-sample'), 'the sample is not placed in the tolerance picture');

  // Approved, the result can be signed off; the sign-off is recorded in the history.
  await page.evaluate(() => fetch('/api/standards/DENIM-01/approve', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ by: 'Lab chief' }) }));
  await page.click('#tab-workspace');
  // The work details go with the analysis.
  await page.fill('#work-customer', 'Acme Textiles');
  await page.fill('#work-order', 'PO-4711');
  await page.fill('#work-lot', 'L-9');
  const run = await analyse(page);
  assert(run.status === 200 && run.reply.standard_state === 'approved' && run.reply.standard.version === 2, `approved analysis ${run.status}`);
  assert(run.reply.work_details?.order === 'PO-4711' && run.reply.work_details.lot === 'L-9', `work details ${JSON.stringify(run.reply.work_details)}`);
  await page.waitForSelector('#res-signoff-form');
  const approvedLine = await page.textContent('#res-standard p.muted');
  assert(run.reply.standard.zone === 'UTC+3' && approvedLine.includes(`${run.reply.standard.approved_at} UTC+3`),
    `the approval time does not name its zone: ${approvedLine}`);
  await page.selectOption('#res-signoff-decision', 'hold');
  await page.fill('#res-signoff-by', 'Mehmet');
  await page.fill('#res-signoff-comment', 'shade check');
  await page.click('#res-signoff-submit');
  await page.waitForSelector('#res-signoff-list li.latest:has-text("On hold")');
  const kept = await page.evaluate((id) => fetch(`/api/history/${id}`).then((r) => r.json()), run.reply.session_id);
  assert(kept.signoff?.decision === 'hold' && kept.signoff.by === 'Mehmet' && kept.standard_version === 2, `history ${JSON.stringify(kept.signoff)}`);
  await shootAtEverySize(page, 'standards-results', 200);
  // The history shows the sign-off on the analysis's row.
  await page.click('#tab-history');
  const badge = `#history-table tr[data-session="${run.reply.session_id}"] .col-signoff .badge`;
  await page.waitForSelector(badge);
  assert(await page.textContent(badge) === 'on hold', `the history shows the sign-off as ${await page.textContent(badge)}`);
  await page.click('#tab-results');
  await page.click('#lang-switch [data-lang="tr"]');
  assert((await page.textContent('#res-signoff h4')) === 'Onay', 'sign-off not in Turkish');
  assert((await page.textContent('#res-signoff-list li.latest')).includes('Beklemede'), 'sign-off decision not in Turkish');
  await shootAtEverySize(page, 'standards-results-tr', 200);
  // Back to a reference picture: the slot returns. The work details stayed; a new lot clears lot and piece.
  await page.click('#tab-workspace');
  assert(await page.inputValue('#work-lot') === 'L-9' && await page.textContent('#work-details .work-title') === 'İş bilgileri', 'work details not kept or not in Turkish');
  await page.click('#work-new-lot');
  assert(await page.inputValue('#work-lot') === '' && await page.inputValue('#work-order') === 'PO-4711', 'a new lot does not clear the lot only');
  await page.selectOption('#standard-select', '');
  assert(await page.isVisible('#slot-ref'), 'the reference slot does not come back');
  assert(page.problems.length === 0, page.problems.join('\n'));
  await page.close();
});

// ---- run ------------------------------------------------------------------------------------

const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tintora-chromium-'));
let passed = 0;
let failed = 0;
let skipped = 0;
try {
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath(), headless: true, args, acceptDownloads: true,
    viewport: { width: SIZES[0][0], height: SIZES[0][1] },
  });
  context.setDefaultTimeout(30_000);
  console.log(`images: ${files.source}`);
  // BROWSER_TESTS=<pattern> runs only the tests whose names match (while working on them).
  const only = process.env.BROWSER_TESTS ? new RegExp(process.env.BROWSER_TESTS) : null;
  for (const { name, fn } of tests) {
    if (only && !only.test(name)) continue;
    const started = Date.now();
    try {
      await fn();
      passed++;
      console.log(`ok    ${name} (${Date.now() - started} ms)`);
    } catch (err) {
      if (err instanceof Skip) {
        skipped++;
        console.log(`skip  ${name}: ${err.message}`);
      } else {
        failed++;
        console.log(`FAIL  ${name}\n      ${String(err?.stack || err).split('\n').slice(0, 4).join('\n      ')}`);
      }
    }
  }
} finally {
  await context?.close().catch(() => {});
  fs.rmSync(userDataDir, { recursive: true, force: true });
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(`screenshots: ${shots}`);
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed ? 1 : 0);
