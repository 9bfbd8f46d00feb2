// The history view: every completed analysis kept by the service, searchable and sortable, its
// reports opened or saved again, and the trend of the colour difference for one article.

import { h, clear, num, statusClass, breakable, withZone } from './dom.js';
import { t, has, language, addTexts } from './i18n.js';
import { getJson, downloadFile } from './api.js';

const SVG = 'http://www.w3.org/2000/svg';
const PAGE_SIZE = 25;

function svg(tag, attrs = {}, ...children) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) el.setAttribute(k, String(v));
  for (const c of children) if (c) el.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
  return el;
}

/** "ACCEPT" → the word of the page's language. */
function decisionWord(d) {
  return d && has(`d_${d}`) ? t(`d_${d}`) : (d || '–');
}

function query(filter, extra = {}) {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries({ ...filter, ...extra })) if (v !== '' && v !== undefined && v !== null) p.set(k, v);
  const s = p.toString();
  return s ? `?${s}` : '';
}

/** Nice rounded step for an axis spanning `span`. */
function niceStep(span, count = 5) {
  const raw = span / count;
  const mag = 10 ** Math.floor(Math.log10(raw || 1));
  return [1, 2, 2.5, 5, 10].map((m) => m * mag).find((s) => s >= raw) || raw;
}

/**
 * The trend chart: one point per analysis (oldest left), the pass and conditional bounds as
 * dashed lines. `points` holds { when, value, decision }.
 */
function trendChart(points, bounds, label) {
  const W = 760, H = 240, L = 48, R = 16, T = 14, B = 34;
  const values = points.map((p) => p.value);
  const top = Math.max(...values, bounds.conditional ?? 0, bounds.pass ?? 0) * 1.15 || 1;
  const step = niceStep(top);
  const ymax = Math.ceil(top / step) * step;
  const x = (i) => L + (points.length === 1 ? (W - L - R) / 2 : (i * (W - L - R)) / (points.length - 1));
  const y = (v) => T + (1 - v / ymax) * (H - T - B);
  const root = svg('svg', { viewBox: `0 0 ${W} ${H}`, class: 'trend-chart', role: 'img', 'aria-label': label, id: 'history-trend-chart' });
  for (let v = 0; v <= ymax + 1e-9; v += step) {
    root.appendChild(svg('line', { x1: L, x2: W - R, y1: y(v), y2: y(v), class: 'grid' }));
    root.appendChild(svg('text', { x: L - 6, y: y(v) + 4, class: 'tick', 'text-anchor': 'end' }, num(v, step < 1 ? 1 : 0)));
  }
  for (const [key, cls] of [['pass', 'bound-pass'], ['conditional', 'bound-cond']]) {
    if (!Number.isFinite(bounds[key])) continue;
    root.appendChild(svg('line', { x1: L, x2: W - R, y1: y(bounds[key]), y2: y(bounds[key]), class: cls }));
    root.appendChild(svg('text', { x: W - R - 4, y: y(bounds[key]) - 4, class: `tick ${cls}`, 'text-anchor': 'end' },
      `${t(key === 'pass' ? 'history_bound_pass' : 'history_bound_cond')} ${num(bounds[key], 2)}`));
  }
  root.appendChild(svg('polyline', { points: points.map((p, i) => `${x(i)},${y(p.value)}`).join(' '), class: 'trend-line' }));
  points.forEach((p, i) => {
    const dot = svg('circle', { cx: x(i), cy: y(p.value), r: 4, class: `dot ${statusClass(p.decision)}` });
    dot.appendChild(svg('title', {}, `${p.when}: ${num(p.value, 2)} (${decisionWord(p.decision)})`));
    root.appendChild(dot);
  });
  const ticks = Math.min(points.length, 6);
  for (let k = 0; k < ticks; k++) {
    const i = ticks === 1 ? 0 : Math.round((k * (points.length - 1)) / (ticks - 1));
    // The end labels lean inwards so that they stay inside the chart.
    const anchor = ticks === 1 ? 'middle' : k === 0 ? 'start' : k === ticks - 1 ? 'end' : 'middle';
    root.appendChild(svg('text', { x: x(i), y: H - 12, class: 'tick', 'text-anchor': anchor }, points[i].when.slice(0, 10)));
  }
  root.appendChild(svg('text', { x: 12, y: (H - B) / 2, class: 'axis-label', transform: `rotate(-90 12 ${(H - B) / 2})`, 'text-anchor': 'middle' }, label));
  return root;
}

