// Progress of a long request: the page names the work with a fresh id, reads back its stage and
// fraction while it runs, and can ask the service to stop it.

import { t, addTexts, addServiceTexts } from './i18n.js';

addTexts({
  stage_decoding: ['Reading the pictures', 'Görüntüler okunuyor'],
  stage_region: ['Region', 'Bölge'],
  stage_alignment: ['Alignment', 'Hizalama'],
  stage_colour: ['Colour analysis', 'Renk analizi'],
  stage_pattern: ['Pattern analysis', 'Desen analizi'],
  stage_reports: ['Reports', 'Raporlar'],
  stage_images: ['Result images', 'Sonuç görüntüleri'],
  stage_done: ['Done', 'Tamamlandı'],
  stage_waiting: ['Sending…', 'Gönderiliyor…'],
  stage_technique: ['Technique {n} of {m}', 'Teknik {n} / {m}'],
  cancelling: ['Cancelling…', 'İptal ediliyor…'],
});
addServiceTexts({ 'Analysis cancelled': 'Analiz iptal edildi' });

/** A fresh UUID (version 4) naming one piece of work. */
export function newProgressId() {
  if (globalThis.crypto?.randomUUID) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The label of a progress record: the stage, after "Technique n of m" for thesis runs. */
export function stageText(record) {
  const stage = record?.stage ? t(`stage_${record.stage}`) : t('stage_waiting');
  if (!record?.steps) return stage;
  const head = t('stage_technique', { n: record.step, m: record.steps });
  return record.stage && record.stage !== 'technique' ? `${head} · ${stage}` : head;
}

/**
 * Reads the record of `id` every `interval` ms and hands each to `onUpdate` until stopped. A
 * record not there yet (the request is still being sent) is simply waited for.
 */
export function watchProgress(id, onUpdate, interval = 250) {
  let stopped = false;
  let timer = null;
  async function poll() {
    if (stopped) return;
    try {
      const res = await fetch(`/api/progress/${id}`, { headers: { Accept: 'application/json' } });
      if (res.ok && !stopped) onUpdate(await res.json());
    } catch {
      // The next poll tries again; the request itself reports real failures.
    }
    if (!stopped) timer = setTimeout(poll, interval);
  }
  timer = setTimeout(poll, 50);
  return {
    id,
    stop() {
      stopped = true;
      clearTimeout(timer);
    },
    /** Asks the service to stop the work; resolves to whether it took the request. */
    async cancel() {
      try {
        const res = await fetch(`/api/progress/${id}`, { method: 'DELETE' });
        return res.ok;
      } catch {
        return false;
      }
    },
  };
}

/** Shows a record on a determinate bar (`bar` holds one span) and its label element. */
export function showProgress(bar, label, record) {
  const pct = Math.max(0, Math.min(100, Math.floor(Number(record?.fraction || 0) * 100)));
  bar.classList.add('determinate');
  bar.dataset.stage = record?.stage || '';
  bar.setAttribute('aria-valuenow', String(pct));
  bar.firstElementChild.style.width = `${pct}%`;
  bar.title = `${pct} %`;
  if (label) label.textContent = `${stageText(record)} · ${pct} %`;
}
