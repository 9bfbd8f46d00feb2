// KORVO Studio: try the alignment modes on the loaded pair, compare previews and metrics,
// choose the mode the analysis uses, and print the calibration report of the modes tried.

import { h, clear, num } from './dom.js';
import { t, language, serviceText } from './i18n.js';
import { getJson, postForm, downloadFile } from './api.js';
import { label } from './labels.js';

// Line icons for the mode table's icon names; fixed markup, never data from the service.
const ICONS = {
  grid: '<path d="M4 4h16v16H4zM4 10h16M4 15h16M10 4v16M15 4v16"/>',
  cpu: '<path d="M7 7h10v10H7zM10 10h4v4h-4zM9 3v4M15 3v4M9 17v4M15 17v4M3 9h4M3 15h4M17 9h4M17 15h4"/>',
  crop: '<path d="M6 2v16h16M2 6h16v16"/>',
};

function icon(name) {
  const span = h('span', { class: 'mode-icon', 'aria-hidden': 'true' });
  span.innerHTML = `<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${ICONS[name] || ICONS.grid}</svg>`;
  return span;
}
const HIDDEN_METRICS = new Set(['applied', 'description', 'reason']);

export function createStudio(root, { getPair, getRegion, getMode, setMode, notify, zoneInNames = () => false }) {
  let modes = [];
  let modesError = null;
  let active = null;
  const tried = new Map();   // mode id → { metrics, previews } or { error }
  const busy = new Set();
  let calBusy = false;

  async function loadModes() {
    try {
      const reply = await getJson('/api/alignment/modes');
      modes = Array.isArray(reply.modes) ? reply.modes : [];
      modesError = null;
    } catch (err) {
      modesError = err.message;
    }
    render();
    return modes;
  }

  const name = (m) => (language() === 'tr' ? m.name_tr || m.name : m.name);
  const description = (m) => (language() === 'tr' ? m.description_tr || m.description : m.description);

  async function tryMode(id) {
    const pair = getPair();
    if (!pair) return;
    busy.add(id);
    active = id;
    render();
    const started = performance.now();
    try {
      const reply = await postForm('/api/alignment/preview', {
        ref_image: pair.ref, sample_image: pair.sample, mode: id, region_data: getRegion(),
      });
      const elapsed = Math.round(performance.now() - started);
      tried.set(id, { metrics: { ...(reply.metrics || {}), processing_time_ms: elapsed }, previews: reply.previews || {} });
    } catch (err) {
      tried.set(id, { error: serviceText(err.message) });
      notify(t('studio_error', { e: serviceText(err.message) }), 'fail');
    } finally {
      busy.delete(id);
      render();
    }
  }

  async function calibrationReport() {
    const pair = getPair();
    const techniques = {};
    const previews = {};
    for (const [id, r] of tried) {
      if (!r.metrics) continue;
      techniques[id] = r.metrics;
      if (r.previews.aligned) previews[id] = r.previews.aligned;
      if (r.previews.ref_cropped) previews[`${id}_ref_cropped`] = r.previews.ref_cropped;
    }
    calBusy = true;
    render();
    try {
      const reply = await postForm('/api/alignment/processing-report', {
        ref_image: pair?.ref, sample_image: pair?.sample,
        tested_techniques: techniques, preview_images: previews,
        saved_technique: getMode(), region_data: getRegion(), report_lang: language(),
        zone_in_names: zoneInNames(),
      });
      const saved = await downloadFile(reply.download_url, reply.filename);
      if (saved.ok && saved.path) notify(t('saved_to', { p: saved.path }), 'pass');
      else if (!saved.ok && saved.reason !== 'cancelled') notify(t('save_failed', { r: saved.reason }), 'fail');
    } catch (err) {
      notify(t('cal_error', { e: serviceText(err.message) }), 'fail');
    } finally {
      calBusy = false;
      render();
    }
  }

  function card(m) {
    const r = tried.get(m.id);
    const inUse = getMode() === m.id;
    const pairReady = Boolean(getPair());
    let status = null;
    if (busy.has(m.id)) status = h('span', { class: 'badge info' }, t('trying'));
    else if (r?.error) status = h('span', { class: 'badge fail', title: r.error }, r.error);
    else if (r) {
      status = [
        h('span', { class: `badge ${r.metrics.applied ? 'pass' : 'info'}` }, r.metrics.applied ? t('applied') : t('not_applied')),
        h('span', { class: 'muted small' }, `${r.metrics.processing_time_ms} ms`),
      ];
    }
    const handles = Array.isArray(m.handles) && m.handles.length
      ? m.handles.map((x) => h('span', { class: 'chip' }, t(`h_${x}`)))
      : [h('span', { class: 'chip muted' }, t('h_none'))];
    return h('article', {
      class: `mode-card${inUse ? ' in-use' : ''}${active === m.id ? ' active' : ''}`, dataset: { mode: m.id },
    },
    h('header', {},
      icon(m.icon),
      h('div', { class: 'mode-title' }, h('strong', {}, name(m)), h('span', { class: 'muted small' }, m.category ? label('cat', m.category) : '')),
      inUse ? h('span', { class: 'badge pass' }, t('in_use')) : null),
    h('p', { class: 'mode-desc', title: description(m) }, description(m)),
    h('div', { class: 'chips' }, handles),
    h('div', { class: 'mode-status' }, status),
    h('footer', {},
      h('button', {
        type: 'button', class: 'btn small', dataset: { action: 'try' }, disabled: !pairReady || busy.has(m.id),
        onclick: () => tryMode(m.id),
      }, busy.has(m.id) ? t('trying') : t('try_mode')),
      h('button', {
        type: 'button', class: `btn small ${inUse ? 'ghost' : 'primary'}`, dataset: { action: 'use' }, disabled: inUse,
        onclick: () => { setMode(m.id); render(); },
      }, inUse ? t('in_use') : t('use_mode'))));
  }

  function detail() {
    const r = active && tried.get(active);
    if (!r || !r.metrics) return null;
    const m = modes.find((x) => x.id === active) || { id: active, name: active };
    const p = r.previews;
    const fig = (key, label) => (p[key] ? h('figure', { class: 'preview' },
      h('img', { src: `data:image/png;base64,${p[key]}`, alt: label, dataset: { preview: key } }),
      h('figcaption', {}, label)) : null);
    const rows = Object.entries(r.metrics)
      .filter(([k, v]) => !HIDDEN_METRICS.has(k) && v !== null && v !== undefined)
      .map(([k, v]) => [label('m', k), fmt(v)]);
    // The service describes a preview in English only; in Turkish the table says the same.
    const info = language() === 'tr' ? null : (r.metrics.applied ? r.metrics.description : (r.metrics.reason || r.metrics.description));
    return h('section', { class: 'panel studio-detail', id: 'studio-detail', dataset: { mode: active } },
      h('h3', { class: 'panel-title' }, name(m), h('span', { class: 'muted small' }, ` · ${r.metrics.processing_time_ms} ms`)),
      info ? h('p', { class: 'muted' }, info) : null,
      h('div', { class: 'previews' },
        fig('ref_source', t('preview_ref')), fig('ref_cropped', t('preview_ref_cropped')), fig('aligned', t('preview_aligned')),
        differenceFigure(p)),
      h('h4', {}, t('metrics')),
      h('div', { class: 'table-wrap' }, h('table', { class: 'data metrics' },
        h('tbody', {}, rows.map(([k, v]) => h('tr', {}, h('th', {}, k), h('td', {}, v)))))));
  }

  // The aligned sample over the reference it is compared with, in difference blending: where
  // the two agree the picture goes dark, so a residual shift shows up as bright edges.
  function differenceFigure(p) {
    const base = p.ref_cropped || p.ref_source;
    if (!base || !p.aligned) return null;
    return h('figure', { class: 'preview' },
      h('div', { class: 'blend' },
        h('img', { src: `data:image/png;base64,${base}`, alt: '' }),
        h('img', { src: `data:image/png;base64,${p.aligned}`, alt: t('preview_difference'), class: 'top' })),
      h('figcaption', {}, t('preview_difference')));
  }

  function fmt(v) {
    if (typeof v === 'number') return Number.isInteger(v) ? String(v) : num(v, Math.abs(v) < 1 ? 4 : 2);
    if (typeof v === 'boolean') return v ? t('yes') : t('no');
    if (typeof v === 'object') return Object.entries(v).map(([k, x]) => `${k}=${x}`).join(', ');
    return label('v', v);
  }

  function render() {
    clear(root);
    const pairReady = Boolean(getPair());
    const anyTried = [...tried.values()].some((r) => r.metrics);
    root.append(h('div', { class: 'studio-head' },
      h('div', {}, h('h2', {}, 'KORVO Studio'), h('p', { class: 'muted' }, pairReady ? t('studio_intro') : t('studio_need_pair'))),
      h('div', { class: 'cal' },
        h('button', {
          type: 'button', class: 'btn', id: 'calibration-report', disabled: !anyTried || calBusy, onclick: calibrationReport,
        }, calBusy ? t('generating') : t('calibration_report')),
        h('span', { class: 'muted small' }, anyTried ? t('calibration_hint') : t('calibration_none')))));
    if (modesError) {
      root.append(h('div', { class: 'alert fail' }, t('studio_modes_failed', { e: modesError })));
      return;
    }
    root.append(h('div', { class: 'mode-grid' }, modes.map(card)));
    const d = detail();
    if (d) root.append(d);
  }

  return {
    load: loadModes,
    render,
    modes: () => modes,
    /** Previews describe one image pair; a new image makes them stale. */
    reset() {
      tried.clear();
      active = null;
      render();
    },
  };
}
