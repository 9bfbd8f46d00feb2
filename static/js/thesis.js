// The thesis test run of the desktop window: one analysis per alignment mode, filed in a run
// folder by the desktop program, and deleting that folder after a confirmation.

import { h, clear, num, statusClass, confirmDialog } from './dom.js';
import { t, has, addTexts, serviceText } from './i18n.js';
import { bridge, postForm } from './api.js';
import { newProgressId, watchProgress, showProgress } from './progress.js';
import { label, thesisMessage } from './labels.js';

addTexts({
  thesis_pair_loaded: ['Runs on the loaded pair: {r} and {s}.', 'Yüklü çift kullanılır: {r} ve {s}.'],
  thesis_pair_ready: ['No pair loaded: the ready-to-test pair is used.', 'Yüklü çift yok: teste hazır çift kullanılır.'],
  thesis_images_used: ['Images used', 'Kullanılan görüntüler'],
  thesis_cancelled: ['Thesis run cancelled; nothing was filed.', 'Tez testi iptal edildi; hiçbir şey kaydedilmedi.'],
});

/** File record for the bridge: its path on disk when the web view exposes one, else null. */
function fileInfo(slot) {
  const file = slot?.file;
  const path = file && (file.path || file.webkitRelativePath);
  return path ? { path, name: file.name } : null;
}

export function createThesis(root, { getSettings, getRegion, slots, notify }) {
  let running = false;
  let last = null;
  let started = 0;
  let timer = null;

  let watch = null;
  let cancelled = false;
  let shown = null;   // the last progress record, kept across re-renders

  function show(record) {
    shown = record;
    const bar = root.querySelector('#thesis-bar');
    if (bar) showProgress(bar, root.querySelector('#thesis-stage'), record);
  }

  /** The loaded pair (both pictures), or null: the service then uses the ready-to-test pair. */
  function loadedPair() {
    const ref = slots.ref?.file;
    const sample = slots.sample?.file;
    return ref && sample ? { ref, sample } : null;
  }

  // The pictures go to the service with the run (a picked file carries no path on disk); it keeps
  // them for the run and files the techniques as the desktop automation does.
  async function run() {
    if (running) return;
    running = true;
    cancelled = false;
    last = null;
    started = performance.now();
    const pair = loadedPair();
    const progressId = newProgressId();
    render();
    show({ steps: 3, step: 1, fraction: 0 });
    watch = watchProgress(progressId, (record) => { if (running) show(record); });
    timer = setInterval(() => {
      const el = root.querySelector('#thesis-elapsed');
      if (el) el.textContent = t('elapsed', { s: ((performance.now() - started) / 1000).toFixed(0) });
    }, 500);
    try {
      last = await postForm('/api/thesis/run', {
        ref_image: pair?.ref, sample_image: pair?.sample,
        settings: getSettings(), region_data: getRegion(), progress_id: progressId,
      });
    } catch (err) {
      if (err?.status === 409) cancelled = true;
      last = cancelled ? null : { success: false, error: String(err?.message || err) };
    } finally {
      watch.stop();
      clearInterval(timer);
      running = false;
      render();
    }
  }

  async function cancel() {
    if (!watch) return;
    const btn = root.querySelector('#thesis-cancel');
    if (btn) btn.disabled = true;
    const stage = root.querySelector('#thesis-stage');
    if (stage) stage.textContent = t('cancelling');
    await watch.cancel();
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
        notify(thesisMessage(reply.message), 'pass');
      } else {
        notify(reply?.error || '', 'fail');
      }
    } catch (err) {
      notify(String(err?.message || err), 'fail');
    }
  }

  function summary() {
    if (!last) return null;
    if (!last.success) return h('div', { class: 'alert fail', id: 'thesis-result' }, t('thesis_failed', { e: serviceText(last.error || '') }));
    const used = last.images_used;
    const rows = (last.techniques || []).map((r) => h('tr', {},
      h('td', {}, r.mode ? label('mode', r.mode) : (r.label || r.technique || '')),
      h('td', {}, r.success ? h('span', { class: `badge ${statusClass(r.decision)}` }, has(`d_${r.decision}`) ? t(`d_${r.decision}`) : t('thesis_ok')) : h('span', { class: 'badge fail', title: r.error }, serviceText(r.error || '') || t('st_FAIL'))),
      h('td', {}, r.success ? num(r.overall_score, 1) : '–'),
      h('td', {}, r.success ? num(r.duration_seconds, 2) : '–'),
      h('td', {}, r.success ? `${r.pdfs_saved ?? 0} / ${r.images_saved ?? 0}` : '–')));
    return h('div', { class: 'thesis-result', id: 'thesis-result' },
      h('div', { class: 'alert pass' }, thesisMessage(last.message)),
      h('dl', { class: 'facts' },
        h('dt', {}, t('thesis_folder')), h('dd', { class: 'mono', translate: 'no' }, last.thesis_folder || '–'),
        used ? h('dt', {}, t('thesis_images_used')) : null,
        used ? h('dd', { id: 'thesis-images-used' }, `${used.reference} · ${used.sample}`) : null,
        h('dt', {}, ''), h('dd', {}, t('thesis_totals', { p: last.total_pdfs ?? 0, i: last.total_images ?? 0 }))),
      h('div', { class: 'table-wrap' }, h('table', { class: 'data' },
        h('thead', {}, h('tr', {}, [t('col_technique'), t('col_result'), t('overall_score'), t('col_duration'), 'PDF / PNG'].map((c) => h('th', {}, c)))),
        h('tbody', {}, rows))));
  }

  function render() {
    clear(root);
    const available = true;
    const pair = loadedPair();
    root.append(h('section', { class: 'panel thesis' },
      h('h3', { class: 'panel-title' }, t('tab_thesis')),
      h('p', {}, t('thesis_intro')),
      h('p', { class: 'muted small', id: 'thesis-pair' }, pair
        ? t('thesis_pair_loaded', { r: pair.ref.name, s: pair.sample.name }) : t('thesis_pair_ready')),
      h('div', { class: 'row' },
        h('button', { type: 'button', class: 'btn primary', id: 'thesis-run', disabled: !available || running, onclick: run },
          running ? t('thesis_running') : t('thesis_run')),
        running ? h('div', { class: 'progress' },
          h('div', { class: 'bar', id: 'thesis-bar', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' }, h('span', {})),
          h('span', { class: 'stage', id: 'thesis-stage' }),
          h('span', { class: 'elapsed', id: 'thesis-elapsed' })) : null,
        running ? h('button', { type: 'button', class: 'btn small ghost', id: 'thesis-cancel', onclick: cancel }, t('cancel')) : null,
        h('span', { class: 'spacer' }),
        h('button', { type: 'button', class: 'btn danger', id: 'thesis-delete', disabled: !bridge() || running, onclick: remove },
          t('thesis_delete'))),
      cancelled ? h('div', { class: 'alert info', id: 'thesis-result' }, t('thesis_cancelled')) : summary()));
    if (running && shown) show(shown);
  }

  render();
  return { render };
}
