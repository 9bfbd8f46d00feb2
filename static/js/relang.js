// After the interface language changes, the results are shown in the new language, but the
// findings and the PDFs stay in the language they were made in: say so, and offer to make
// them again in the new language with the same settings (and the same sampling seed when the
// reply names one).

import { h } from './dom.js';
import { t, addTexts } from './i18n.js';

addTexts({
  relang_note_en: ['The findings and reports of this analysis are in English.', 'Bu analizin bulguları ve raporları İngilizce.'],
  relang_note_tr: ['The findings and reports of this analysis are in Turkish.', 'Bu analizin bulguları ve raporları Türkçe.'],
  relang_recreate_en: ['Re-create the reports in English', 'Raporları İngilizce yeniden oluştur'],
  relang_recreate_tr: ['Re-create the reports in Turkish', 'Raporları Türkçe yeniden oluştur'],
});

/** The language a reply's reports were made in ("en" / "tr"), from its report names. */
export function replyLanguage(reply) {
  const name = String(reply?.fn_full || '');
  if (name.endsWith('_TR.pdf')) return 'tr';
  if (name.endsWith('_EN.pdf')) return 'en';
  return null;
}

/** The settings of a repeat of an analysis in `lang`: the same record, the report language
 *  changed, and the reply's sampling seed when it has one. */
export function settingsInLanguage(settings, reply, lang) {
  const next = { ...settings, report_lang: lang };
  if (reply && reply.sampling_seed !== undefined && reply.sampling_seed !== null) next.sampling_seed = reply.sampling_seed;
  return next;
}

/** The notice for a reply made in another language than `lang`, or null. */
export function languageNotice(reply, lang, onRecreate, busy = false) {
  const made = replyLanguage(reply);
  if (!made || made === lang) return null;
  return h('div', { class: 'alert info relang', id: 'relang' },
    h('div', { class: 'alert-body' }, h('p', {}, t(`relang_note_${made}`))),
    h('button', { type: 'button', class: 'btn small primary', id: 'relang-recreate', disabled: busy, onclick: onRecreate },
      t(`relang_recreate_${lang}`)));
}
