// Tintora workspace: wires the image slots, the region tool, the settings panel, the analysis
// request, the results, KORVO Studio and (in the desktop window) the thesis run.

import { h, $, clear, confirmDialog, zoneName } from './dom.js';
import { t, setLanguage, language, applyTexts, serviceText } from './i18n.js';
import { loadSchema, loadValues, defaultValues, saveValues, renderSettings, validate, collectSettings } from './settings.js';
import { createSlot, fitStage } from './images.js';
import { createRegionTool } from './region.js';
import { postForm, isDesktop } from './api.js';
import { renderResults } from './results.js';
import { createStudio } from './studio.js';
import { createThesis } from './thesis.js';
import { newProgressId, watchProgress, showProgress } from './progress.js';
import { createCalibration } from './calibration.js';
import { createHistory } from './history.js';
import { createBatch } from './batch.js';
import { createStandards, standardResultCard, signoffForm, stateWord } from './standards.js';
import { label } from './labels.js';
import { languageNotice, settingsInLanguage } from './relang.js';

// The settings form is built from the service's settings table; when it cannot be fetched the
// panel says so and offers to try again, and analyses wait for it.
await loadSchema();

const app = {
  values: loadValues(),
  mode: 'dual',
  tab: 'workspace',
  reply: null,
  standard: null,  // the standard chosen instead of a reference picture
  signoffs: [],
  running: null,   // { controller, started, timer, watch }
};

setLanguage(app.values.report_lang);

// ---- notifications ---------------------------------------------------------------------------

function notify(message, cls = 'info') {
  if (!message) return;
  const toast = h('div', { class: `toast ${cls}`, role: 'status' }, message);
  $('#toasts').appendChild(toast);
  setTimeout(() => toast.classList.add('leaving'), 5000);
  setTimeout(() => toast.remove(), 5600);
}

function showError(title, message, details = []) {
  const box = $('#alerts');
  const shown = serviceText(message);
  clear(box).appendChild(h('div', { class: 'alert fail', role: 'alert', id: 'error-alert' },
    h('div', { class: 'alert-body' }, h('strong', {}, title), h('p', { class: 'alert-message' }, shown),
      shown !== message ? h('p', { class: 'muted small' }, message) : null,
      details.length ? h('ul', {}, details.map((d) => h('li', {}, d))) : null),
    h('button', { type: 'button', class: 'btn small ghost', onclick: () => clear(box) }, t('dismiss'))));
}

function clearError() {
  clear($('#alerts'));
}

// ---- images and region -------------------------------------------------------------------------

const region = createRegionTool((state) => {
  // Points placed by hand are what the operator wants measured: the grid would ignore them.
  if (state.points.length > 0 && app.values.sampling_mode === 'grid' && panel) {
    panel.set('sampling_mode', 'manual');
    notify(t('sampling_now_manual'));
  }
  updateChips();
});
const slots = {};

function primarySlot() {
  return app.mode === 'single' ? slots.sample : slots.ref;
}

function onSlotChange(slot) {
  clearError();
  if (slot === primarySlot()) {
    // A replaced picture keeps the drawn region when it still fits.
    const outcome = region.attach(slot, 'fit');
    if (outcome === 'reset' && slot.file) notify(t('region_was_reset'), 'info');
    else if (outcome === 'kept') notify(t('region_was_kept'), 'pass');
  }
  observeStage(slot);
  studio.reset();
  updateReady();
}

const resizer = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const slot = Object.values(slots).find((s) => s.stage && s.stage.parentElement === entry.target);
    if (slot) fitStage(slot);
  }
});

function observeStage(slot) {
  if (slot.stage) resizer.observe(slot.stage.parentElement);
}

function setMode(mode) {
  clearError();
  app.mode = mode === 'single' ? 'single' : 'dual';
  document.body.dataset.mode = app.mode;
  for (const btn of document.querySelectorAll('#mode-switch .seg')) {
    const on = btn.dataset.mode === app.mode;
    btn.classList.toggle('active', on);
    btn.setAttribute('aria-pressed', String(on));
  }
  region.detachFrom(app.mode === 'single' ? slots.ref : slots.sample);
  slots.ref.root.hidden = app.mode === 'single' || Boolean(app.standard);
  region.attach(primarySlot(), true);
  requestAnimationFrame(() => Object.values(slots).forEach(fitStage));
  studio.render();
  updateReady();
}

// ---- settings ---------------------------------------------------------------------------------

let panel = null;

function onSettings(values) {
  if (values.report_lang !== language()) {
    setLanguage(values.report_lang);
    relabel();
  }
  panel?.markInvalid(new Set(validate(values).map((e) => e.id)));
  updateChips();
}

