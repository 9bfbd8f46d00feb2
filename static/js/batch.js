// The batch view: many pieces against the loaded reference, each piece's verdict shown as it
// arrives, the rest cancelled on request, the CSV and the summary PDF saved at the end.

import { h, clear, num, statusClass, breakable } from './dom.js';
import { t, has, language } from './i18n.js';
import { getJson, readReply, downloadFile, ServiceError } from './api.js';

const POLL_MS = 500;

function decisionWord(d) {
  return d && has(`d_${d}`) ? t(`d_${d}`) : (d || '–');
}

export function createBatch(root, { getReference, getSettings, getRegion, notify }) {
  let files = [];
  let job = null;      // the batch's latest progress record
  let timer = null;
  let error = '';
  let tolerance = null;  // the shade group tolerance asked for here (null: the settings' own)
  let byGroup = true;    // rows sorted by shade group, else in the order given
  let queued = false;    // the batch goes to the shared queue (PostgreSQL) for every station's workers
  let urgent = false;
  let shared = false;    // the station's database is a server: the queue exists
  getJson('/api/database').then((d) => { shared = d?.engine === 'postgresql'; if (shared) render(); }).catch(() => {});

  function addFiles(list) {
    for (const f of list) if (!files.some((x) => x.name === f.name && x.size === f.size)) files.push(f);
    render();
  }

  async function start() {
    const ref = getReference();
    if (!ref || !files.length) return;
    error = '';
    try {
      // Inside the try: without the settings schema there are no settings to send, and the
      // batch says so instead of doing nothing.
      const form = new FormData();
      form.append('ref_image', ref, ref.name);
      for (const f of files) form.append('sample_image', f, f.name);
      const settings = getSettings();
      if (tolerance !== null) {
        if (!(tolerance >= 0.1 && tolerance <= 10)) throw new Error(t('batch_tolerance_bad'));
        settings.shade_group_tolerance = tolerance;
      }
      form.append('settings', JSON.stringify(settings));
      form.append('region_data', JSON.stringify(getRegion()));
      if (queued) {
        form.append('queue', 'true');
        form.append('priority', urgent ? 'urgent' : 'normal');
      }
      const res = await fetch('/api/batch', { method: 'POST', body: form });
      const reply = await readReply(res);
      job = { batch_id: reply.batch_id, state: 'running', done: 0, total: reply.total, rows: [] };
      render();
      poll();
    } catch (err) {
      error = err instanceof ServiceError ? err.message : String(err?.message || err);
      render();
    }
  }

  async function poll() {
    clearTimeout(timer);
    if (!job) return;
    try {
      job = await getJson(`/api/batch/${encodeURIComponent(job.batch_id)}`);
    } catch (err) {
      error = String(err?.message || err);
      job = { ...job, state: 'failed' };
    }
    if (job.state === 'failed' && job.failure) error = job.failure;
    render();
    // The outcome is said beside the count (progressBar), where it covers no row.
    if (job.state === 'running') timer = setTimeout(poll, POLL_MS);
  }

  async function cancel() {
    if (!job || job.state !== 'running') return;
    await fetch(`/api/batch/${encodeURIComponent(job.batch_id)}`, { method: 'DELETE' }).catch(() => {});
    poll();
  }

  async function save(url, name) {
    const reply = await downloadFile(url, name);
    if (reply && reply.ok === false && reply.reason !== 'cancelled') notify(reply.reason || '', 'fail');
  }

  function picker() {
    const input = h('input', { type: 'file', multiple: true, accept: 'image/*', id: 'batch-files', hidden: true,
      onchange: (ev) => { addFiles([...ev.target.files]); ev.target.value = ''; } });
    const zone = h('div', { class: 'drop-zone batch-drop', id: 'batch-drop', tabindex: 0,
      ondragover: (ev) => { ev.preventDefault(); zone.classList.add('over'); },
      ondragleave: () => zone.classList.remove('over'),
      ondrop: (ev) => { ev.preventDefault(); ev.stopPropagation(); zone.classList.remove('over'); addFiles([...ev.dataTransfer.files]); },
      onclick: () => input.click(),
      onkeydown: (ev) => { if (ev.key === 'Enter' || ev.key === ' ') input.click(); },
    }, h('p', {}, t('batch_drop_hint')), input);
    return zone;
  }

  function chosen() {
    // Once a batch ran, its table lists the pieces: the list gives it the room.
    if (!files.length || job) return null;
    return h('ul', { class: 'batch-files', id: 'batch-file-list' }, files.map((f, i) => h('li', {},
      h('span', { class: 'wrap', title: f.name }, f.name), h('span', { class: 'muted small' }, `${(f.size / 1048576).toFixed(2)} MB`),
      running() ? null : h('button', { type: 'button', class: 'btn small ghost', onclick: () => { files.splice(i, 1); render(); } }, t('remove')))));
  }

  function running() {
    return job?.state === 'running';
  }

  function settingsTolerance() {
    try {
      return getSettings().shade_group_tolerance ?? 1;
    } catch {
      return 1;  // without the settings schema: the service's default
    }
  }

  /** The tolerance the pieces are grouped with, editable until the batch starts. */
  function toleranceField() {
    const input = h('input', { type: 'number', id: 'batch-tolerance', min: '0.1', max: '10', step: '0.1', inputmode: 'decimal',
      value: String(tolerance ?? settingsTolerance()), disabled: running() });
    input.addEventListener('input', () => { tolerance = input.value.trim() === '' ? null : Number(input.value); });
    return h('label', { class: 'field batch-tolerance' }, h('span', { class: 'field-label' }, t('batch_tolerance')), input);
  }

  /** Rows as shown: by shade group (then piece) or in the order given. */
  function orderedRows() {
    const list = (job.rows.length ? job.rows : files.map(() => null)).map((r, i) => ({ r, i }));
    if (!byGroup) return list;
    const key = (x) => (x.r?.shade_group ? x.r.shade_group : '\uffff');
    return [...list].sort((a, b) => key(a).localeCompare(key(b)) || a.i - b.i);
  }

  /** Mean Lab difference of each shade group's pieces from their reference. */
  function centres() {
    const groups = new Map();
    for (const r of job?.rows || []) {
      if (!r?.shade_group || !Array.isArray(r.delta_lab)) continue;
      const g = groups.get(r.shade_group) || { n: 0, sum: [0, 0, 0] };
      g.n += 1;
      r.delta_lab.forEach((v, k) => { g.sum[k] += v; });
      groups.set(r.shade_group, g);
    }
    if (!groups.size) return null;
    const signed = (v) => `${v >= 0 ? '+' : ''}${num(v, 2)}`;
    return h('div', { class: 'batch-centres', id: 'batch-centres' },
      h('h3', {}, t('batch_centres')),
      h('table', { class: 'data compact' }, h('thead', {}, h('tr', {}, [t('batch_col_group'), 'ΔL*', 'Δa*', 'Δb*', ''].map((c) => h('th', {}, c)))),
        h('tbody', {}, [...groups.entries()].sort(([a], [b]) => a.localeCompare(b)).map(([name, g]) => h('tr', { 'data-group': name },
          h('td', { class: 'mono strong' }, name), ...g.sum.map((s) => h('td', { class: 'num' }, signed(s / g.n))),
          h('td', { class: 'muted' }, t('batch_centre_row', { n: g.n })))))));
  }

  function rowsTable() {
    if (!job) return null;
    // Shade within each piece, when the batch measured it: listing and ending after the rest.
    const shade = (job.rows || []).some((r) => r && 'listing_de' in r);
    const rest = shade ? 9 : 7;
    const rows = orderedRows().map(({ r, i }) => {
      const name = r?.file || files[i]?.name || '';
      if (!r) return h('tr', { class: 'waiting' }, h('td', {}, String(i + 1)), h('td', { class: 'wrap', translate: 'no' }, breakable(name)), h('td', { colspan: rest, class: 'muted' }, running() ? t('batch_waiting') : '–'));
      if (r.error) return h('tr', { class: 'error' }, h('td', {}, String(r.piece)), h('td', { class: 'wrap', translate: 'no' }, breakable(r.file)), h('td', { colspan: rest }, h('span', { class: 'badge fail' }, t('batch_error')), ' ', r.error));
      return h('tr', { 'data-piece': r.piece },
        h('td', {}, String(r.piece)), h('td', { class: 'wrap', title: r.file, translate: 'no' }, breakable(r.file)),
        h('td', {}, h('span', { class: `badge ${statusClass(r.decision)}` }, decisionWord(r.decision))),
        h('td', { class: 'num' }, num(r.color_score)), h('td', { class: 'num' }, num(r.pattern_score)),
        h('td', { class: 'num' }, num(r.mean_de00, 4)), h('td', { class: 'num' }, num(r.mean_de_cmc, 4)),
        h('td', { class: 'mono' }, r.shade_number || '–'), h('td', { class: 'mono strong' }, r.shade_group || '–'),
        ...(shade ? [h('td', { class: 'num' }, num(r.listing_de, 2)), h('td', { class: 'num' }, num(r.ending_de, 2))] : []));
    });
    const head = h('tr', {}, ['#', 'batch_col_file', 'batch_col_decision', 'batch_col_color', 'batch_col_pattern',
      'batch_col_de00', 'batch_col_cmc', 'batch_col_shade', 'batch_col_group',
      ...(shade ? ['batch_col_listing', 'batch_col_ending'] : [])].map((k) => {
      if (k === '#') return h('th', { class: 'sortable', id: 'batch-sort-piece', onclick: () => { byGroup = false; render(); } }, '#');
      if (k === 'batch_col_group') {
        return h('th', { class: `sortable${byGroup ? ' asc' : ''}`, id: 'batch-sort-group', title: t(byGroup ? 'batch_sort_group' : 'batch_sort_piece'),
          onclick: () => { byGroup = true; render(); } }, t(k));
      }
      return h('th', {}, t(k));
    }));
    return h('div', { class: 'table-wrap' }, h('table', { class: `data batch-table${shade ? ' shade' : ''}`, id: 'batch-table' }, h('thead', {}, head), h('tbody', {}, rows)));
  }

  function progressBar() {
    if (!job) return null;
    const pct = job.total ? Math.round((job.done / job.total) * 100) : 0;
    return h('div', { class: 'batch-progress', id: 'batch-progress' },
      h('div', { class: 'bar determinate' }, h('span', { style: { width: `${pct}%` } })),
      h('span', { id: 'batch-count' }, t('batch_progress', { done: job.done, total: job.total })),
      job.elapsed !== undefined ? h('span', { class: 'muted small' }, t('elapsed', { s: Number(job.elapsed).toFixed(0) })) : null,
      job.state === 'finished' ? h('span', { class: 'outcome pass', id: 'batch-outcome' }, t('batch_finished', { n: job.total })) : null,
      job.state === 'cancelled' ? h('span', { class: 'outcome info', id: 'batch-outcome' }, t('batch_cancelled')) : null);
  }

  /** Whether the batch is queued for the workers of every station, and how urgently. */
  function queueFields() {
    if (!shared) return null;
    const box = (id, label, checked, set) => {
      const input = h('input', { type: 'checkbox', id, disabled: running() });
      input.checked = checked;
      input.addEventListener('change', () => { set(input.checked); render(); });
      return h('label', { class: 'check' }, input, h('span', {}, label));
    };
    return h('div', { class: 'row batch-queue' },
      box('batch-queue', t('batch_queue'), queued, (v) => { queued = v; }),
      queued ? box('batch-urgent', t('batch_urgent'), urgent, (v) => { urgent = v; }) : null);
  }

  /** A queued batch's pieces by state, and which worker runs which. */
  function queueState() {
    const q = job?.queue;
    if (!q) return null;
    const workers = (q.workers || []).map((w) => t('batch_queue_worker', { piece: w.piece, worker: w.worker })).join(', ');
    return h('p', { class: 'muted small', id: 'batch-queue-state' }, t('batch_queue_state', q) + (workers ? ` — ${workers}` : ''));
  }

  function actions() {
    const ref = getReference();
    const buttons = [];
    if (running()) {
      buttons.push(h('button', { type: 'button', class: 'btn ghost', id: 'batch-cancel', onclick: cancel }, t('batch_cancel_rest')));
    } else {
      buttons.push(h('button', { type: 'button', class: 'btn primary', id: 'batch-start', disabled: !ref || !files.length, onclick: start }, t('batch_start', { n: files.length })));
      if (files.length) buttons.push(h('button', { type: 'button', class: 'btn ghost', id: 'batch-clear', onclick: () => { files = []; job = null; render(); } }, t('batch_clear')));
    }
    if (job?.csv_url) buttons.push(h('button', { type: 'button', class: 'btn', id: 'batch-csv', onclick: () => save(`${job.csv_url}?format=spreadsheet&lang=${language()}`, `batch_${job.batch_id.slice(0, 8)}.csv`) }, t('batch_save_csv')));
    if (job?.summary_url) buttons.push(h('button', { type: 'button', class: 'btn', id: 'batch-summary', onclick: () => save(job.summary_url, 'batch_summary.pdf') }, t('batch_save_summary')));
    return h('div', { class: 'row' }, buttons);
  }

  function render() {
    const ref = getReference();
    clear(root).appendChild(h('div', { class: 'batch' },
      h('h2', {}, t('tab_batch')),
      h('p', { class: ref ? 'muted' : 'alert info', id: 'batch-standard' }, ref ? t('batch_standard_is', { name: ref.name }) : t('batch_need_reference')),
      running() || job ? null : picker(), chosen(), toleranceField(), queueFields(), actions(),
      error ? h('div', { class: 'alert fail', id: 'batch-error' }, error) : null,
      progressBar(), queueState(), rowsTable(), centres()));
  }

  return { render };
}
