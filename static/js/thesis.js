// The thesis test run of the desktop window: one analysis per alignment mode, filed in a run
// folder by the desktop program, and deleting that folder after a confirmation.

import { h, clear, num, statusClass } from './dom.js';
import { t } from './i18n.js';
import { bridge } from './api.js';

/** File record for the bridge: its path on disk when the web view exposes one, else null. */
function fileInfo(slot) {
  const file = slot?.file;
  const path = file && (file.path || file.webkitRelativePath);
  return path ? { path, name: file.name } : null;
}

/** An in-page confirmation (the desktop web view need not show native script dialogs). */
function confirmDialog(message, confirmLabel, cancelLabel) {
  return new Promise((resolve) => {
    const dlg = h('dialog', { class: 'confirm', id: 'confirm-dialog' },
      h('p', {}, message),
      h('div', { class: 'row end' },
        h('button', { type: 'button', class: 'btn ghost', id: 'confirm-cancel', onclick: () => dlg.close('no') }, cancelLabel),
        h('button', { type: 'button', class: 'btn danger', id: 'confirm-ok', onclick: () => dlg.close('yes') }, confirmLabel)));
    dlg.addEventListener('close', () => { dlg.remove(); resolve(dlg.returnValue === 'yes'); });
    document.body.appendChild(dlg);
    dlg.showModal();
  });
}

export function createThesis(root, { getSettings, getRegion, slots, notify }) {
  let running = false;
  let last = null;
  let started = 0;
  let timer = null;

  async function run() {
    const b = bridge();
    if (!b) return;
    running = true;
    last = null;
    started = performance.now();
    render();
    timer = setInterval(() => {
      const el = root.querySelector('#thesis-elapsed');
      if (el) el.textContent = t('elapsed', { s: ((performance.now() - started) / 1000).toFixed(0) });
    }, 500);
    try {
      last = await b.run_thesis_tests(getSettings(), getRegion(), fileInfo(slots.ref), fileInfo(slots.sample));
    } catch (err) {
      last = { success: false, error: String(err?.message || err) };
    } finally {
      clearInterval(timer);
      running = false;
      render();
    }
  }

  async function remove() {
    const b = bridge();
    if (!b || !(await confirmDialog(t('thesis_confirm'), t('thesis_delete'), t('cancel')))) return;
    try {
      const reply = await b.delete_thesis_database();
      if (reply?.success) {
        // The run folders listed here are gone with the database.
        last = null;
        render();
        notify(reply.message || '', 'pass');
      } else {
        notify(reply?.error || '', 'fail');
      }
    } catch (err) {
      notify(String(err?.message || err), 'fail');
    }
  }

  function summary() {
    if (!last) return null;
    if (!last.success) return h('div', { class: 'alert fail', id: 'thesis-result' }, t('thesis_failed', { e: last.error || '' }));
    const rows = (last.techniques || []).map((r) => h('tr', {},
      h('td', {}, r.label || r.mode || r.technique || ''),
      h('td', {}, r.success ? h('span', { class: `badge ${statusClass(r.decision)}` }, r.decision || 'OK') : h('span', { class: 'badge fail', title: r.error }, r.error || 'FAIL')),
      h('td', {}, r.success ? num(r.overall_score, 1) : '–'),
      h('td', {}, r.success ? num(r.duration_seconds, 2) : '–'),
      h('td', {}, r.success ? `${r.pdfs_saved ?? 0} / ${r.images_saved ?? 0}` : '–')));
    return h('div', { class: 'thesis-result', id: 'thesis-result' },
      h('div', { class: 'alert pass' }, last.message || ''),
      h('dl', { class: 'facts' },
        h('dt', {}, t('thesis_folder')), h('dd', { class: 'mono' }, last.thesis_folder || '–'),
        h('dt', {}, ''), h('dd', {}, t('thesis_totals', { p: last.total_pdfs ?? 0, i: last.total_images ?? 0 }))),
      h('div', { class: 'table-wrap' }, h('table', { class: 'data' },
        h('thead', {}, h('tr', {}, [t('col_technique'), t('col_result'), t('overall_score'), t('col_duration'), 'PDF / PNG'].map((c) => h('th', {}, c)))),
        h('tbody', {}, rows))));
  }

  function render() {
    clear(root);
    const available = Boolean(bridge());
    root.append(h('section', { class: 'panel thesis' },
      h('h3', { class: 'panel-title' }, t('tab_thesis')),
      h('p', {}, t('thesis_intro')),
      h('p', { class: 'muted small' }, available ? t('thesis_paths') : t('desktop_only')),
      h('div', { class: 'row' },
        h('button', { type: 'button', class: 'btn primary', id: 'thesis-run', disabled: !available || running, onclick: run },
          running ? t('thesis_running') : t('thesis_run')),
        running ? h('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
        running ? h('span', { class: 'muted', id: 'thesis-elapsed' }) : null,
        h('span', { class: 'spacer' }),
        h('button', { type: 'button', class: 'btn danger', id: 'thesis-delete', disabled: !available || running, onclick: remove },
          t('thesis_delete'))),
      summary()));
  }

  render();
  return { render };
}