function relabel() {
  applyTexts();
  panel.rebuild();
  for (const btn of document.querySelectorAll('#lang-switch .seg')) btn.classList.toggle('active', btn.dataset.lang === language());
  Object.values(slots).forEach((s) => s.render());
  Object.values(slots).forEach(observeStage);
  region.attach(primarySlot(), false);
  localiseModes();
  studio.render();
  calibration.render();
  thesis?.render();
  historyView.render();
  batchView.render();
  standardsView.render();
  renderStandardPick();
  renderWorkDetails();
  showResults();
  updateReady();
}

function localiseModes() {
  const select = $('#set-alignment_mode');
  if (!select) return;
  for (const m of studio.modes()) {
    const opt = [...select.options].find((o) => o.value === m.id);
    if (opt) opt.textContent = language() === 'tr' ? m.name_tr || m.name : m.name;
  }
}

// The work the pictures belong to: kept while the window is open, cleared for a new lot.
const WORK_FIELDS = ['customer', 'order', 'article', 'lot', 'piece'];
const work = Object.fromEntries(WORK_FIELDS.map((k) => [k, '']));

function currentSettings() {
  const settings = collectSettings(app.values, region.points());
  for (const k of WORK_FIELDS) if (work[k].trim()) settings[k] = work[k].trim();
  return settings;
}

function renderWorkDetails() {
  const box = $('#work-details');
  if (!box) return;
  clear(box).append(h('span', { class: 'work-title' }, t('work_details')),
    ...WORK_FIELDS.map((k) => h('label', { class: 'field' }, h('span', {}, t(`work_${k}`)),
      h('input', { type: 'text', id: `work-${k}`, value: work[k], maxlength: 200, oninput: (ev) => { work[k] = ev.target.value; } }))),
    h('button', { type: 'button', class: 'btn small ghost', id: 'work-new-lot', title: t('work_new_lot_hint'), onclick: () => {
      // A new lot keeps the customer and order, the rest starts again.
      for (const k of ['article', 'lot', 'piece']) work[k] = '';
      renderWorkDetails();
    } }, t('work_new_lot')));
}

// ---- status chips and readiness ----------------------------------------------------------------

function modeName(id) {
  const m = studio.modes().find((x) => x.id === id);
  if (!m) return label('mode', id);
  return language() === 'tr' ? m.name_tr || m.name : m.name;
}

function updateChips() {
  const chips = $('#setup-chips');
  const items = [];
  // No mode before the settings have loaded.
  if (app.mode === 'dual' && app.values.alignment_mode) items.push([t('chip_alignment'), modeName(app.values.alignment_mode)]);
  items.push([t('chip_region'), region.summary()]);
  items.push([t('chip_points'), String(region.points().length)]);
  if (app.values.calibration_profile) items.push([calibrationLabel(), app.values.calibration_profile]);
  clear(chips).append(...items.map(([k, v]) => h('span', { class: 'chip' }, h('span', { class: 'muted' }, `${k}:`), v)));
}

function calibrationLabel() {
  return language() === 'tr' ? 'Kalibrasyon' : 'Calibration';
}

function pairReady() {
  if (app.mode === 'dual' && app.standard) return Boolean(slots.sample.file);
  return app.mode === 'single' ? Boolean(slots.sample.file) : Boolean(slots.ref.file && slots.sample.file);
}

function updateReady() {
  const btn = $('#analyse');
  btn.disabled = Boolean(app.running);
  if (!app.running) {
    $('#status-line').textContent = pairReady() ? t('ready_go') : t(app.mode === 'single' ? 'ready_single' : 'ready_dual');
  }
  updateChips();
}

// ---- analysis ---------------------------------------------------------------------------------

async function analyse() {
  if (app.running) return;
  clearError();
  if (!pairReady()) {
    showError(t('error_title'), t(app.mode === 'single' ? 'error_need_sample' : 'error_need_images'));
    return;
  }
  const problems = validate(app.values);
  if (app.values.sampling_mode === 'manual' && region.points().length === 0) {
    problems.push({ id: 'sampling_mode', message: t('error_manual_points') });
  }
  if (problems.length) {
    panel.markInvalid(new Set(problems.map((p) => p.id)));
    showError(t('error_title'), t('error_settings'), problems.map((p) => p.message));
    return;
  }
  const settings = currentSettings();
  const regionData = region.buildRegionData();
  const fields = {
    sample_image: slots.sample.file,
    settings,
    region_data: regionData,
    single_image_mode: app.mode === 'single' ? 'true' : 'false',
  };
  if (app.mode === 'dual' && app.standard) {
    // The standard brings its own picture and region.
    fields.standard = app.standard.code;
    delete fields.region_data;
  } else if (app.mode === 'dual') {
    fields.ref_image = slots.ref.file;
  }
  await submit(fields);
}