addTexts({
  history_col_signoff: ['Sign-off', 'Onay'],
  history_sign: ['Sign off', 'Onayla'],
  history_sign_title: ['Sign off analysis {id}', '{id} analizini onayla'],
  history_sign_decision: ['Decision', 'Karar'],
  history_sign_by: ['Signed by', 'Onaylayan'],
  history_sign_comment: ['Comment', 'Açıklama'],
  history_sign_save: ['Sign off', 'Onayla'],
  history_signed: ['Analysis {id} signed off: {d}.', '{id} analizi onaylandı: {d}.'],
  history_signoffs: ['Sign-offs', 'Onaylar'],
  so_approved: ['approved', 'onaylandı'],
  so_rejected: ['rejected', 'reddedildi'],
  so_hold: ['on hold', 'beklemede'],
  history_batches: ['Past batches', 'Geçmiş partiler'],
  history_batches_none: ['No batch kept yet.', 'Henüz kayıtlı parti yok.'],
  history_batch_col_date: ['Date', 'Tarih'],
  history_batch_col_reference: ['Reference', 'Referans'],
  history_batch_col_pieces: ['Pieces', 'Parça'],
  history_batch_col_failed: ['Failed', 'Başarısız'],
  history_batch_col_state: ['State', 'Durum'],
  history_batch_show: ['Show pieces', 'Parçaları göster'],
  history_batch_shown: ['Pieces of the batch of {date}', '{date} tarihli partinin parçaları'],
  history_batch_all: ['All analyses', 'Tüm analizler'],
  batch_state_finished: ['finished', 'bitti'],
  batch_state_cancelled: ['cancelled', 'iptal edildi'],
  batch_state_failed: ['failed', 'başarısız'],
  batch_state_running: ['running', 'sürüyor'],
});

/** A sign-off's decision in the page's language. */
function signoffWord(d) {
  return d && has(`so_${d}`) ? t(`so_${d}`) : (d || '–');
}

/** Asks for a sign-off of `entry`: { decision, by, comment }, or null when left. */
function signoffDialog(entry, by) {
  return new Promise((resolve) => {
    const decision = h('select', { id: 'signoff-decision' },
      ['approved', 'hold', 'rejected'].map((d) => h('option', { value: d }, signoffWord(d))));
    const name = h('input', { type: 'text', id: 'signoff-by', value: by || '', required: true, maxlength: 200 });
    const comment = h('textarea', { id: 'signoff-comment', rows: 3 });
    const dlg = h('dialog', { class: 'confirm signoff', id: 'signoff-dialog' },
      h('form', { method: 'dialog', onsubmit: (ev) => { if (!name.value.trim()) { ev.preventDefault(); name.focus(); } } },
        h('h3', {}, t('history_sign_title', { id: entry.report_id })),
        h('label', { class: 'field' }, h('span', {}, t('history_sign_decision')), decision),
        h('label', { class: 'field' }, h('span', {}, t('history_sign_by')), name),
        h('label', { class: 'field' }, h('span', {}, t('history_sign_comment')), comment),
        h('div', { class: 'row end' },
          h('button', { type: 'button', class: 'btn ghost', id: 'signoff-cancel', onclick: () => dlg.close('no') }, t('cancel')),
          h('button', { type: 'submit', class: 'btn primary', id: 'signoff-save', value: 'yes' }, t('history_sign_save')))));
    dlg.addEventListener('close', () => {
      dlg.remove();
      resolve(dlg.returnValue === 'yes' ? { decision: decision.value, by: name.value.trim(), comment: comment.value } : null);
    });
    document.body.appendChild(dlg);
    dlg.showModal();
  });
}

