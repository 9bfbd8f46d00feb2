// The batch view: many pieces against the loaded reference, each piece's verdict shown as it
// arrives, the rest cancelled on request, the CSV and the summary PDF saved at the end.

import { h, clear, num, statusClass } from './dom.js';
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
      form.append('settings', JSON.stringify(getSettings()));
      form.append('region_data', JSON.stringify(getRegion()));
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
    if (job.state === 'running') timer = setTimeout(poll, POLL_MS);
    else if (job.state === 'finished') notify(t('batch_finished', { n: job.total }), 'pass');
    else if (job.state === 'cancelled') notify(t('batch_cancelled'), 'info');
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
    if (!files.length) return null;
    return h('ul', { class: 'batch-files', id: 'batch-file-list' }, files.map((f, i) => h('li', {},
      h('span', { class: 'wrap', title: f.name }, f.name), h('span', { class: 'muted small' }, `${(f.size / 1048576).toFixed(2)} MB`),
      running() ? null : h('button', { type: 'button', class: 'btn small ghost', onclick: () => { files.splice(i, 1); render(); } }, t('remove')))));
  }

  function running() {
    return job?.state === 'running';
  }

  function rowsTable() {
    if (!job) return null;
    const rows = (job.rows.length ? job.rows : files.map(() => null)).map((r, i) => {
      const name = r?.file || files[i]?.name || '';
      if (!r) return h('tr', { class: 'waiting' }, h('td', {}, String(i + 1)), h('td', { class: 'wrap' }, name), h('td', { colspan: 7, class: 'muted' }, running() ? t('batch_waiting') : '–'));
      if (r.error) return h('tr', { class: 'error' }, h('td', {}, String(r.piece)), h('td', { class: 'wrap' }, r.file), h('td', { colspan: 7 }, h('span', { class: 'badge fail' }, t('batch_error')), ' ', r.error));
      return h('tr', { 'data-piece': r.piece },
        h('td', {}, String(r.piece)), h('td', { class: 'wrap', title: r.file }, r.file),
        h('td', {}, h('span', { class: `badge ${statusClass(r.decision)}` }, decisionWord(r.decision))),
        h('td', { class: 'num' }, num(r.color_score)), h('td', { class: 'num' }, num(r.pattern_score)),
        h('td', { class: 'num' }, num(r.mean_de00, 4)), h('td', { class: 'num' }, num(r.mean_de_cmc, 4)),
        h('td', { class: 'mono' }, r.shade_number || '–'), h('td', { class: 'mono strong' }, r.shade_group || '–'));
    });
    const head = h('tr', {}, ['#', 'batch_col_file', 'batch_col_decision', 'batch_col_color', 'batch_col_pattern',
      'batch_col_de00', 'batch_col_cmc', 'batch_col_shade', 'batch_col_group'].map((k) => h('th', {}, k === '#' ? '#' : t(k))));
    return h('div', { class: 'table-wrap' }, h('table', { class: 'data batch-table', id: 'batch-table' }, h('thead', {}, head), h('tbody', {}, rows)));
  }

  function progressBar() {
    if (!job) return null;
    const pct = job.total ? Math.round((job.done / job.total) * 100) : 0;
    return h('div', { class: 'batch-progress', id: 'batch-progress' },
      h('div', { class: 'bar determinate' }, h('span', { style: { width: `${pct}%` } })),
      h('span', { id: 'batch-count' }, t('batch_progress', { done: job.done, total: job.total })),
      job.elapsed !== undefined ? h('span', { class: 'muted small' }, t('elapsed', { s: Number(job.elapsed).toFixed(0) })) : null);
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
      running() ? null : picker(), chosen(), actions(),
      error ? h('div', { class: 'alert fail', id: 'batch-error' }, error) : null,
      progressBar(), rowsTable()));
  }

  return { render };
}