/** Makes the shown analysis again with the reports in the interface language. */
async function recreateInLanguage() {
  const last = app.posted;
  if (!last || app.running) return;
  await submit({ ...last, settings: settingsInLanguage(last.settings, app.reply, language()) });
}

async function submit(fields) {
  clearError();
  const controller = new AbortController();
  const started = performance.now();
  fields.progress_id = newProgressId();
  const showStage = (record) => showProgress($('#progress-bar'), $('#progress-stage'), record);
  showStage(null);
  const watch = watchProgress(fields.progress_id, (record) => { if (app.running?.watch === watch) showStage(record); });
  app.running = { controller, started, timer: null, watch };
  document.body.classList.add('busy');
  // The shown results are not those of the run now going: greyed until it ends.
  $('#view-results').classList.add('stale');
  $('#progress').hidden = false;
  $('#cancel').hidden = false;
  const tick = () => {
    const s = ((performance.now() - started) / 1000).toFixed(1);
    $('#elapsed').textContent = t('elapsed', { s });
  };
  tick();
  app.running.timer = setInterval(tick, 100);
  $('#status-line').textContent = t('analysing');
  updateReady();

  try {
    const reply = await postForm('/api/analyze', fields, { signal: controller.signal });
    app.posted = { ...fields, progress_id: undefined };
    const secs = ((performance.now() - started) / 1000).toFixed(1);
    watch.stop();
    showStage({ stage: 'done', fraction: 1 });
    app.reply = reply;
    app.signoffs = [];
    // The results keep their own view of the reference, so replacing the image later does not
    // blank the sampling map.
    if (app.resultRef) URL.revokeObjectURL(app.resultRef.url);
    app.resultRef = fields.ref_image && slots.ref.decoded ? { url: URL.createObjectURL(fields.ref_image), decoded: true } : null;
    if (app.resultSample) URL.revokeObjectURL(app.resultSample.url);
    app.resultSample = fields.sample_image && slots.sample.decoded ? { url: URL.createObjectURL(fields.sample_image), decoded: true } : null;
    showResults();
    markResultsTab();
    showTab('results');
    finish();
    $('#status-line').textContent = t('done_in', { s: secs });
    if (reply.history && reply.history.recorded === false) {
      notify(t('history_not_recorded', { e: reply.history.error || '' }), 'fail');
    }
  } catch (err) {
    finish();
    if (err?.name === 'AbortError' || err?.status === 409) {
      $('#status-line').textContent = t('cancelled');
    } else {
      showError(t('error_title'), err.message);
      $('#status-line').textContent = '';
    }
  }
}

/** Asks the service to stop the running analysis (it answers "cancelled" at its next stage);
 *  when the service cannot be asked, the page stops waiting instead. */
async function cancelAnalysis() {
  const run = app.running;
  if (!run || run.cancelling) return;
  run.cancelling = true;
  $('#cancel').disabled = true;
  $('#status-line').textContent = t('cancelling');
  if (!(await run.watch.cancel())) run.controller.abort();
}

function finish() {
  if (!app.running) return;
  clearInterval(app.running.timer);
  app.running.watch?.stop();
  app.running = null;
  document.body.classList.remove('busy');
  $('#view-results').classList.remove('stale');
  $('#progress').hidden = true;
  $('#cancel').hidden = true;
  $('#cancel').disabled = false;
  updateReady();
}

function markResultsTab() {
  const dot = $('#results-dot');
  const d = String(app.reply?.decision || '');
  dot.className = `dot ${{ ACCEPT: 'pass', CONDITIONAL: 'cond', REJECT: 'fail' }[d] || 'info'}`;
  dot.hidden = !app.reply;
}

// The zone of the shown analysis's times: the offset it was posted with.
function resultsZone() {
  try {
    const posted = app.posted?.settings;
    return zoneName((typeof posted === 'string' ? JSON.parse(posted) : posted || {}).timezone_offset);
  } catch {
    return '';
  }
}

function resultsContext() {
  return { refSlot: app.resultRef || null, sampleSlot: app.resultSample || null, openImage, notify, zone: resultsZone() };
}