export function createHistory(root, { notify, confirm, operatorName = () => '' }) {
  const filter = { q: '', operator: '', decision: '', from: '', to: '', article: '', batch: '' };
  let page = 1;
  let data = null;
  let sort = { key: null, dir: 1 };
  let trend = null;
  let error = '';
  let database = null;
  let batches = null;

  async function load() {
    error = '';
    database = await getJson('/api/database').catch(() => null);
    batches = await getJson('/api/batches').then((r) => r.batches).catch(() => null);
    try {
      data = await getJson(`/api/history${query(filter, { page, page_size: PAGE_SIZE })}`);
    } catch (err) {
      data = null;
      error = String(err?.message || err);
    }
    await loadTrend();
    render();
  }

  async function loadTrend() {
    trend = null;
    if (!filter.article) return;
    try {
      const all = await getJson(`/api/history${query({ article: filter.article }, { page_size: 500 })}`);
      const entries = all.entries.filter((e) => Number.isFinite(e.mean_de00)).reverse();
      if (!entries.length) return;
      // ΔE CMC when every analysis of the article measured it, else ΔE00.
      const cmc = entries.every((e) => Number.isFinite(e.mean_de_cmc));
      const newest = await getJson(`/api/history/${encodeURIComponent(entries[entries.length - 1].session_id)}`);
      const thr = newest?.settings?.thresholds || {};
      const b = cmc ? (thr.cmc || { pass: 1.0, conditional: 2.0 }) : thr;
      trend = {
        cmc,
        bounds: { pass: Number(b.pass ?? 2.0), conditional: Number(b.conditional ?? 5.0) },
        points: entries.map((e) => ({ when: e.created_at, value: cmc ? e.mean_de_cmc : e.mean_de00, decision: e.decision })),
      };
    } catch {
      trend = null;
    }
  }

  async function remove(entry) {
    if (!(await confirm(t('history_confirm_delete', { id: entry.report_id }), t('history_delete'), t('cancel')))) return;
    try {
      const res = await fetch(`/api/history/${encodeURIComponent(entry.session_id)}`, { method: 'DELETE' });
      if (!res.ok) throw new Error((await res.json().catch(() => ({}))).error || res.status);
      notify(t('history_deleted', { id: entry.report_id }), 'pass');
      await load();
    } catch (err) {
      notify(String(err?.message || err), 'fail');
    }
  }

  async function signOff(entry) {
    const asked = await signoffDialog(entry, entry.signoff?.by || operatorName());
    if (!asked) return;
    try {
      const res = await fetch(`/api/history/${encodeURIComponent(entry.session_id)}/signoff`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(asked),
      });
      if (!res.ok) throw new Error((await res.json().catch(() => ({}))).error || res.status);
      notify(t('history_signed', { id: entry.report_id, d: signoffWord(asked.decision) }), 'pass');
      await load();
    } catch (err) {
      notify(String(err?.message || err), 'fail');
    }
  }

  function showBatch(batch) {
    filter.batch = batch ? batch.batch_id : '';
    page = 1;
    load();
  }

  async function save(entry, kind) {
    const url = entry.report_urls?.[kind];
    if (!url) return;
    const reply = await downloadFile(url, entry.reports?.[kind] || '');
    if (reply && reply.ok === false && reply.reason !== 'cancelled') notify(reply.reason || t('error_network'), 'fail');
  }

  const COLUMNS = [
    ['created_at', 'history_col_date'], ['report_id', 'history_col_report'], ['operator', 'history_col_operator'],
    ['article', 'history_col_article'], ['sample_name', 'history_col_sample'], ['decision', 'history_col_decision'],
    ['color_score', 'history_col_color'], ['pattern_score', 'history_col_pattern'], ['mean_de00', 'history_col_de00'],
    ['shade_number', 'history_col_shade'], ['signoff', 'history_col_signoff'],
  ];

  /** The value a column sorts by (the latest sign-off by its decision). */
  const sortValue = (e, k) => (k === 'signoff' ? e.signoff?.decision : e[k]);

  function sorted(entries) {
    if (!sort.key) return entries;
    const k = sort.key;
    return [...entries].sort((a, b) => {
      const x = sortValue(a, k), y = sortValue(b, k);
      if (typeof x === 'number' || typeof y === 'number') return ((x ?? -Infinity) - (y ?? -Infinity)) * sort.dir;
      return String(x ?? '').localeCompare(String(y ?? '')) * sort.dir;
    });
  }

  function field(key, type = 'text', extra = {}) {
    return h('label', { class: 'field' }, h('span', {}, t(`history_filter_${key}`)),
      h('input', { type, id: `history-${key}`, value: filter[key], ...extra, oninput: (ev) => { filter[key] = ev.target.value; } }));
  }

  function filters() {
    const decision = h('select', { id: 'history-decision', onchange: (ev) => { filter.decision = ev.target.value; } },
      ['', 'ACCEPT', 'CONDITIONAL', 'REJECT', 'COMPLETE'].map((d) => h('option', { value: d, selected: filter.decision === d }, d ? decisionWord(d) : t('history_any'))));
    const form = h('form', { class: 'history-filters', id: 'history-filters', onsubmit: (ev) => { ev.preventDefault(); page = 1; load(); } },
      field('q', 'search', { placeholder: t('history_search_hint') }), field('operator'), field('article'),
      h('label', { class: 'field' }, h('span', {}, t('history_filter_decision')), decision),
      field('from', 'date'), field('to', 'date'),
      h('div', { class: 'row' },
        h('button', { type: 'submit', class: 'btn primary', id: 'history-search' }, t('history_search')),
        h('button', { type: 'button', class: 'btn ghost', id: 'history-csv', onclick: () => downloadFile(`/api/history.csv${query(filter, { format: 'spreadsheet', lang: language() })}`, 'tintora_history.csv') }, t('history_export_csv'))));
    return form;
  }

  function table() {
    if (error) return h('div', { class: 'alert fail', id: 'history-error' }, error);
    if (!data) return h('p', { class: 'muted' }, t('history_loading'));
    if (!data.entries.length) return h('p', { class: 'muted', id: 'history-empty' }, t('history_empty'));
    const head = h('tr', {}, COLUMNS.map(([key, label]) => h('th', {
      class: `sortable col-${key}${sort.key === key ? (sort.dir > 0 ? ' asc' : ' desc') : ''}`, 'data-key': key, tabindex: 0,
      onclick: () => { sort = { key, dir: sort.key === key ? -sort.dir : 1 }; render(); },
    }, t(label))), h('th', {}, t('history_col_reports')));
    const rows = sorted(data.entries).map((e) => h('tr', { 'data-session': e.session_id },
      h('td', {}, (e.created_at || '').slice(0, 10), h('br'), h('span', { class: 'muted' }, withZone((e.created_at || '').slice(11), e.zone))),
      // Names given by people (and the default operator name stored with a record) are data.
      h('td', { class: 'mono wrap', translate: 'no' }, breakable(e.report_id)), h('td', { class: 'wrap col-operator', translate: 'no' }, e.operator),
      h('td', { class: 'wrap', translate: 'no' }, e.article || '–'),
      h('td', { class: 'wrap', title: e.sample_name, translate: 'no' }, e.sample_name ? breakable(e.sample_name) : '–'),
      h('td', {}, h('span', { class: `badge ${statusClass(e.decision)}` }, decisionWord(e.decision))),
      h('td', { class: 'num' }, num(e.color_score)), h('td', { class: 'num col-pattern_score' }, num(e.pattern_score)),
      h('td', { class: 'num' }, num(e.mean_de00, 4)), h('td', { class: 'mono' }, e.shade_number || '–'),
      h('td', { class: 'col-signoff' }, signoffCell(e)),
      h('td', { class: 'actions' },
        ['merged', 'receipt'].filter((k) => e.report_urls?.[k]).map((k) => h('button', {
          type: 'button', class: 'btn small', title: e.reports?.[k] || '', onclick: () => save(e, k),
        }, t(k === 'merged' ? 'history_open_report' : 'history_open_receipt'))),
        h('button', { type: 'button', class: 'btn small ghost danger', title: t('history_delete'), 'aria-label': t('history_delete'), onclick: () => remove(e) }, '×'))));
    const pages = Math.max(1, Math.ceil(data.total / data.page_size));
    return h('div', {},
      h('div', { class: 'table-wrap' }, h('table', { class: 'data history-table', id: 'history-table' }, h('thead', {}, head), h('tbody', {}, rows))),
      h('div', { class: 'row pager' },
        h('button', { type: 'button', class: 'btn small ghost', disabled: page <= 1, onclick: () => { page -= 1; load(); } }, '‹'),
        h('span', { id: 'history-page' }, t('history_page', { p: page, n: pages, total: data.total })),
        h('button', { type: 'button', class: 'btn small ghost', disabled: page >= pages, onclick: () => { page += 1; load(); } }, '›')));
  }

  /** The latest sign-off (every one in its tooltip) and the button to add one. */
  function signoffCell(e) {
    const all = (e.signoffs || []).map((so) => `${withZone(so.at, e.zone)} · ${signoffWord(so.decision)} · ${so.by}${so.comment ? ` · ${so.comment}` : ''}`);
    const latest = e.signoff
      ? h('span', { class: `badge ${e.signoff.decision === 'approved' ? 'pass' : e.signoff.decision === 'rejected' ? 'fail' : 'cond'}`, title: all.join('\n') },
        signoffWord(e.signoff.decision))
      : null;
    return [latest, latest ? h('br') : null, latest ? h('span', { class: 'muted small', translate: 'no' }, e.signoff.by) : null,
      e.standard_state === 'draft' ? null
        : h('button', { type: 'button', class: 'btn small ghost signoff-btn', onclick: () => signOff(e) }, t('history_sign'))];
  }

  function batchesCard() {
    if (!batches) return null;
    const head = h('div', { class: 'row' }, h('h3', {}, t('history_batches')),
      filter.batch ? h('button', { type: 'button', class: 'btn small ghost', id: 'history-batch-all', onclick: () => showBatch(null) }, t('history_batch_all')) : null);
    if (!batches.length) return h('div', { class: 'card batches', id: 'history-batches' }, head, h('p', { class: 'muted small' }, t('history_batches_none')));
    const stateWord = (s) => (has(`batch_state_${s}`) ? t(`batch_state_${s}`) : s);
    const rows = batches.map((b) => h('tr', { 'data-batch': b.batch_id, class: filter.batch === b.batch_id ? 'selected' : undefined },
      h('td', {}, withZone(b.created_at, b.zone)), h('td', { class: 'wrap', translate: 'no' }, b.reference ? breakable(b.reference) : '–'), h('td', { class: 'num' }, String(b.pieces)),
      h('td', { class: 'num' }, String(b.failed)), h('td', {}, stateWord(b.state)),
      h('td', { class: 'actions' }, h('button', { type: 'button', class: 'btn small', onclick: () => showBatch(b) }, t('history_batch_show')))));
    return h('div', { class: 'card batches', id: 'history-batches' }, head,
      h('div', { class: 'table-wrap' }, h('table', { class: 'data batches-table', id: 'history-batches-table' },
        h('thead', {}, h('tr', {}, ['date', 'reference', 'pieces', 'failed', 'state'].map((k) => h('th', {}, t(`history_batch_col_${k}`))), h('th', {}))),
        h('tbody', {}, rows))));
  }

  function trendCard() {
    if (!filter.article) return h('p', { class: 'muted small', id: 'history-trend-hint' }, t('history_trend_hint'));
    if (!trend) return h('p', { class: 'muted small' }, t('history_trend_none'));
    const label = trend.cmc ? t('history_trend_cmc') : t('history_trend_de00');
    return h('div', { class: 'card trend', id: 'history-trend' },
      h('h3', {}, t('history_trend_title', { article: filter.article })),
      trendChart(trend.points, trend.bounds, label));
  }

  /** Which database the views read, this station's name, and records waiting for the server. */
  function databaseLine() {
    if (!database) return null;
    const parts = [t(database.engine === 'postgresql' ? 'history_db_postgresql' : 'history_db_sqlite', { location: database.location || '' }),
      t('history_db_station', { station: database.station || '' })];
    if (database.waiting > 0) parts.push(t('history_db_waiting', { n: database.waiting }));
    const line = h('p', { class: 'muted small', id: 'history-database' }, parts.join(' · '));
    if (database.reachable === false) line.appendChild(h('span', { class: 'alert fail', id: 'history-database-error' }, ` ${t('history_db_unreachable', { error: database.error || '' })}`));
    return line;
  }

  function render() {
    clear(root).appendChild(h('div', { class: 'history' },
      h('h2', {}, t('tab_history')), databaseLine(), filters(), batchNote(), trendCard(), table(), batchesCard()));
  }

  function batchNote() {
    const shown = filter.batch && batches?.find((b) => b.batch_id === filter.batch);
    return shown ? h('p', { class: 'muted', id: 'history-batch-shown' }, t('history_batch_shown', { date: withZone(shown.created_at, shown.zone) })) : null;
  }

  return { load, render };
}