function showResults() {
  const view = $('#view-results');
  renderResults(view, app.reply, resultsContext());
  const card = standardResultCard(app.reply);
  if (app.reply && !app.reply.single_image_mode) {
    const signoff = signoffForm(app.reply.session_id, {
      draft: app.reply.standard_state === 'draft',
      recorded: Boolean(app.reply.session_id) && app.reply.history?.recorded !== false,
      signoffs: app.signoffs,
      zone: resultsZone(),
      notify,
      onDone: (entry) => { app.signoffs = entry?.signoffs || []; showResults(); },
    });
    const summary = view.querySelector('.summary');
    const after = h('div', { class: 'std-result-wrap' }, card, signoff);
    if (summary) summary.after(after); else view.appendChild(after);
  }
  const note = app.posted ? languageNotice(app.reply, language(), recreateInLanguage) : null;
  if (note) view.prepend(note);
}

// ---- tabs and lightbox -------------------------------------------------------------------------

function showTab(name) {
  app.tab = name;
  document.body.dataset.tab = name;
  for (const btn of document.querySelectorAll('.tabs [data-tab]')) {
    const on = btn.dataset.tab === name;
    btn.classList.toggle('active', on);
    btn.setAttribute('aria-selected', String(on));
  }
  for (const view of document.querySelectorAll('.view')) view.hidden = view.id !== `view-${name}`;
  if (name === 'workspace') {
    renderStandardPick(true);
    requestAnimationFrame(() => Object.values(slots).forEach(fitStage));
  }
  if (name === 'studio') studio.render();
  if (name === 'thesis') thesis?.render();
  if (name === 'calibration') calibration.load();
  if (name === 'history') historyView.load();
  if (name === 'batch') batchView.render();
  if (name === 'standards') standardsView.load();
}

let gallery = [];

/** Shows one result image; the arrow keys step through the others of the same analysis. */
function openImage(url, label) {
  gallery = [...document.querySelectorAll('#res-images .thumb')].map((b) => ({ url: b.querySelector('img').src, label: b.querySelector('span').textContent }));
  const dlg = $('#lightbox');
  dlg.dataset.index = String(Math.max(0, gallery.findIndex((g) => g.url.endsWith(url))));
  $('#lightbox-img').src = url;
  $('#lightbox-img').alt = label;
  $('#lightbox-title').textContent = label;
  $('#lightbox-open').href = url;
  $('#lightbox-open').textContent = t('open_full');
  $('#lightbox-close').textContent = t('close');
  dlg.showModal();
}

// ---- start -----------------------------------------------------------------------------------

const studio = createStudio($('#view-studio'), {
  getPair: () => (app.mode === 'dual' && slots.ref?.file && slots.sample?.file ? { ref: slots.ref.file, sample: slots.sample.file } : null),
  getRegion: () => region.buildRegionData(),
  getMode: () => app.values.alignment_mode,
  setMode: (id) => { panel.set('alignment_mode', id); notify(`${t('chip_alignment')}: ${modeName(id)}`, 'pass'); },
  notify,
  zoneInNames: () => currentSettings().zone_in_names === true,
});

const calibration = createCalibration($('#view-calibration'), $('#calibration-setting'), {
  getActive: () => app.values.calibration_profile || '',
  setActive: (name) => { app.values.calibration_profile = name; saveValues(app.values); updateChips(); },
  notify,
});

let thesis = null;

const historyView = createHistory($('#view-history'), { notify, confirm: confirmDialog, operatorName: () => app.values?.operator || '' });
const batchView = createBatch($('#view-batch'), {
  getReference: () => slots.ref?.file || null,
  getSettings: () => currentSettings(),
  getRegion: () => region.buildRegionData(),
  notify,
});

// ---- the standard judged against ----------------------------------------------------------------

const standardsView = createStandards($('#view-standards'), {
  getReference: () => (app.mode === 'dual' && slots.ref?.file
    ? { file: slots.ref.file, region: region.buildRegionData(), summary: region.summary() } : null),
  onChoose: (std) => { chooseStandard(std); showTab('workspace'); notify(t('std_in_use', { code: std.code, v: std.version, name: std.name || '' }), 'pass'); },
  notify,
  confirm: confirmDialog,
});

function chooseStandard(std) {
  app.standard = std || null;
  if (app.standard && app.mode !== 'dual') setMode('dual');
  slots.ref.root.hidden = app.mode === 'single' || Boolean(app.standard);
  renderStandardPick();
  requestAnimationFrame(() => Object.values(slots).forEach(fitStage));
  updateReady();
}

/** The workspace's choice between a reference picture and a standard of the library. */
async function renderStandardPick(refresh = false) {
  const box = $('#standard-pick');
  if (!box) return;
  const known = refresh ? await standardsView.load().catch(() => null) || [] : standardsView.list();
  // The chosen standard as the library has it now (it may have been approved meanwhile).
  if (app.standard) app.standard = known.find((s) => s.code === app.standard.code) || app.standard;
  const usable = known.filter((s) => s.state !== 'retired');
  if (app.standard && !usable.some((s) => s.code === app.standard.code)) usable.unshift(app.standard);
  const select = h('select', { id: 'standard-select', onchange: (ev) => chooseStandard(usable.find((s) => s.code === ev.target.value) || null) },
    h('option', { value: '' }, t('std_workspace_picture')),
    usable.map((s) => h('option', { value: s.code, selected: app.standard?.code === s.code }, `${s.code} v${s.version} – ${s.name || ''} (${stateWord(s.state)})`)));
  const std = app.standard;
  clear(box).append(h('label', { class: 'field inline' }, h('span', {}, t('std_workspace_label')), select));
  if (std) box.append(h('div', { class: 'standard-chosen', id: 'standard-chosen' },
      h('img', { src: `/api/standards/${encodeURIComponent(std.code)}/picture`, alt: t('std_picture_alt', { code: std.code }), class: 'standard-thumb' }),
      h('div', {},
        h('strong', {}, t('std_in_use', { code: std.code, v: std.version, name: std.name || '' })),
        std.state === 'draft' ? h('p', { class: 'alert fail draft-warning', id: 'standard-draft-warning' }, t('std_draft_warning')) : null,
        h('p', { class: 'muted small' }, t('std_workspace_hint')))));
}

function start() {
  const desktop = isDesktop();
  applyTexts();
  slots.ref = createSlot($('#slot-ref'), 'ref', onSlotChange);
  slots.sample = createSlot($('#slot-sample'), 'sample', onSlotChange);
  panel = renderSettings($('#settings'), app.values, onSettings);
  $('#settings').addEventListener('submit', (ev) => ev.preventDefault());

  $('#reset-settings').addEventListener('click', () => {
    const fresh = defaultValues();
    for (const key of Object.keys(app.values)) delete app.values[key];
    Object.assign(app.values, fresh);
    saveValues(app.values);
    setLanguage(app.values.report_lang);
    relabel();
    panel.markInvalid(new Set());
  });
  for (const btn of document.querySelectorAll('#mode-switch .seg')) btn.addEventListener('click', () => setMode(btn.dataset.mode));
  for (const btn of document.querySelectorAll('#lang-switch .seg')) {
    btn.classList.toggle('active', btn.dataset.lang === language());
    btn.addEventListener('click', () => {
      panel.set('report_lang', btn.dataset.lang);
    });
  }
  for (const btn of document.querySelectorAll('.tabs [data-tab]')) btn.addEventListener('click', () => showTab(btn.dataset.tab));
  $('#analyse').addEventListener('click', analyse);
  $('#cancel').addEventListener('click', cancelAnalysis);
  $('#lightbox-close').addEventListener('click', () => $('#lightbox').close());
  $('#lightbox').addEventListener('click', (ev) => { if (ev.target === $('#lightbox')) $('#lightbox').close(); });
  $('#lightbox').addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowRight' && ev.key !== 'ArrowLeft' || gallery.length < 2) return;
    const step = ev.key === 'ArrowRight' ? 1 : -1;
    const i = (Number($('#lightbox').dataset.index) + step + gallery.length) % gallery.length;
    $('#lightbox').dataset.index = String(i);
    $('#lightbox-img').src = gallery[i].url;
    $('#lightbox-img').alt = gallery[i].label;
    $('#lightbox-title').textContent = gallery[i].label;
    $('#lightbox-open').href = gallery[i].url;
  });
  document.addEventListener('keydown', (ev) => {
    if ((ev.ctrlKey || ev.metaKey) && ev.key === 'Enter') analyse();
  });
  // Files dropped outside a slot would otherwise be opened by the browser, losing the work.
  window.addEventListener('dragover', (ev) => ev.preventDefault());
  window.addEventListener('drop', (ev) => ev.preventDefault());

  if (desktop) {
    $('#tab-thesis').hidden = false;
    thesis = createThesis($('#view-thesis'), {
      getSettings: currentSettings, getRegion: () => region.buildRegionData(), slots, notify,
    });
  }
  setMode('dual');
  renderResults($('#view-results'), null, resultsContext());
  studio.load().then(() => { localiseModes(); updateChips(); });
  calibration.load();
  renderStandardPick(true);
  renderWorkDetails();
  onSettings(app.values);
  showTab('workspace');
  document.body.classList.add('ready');
}

start();
