// Colour calibration: photograph the 24-patch chart under the cabinet's light, see the chart
// found and its patches measured against the reference, save the fitted correction under a name,
// and choose the profile the analyses apply (the settings key `calibration_profile`).

import { h, clear, num } from './dom.js';
import { language, serviceText, addServiceTexts } from './i18n.js';
import { getJson, postForm } from './api.js';

const TEXTS = {
  en: {
    tab: 'Colour calibration',
    title: 'Colour calibration',
    intro: 'Photograph the 24-patch colour chart under the same camera and light as the fabrics. The correction fitted to it is applied to both pictures of every analysis while the profile is active.',
    drop: 'Drop a photo of the chart here, or',
    choose: 'choose a file',
    measuring: 'Looking for the chart…',
    name: 'Profile name',
    name_hint: 'Empty: the date and time',
    save: 'Save and use',
    saved: 'Saved as “{n}” and in use',
    replace: 'A profile named “{n}” exists. Replace it?',
    found: 'Chart found',
    mean: 'Mean residual ΔE00',
    max: 'Max',
    before: 'Before correction',
    poor: 'Poor fit: the mean residual is above 5. Check the light and that the whole chart is in the picture.',
    patch: 'Patch',
    measured: 'Photographed',
    corrected: 'Corrected',
    expected: 'Expected',
    de: 'ΔE00',
    lab_rows: 'corrected · expected',
    poor_badge: 'poor',
    model: 'Model',
    model_none: 'none: the chart as shot is as good as any correction',
    model_affine: 'affine 3×4',
    model_3x3: '3×3',
    srgb_curve: 'sRGB curve',
    gamma: 'gamma',
    cv: 'Cross-validated',
    quality: 'Quality',
    quality_good: 'good',
    quality_fair: 'fair',
    quality_poor: 'poor',
    reason_clipped_white: 'the white patch is clipped: lower the exposure',
    reason_clipped_black: 'the black patch is clipped: raise the exposure',
    reason_flare: 'flare: the black patch reads L* {l} (above 30); shade the lens and the chart from stray light',
    reason_residual: 'the residual is above 5: check the light and that the whole chart is in the picture',
    stored: 'Saved profiles',
    none_stored: 'No profiles yet.',
    created: 'Created',
    use: 'Use',
    in_use: 'In use',
    remove: 'Delete',
    remove_q: 'Delete the profile “{n}”?',
    active: 'Camera calibration',
    active_none: 'None (pictures as shot)',
    active_hint: 'Applied to both pictures after the region crop.',
    active_missing: 'The chosen profile “{n}” is no longer stored.',
    list_error: 'The profiles could not be listed: {e}',
  },
  tr: {
    tab: 'Renk kalibrasyonu',
    title: 'Renk kalibrasyonu',
    intro: '24 yamalı renk kartını kumaşlarla aynı kamera ve ışık altında fotoğraflayın. Profil etkinken, karta uydurulan düzeltme her analizin iki görüntüsüne de uygulanır.',
    drop: 'Kartın fotoğrafını buraya bırakın veya',
    choose: 'dosya seçin',
    measuring: 'Kart aranıyor…',
    name: 'Profil adı',
    name_hint: 'Boş: tarih ve saat',
    save: 'Kaydet ve kullan',
    saved: '“{n}” olarak kaydedildi ve kullanımda',
    replace: '“{n}” adlı bir profil var. Değiştirilsin mi?',
    found: 'Kart bulundu',
    mean: 'Ortalama artık ΔE00',
    max: 'En yüksek',
    before: 'Düzeltme öncesi',
    poor: 'Zayıf uyum: ortalama artık 5’in üzerinde. Işığı ve kartın tamamının görüntüde olduğunu kontrol edin.',
    patch: 'Yama',
    measured: 'Çekilen',
    corrected: 'Düzeltilen',
    expected: 'Beklenen',
    de: 'ΔE00',
    lab_rows: 'düzeltilen · beklenen',
    poor_badge: 'zayıf',
    model: 'Model',
    model_none: 'yok: kartın çekildiği hâli her düzeltme kadar iyi',
    model_affine: 'afin 3×4',
    model_3x3: '3×3',
    srgb_curve: 'sRGB eğrisi',
    gamma: 'gama',
    cv: 'Çapraz doğrulamalı',
    quality: 'Kalite',
    quality_good: 'iyi',
    quality_fair: 'orta',
    quality_poor: 'zayıf',
    reason_clipped_white: 'beyaz yama kırpılmış: pozlamayı azaltın',
    reason_clipped_black: 'siyah yama kırpılmış: pozlamayı artırın',
    reason_flare: 'parlama: siyah yama L* {l} okunuyor (30 üzerinde); objektifi ve kartı dağınık ışıktan koruyun',
    reason_residual: 'artık 5 üzerinde: ışığı ve kartın tamamının görüntüde olduğunu kontrol edin',
    stored: 'Kayıtlı profiller',
    none_stored: 'Henüz profil yok.',
    created: 'Oluşturulma',
    use: 'Kullan',
    in_use: 'Kullanımda',
    remove: 'Sil',
    remove_q: '“{n}” profili silinsin mi?',
    active: 'Kamera kalibrasyonu',
    active_none: 'Yok (görüntüler çekildiği gibi)',
    active_hint: 'Bölge kırpıldıktan sonra iki görüntüye de uygulanır.',
    active_missing: 'Seçilen “{n}” profili artık kayıtlı değil.',
    list_error: 'Profiller listelenemedi: {e}',
  },
};

addServiceTexts({
  'No colour chart found': 'Renk kartı bulunamadı',
  'Invalid chart image format': 'Kart görüntüsünün biçimi geçersiz',
  'Missing chart image': 'Kart görüntüsü eksik',
  'Invalid profile name': 'Geçersiz profil adı',
  'Calibration profile not found': 'Kalibrasyon profili bulunamadı',
  'A calibration profile of that name exists': 'Bu adda bir kalibrasyon profili var',
});

/** The panel's own texts in the interface language. */
export function ct(key, vars = {}) {
  const table = TEXTS[language() === 'tr' ? 'tr' : 'en'];
  return (table[key] ?? TEXTS.en[key] ?? key).replace(/\{(\w+)\}/g, (_, k) => String(vars[k] ?? ''));
}

function rgbCss(rgb) {
  const c = (v) => Math.max(0, Math.min(255, Math.round(Number(v) || 0)));
  return `rgb(${c(rgb?.[0])}, ${c(rgb?.[1])}, ${c(rgb?.[2])})`;
}

function lab(values) {
  return Array.isArray(values) ? values.map((v) => num(v, 1)).join(' / ') : '–';
}

/** The correction model of a profile record in the interface language. */
function modelText(model) {
  if (!model || model.type === 'none') return ct('model_none');
  const curve = model.linearization === 'srgb' ? ct('srgb_curve') : `${ct('gamma')} ${num(model.gamma, 2)}`;
  return `${ct(model.type === 'affine' ? 'model_affine' : 'model_3x3')}, ${curve}`;
}

/** The reasons a profile is poor, in the interface language. */
function reasonTexts(profile) {
  const reasons = Array.isArray(profile?.quality_reasons) ? profile.quality_reasons : [];
  return reasons.map((r) => ct(`reason_${r}`, { l: num(profile.black_patch_L, 1) }));
}

function qualityClass(quality) {
  if (quality === 'good') return 'pass';
  if (quality === 'fair') return 'cond';
  return 'fail';
}

function deClass(de) {
  if (de <= 2) return 'pass';
  if (de <= 5) return 'cond';
  return 'fail';
}

function ensureStyles() {
  if (document.querySelector('link[data-calibration-css]')) return;
  document.head.appendChild(h('link', { rel: 'stylesheet', href: '/static/css/calibration.css', 'data-calibration-css': '' }));
}

/**
 * The calibration view in `root` and the active-profile choice in `settingsRoot`.
 * getActive() / setActive(name) read and store the chosen profile ('' for none).
 */
export function createCalibration(root, settingsRoot, { getActive, setActive, notify }) {
  ensureStyles();
  let profiles = [];
  let listError = null;
  let photo = null;      // { file, url }
  let result = null;     // the profile record of the last fit
  let busy = false;
  let error = null;
  let savedName = null;

  async function loadProfiles() {
    try {
      const reply = await getJson('/api/calibration/profiles');
      profiles = Array.isArray(reply.profiles) ? reply.profiles : [];
      listError = null;
    } catch (err) {
      listError = err.message;
    }
    render();
  }

  async function measure(file) {
    if (!file) return;
    if (photo) URL.revokeObjectURL(photo.url);
    photo = { file, url: URL.createObjectURL(file) };
    result = null;
    error = null;
    savedName = null;
    busy = true;
    render();
    try {
      const reply = await postForm('/api/calibration/profile', { chart_image: file, save: 'false' });
      result = reply.profile;
    } catch (err) {
      error = err.message;
    }
    busy = false;
    render();
  }

  async function save() {
    if (!photo || busy) return;
    const name = root.querySelector('#cal-name')?.value.trim() || '';
    busy = true;
    error = null;
    render();
    // An unnamed profile is named by its time, in the reports' local time like every other.
    const offset = document.getElementById('set-timezone_offset')?.value;
    const fields = { chart_image: photo.file, name, timezone_offset: offset ? String(offset) : String(-new Date().getTimezoneOffset() / 60) };
    try {
      let reply;
      try {
        reply = await postForm('/api/calibration/profile', fields);
      } catch (err) {
        if (err.status !== 409 || !window.confirm(ct('replace', { n: name }))) throw err;
        reply = await postForm('/api/calibration/profile', { ...fields, replace: 'true' });
      }
      result = reply.profile;
      savedName = result.name;
      // Saved to be used: the analyses apply it from now on.
      setActive(savedName);
      notify?.(ct('saved', { n: savedName }), 'pass');
      await loadProfiles();
    } catch (err) {
      error = err.message;
    }
    busy = false;
    render();
  }

  async function remove(name) {
    if (!window.confirm(ct('remove_q', { n: name }))) return;
    try {
      await getJson(`/api/calibration/profile/${encodeURIComponent(name)}`, { method: 'DELETE' });
      if (getActive() === name) setActive('');
    } catch (err) {
      notify?.(serviceText(err.message), 'fail');
    }
    await loadProfiles();
  }

  function dropZone() {
    const input = h('input', { type: 'file', id: 'cal-file', accept: 'image/*', hidden: true,
      onchange: (ev) => measure(ev.target.files?.[0]) });
    const zone = h('label', { class: 'cal-drop', for: 'cal-file', id: 'cal-drop' },
      h('span', {}, ct('drop'), ' ', h('u', {}, ct('choose'))), input);
    zone.addEventListener('dragover', (ev) => { ev.preventDefault(); zone.classList.add('dragging'); });
    zone.addEventListener('dragleave', () => zone.classList.remove('dragging'));
    zone.addEventListener('drop', (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      zone.classList.remove('dragging');
      measure(ev.dataTransfer?.files?.[0]);
    });
    return zone;
  }

  /** The photo with the detected chart outlined over it. */
  function photoView() {
    if (!photo) return null;
    const img = h('img', { src: photo.url, alt: '', id: 'cal-photo' });
    const wrap = h('div', { class: 'cal-photo' }, img);
    const corners = result?.chart?.corners;
    const size = result?.chart?.image_size;
    if (Array.isArray(corners) && corners.length === 4 && size?.width && size?.height) {
      const ns = 'http://www.w3.org/2000/svg';
      const svg = document.createElementNS(ns, 'svg');
      svg.setAttribute('viewBox', `0 0 ${size.width} ${size.height}`);
      svg.setAttribute('preserveAspectRatio', 'none');
      svg.setAttribute('class', 'cal-outline');
      svg.id = 'cal-outline';
      const poly = document.createElementNS(ns, 'polygon');
      poly.setAttribute('points', corners.map((c) => `${c[0]},${c[1]}`).join(' '));
      svg.appendChild(poly);
      wrap.appendChild(svg);
    }
    return wrap;
  }

  function summary() {
    if (!result) return null;
    const mean = Number(result.mean_de00);
    return h('div', { class: 'cal-summary' },
      h('span', { class: 'badge pass' }, ct('found')),
      h('span', {}, `${ct('mean')}: `, h('strong', { id: 'cal-mean' }, num(mean, 2))),
      h('span', { class: 'muted' }, `${ct('max')}: ${num(result.max_de00, 2)}`),
      h('span', { class: 'muted' }, `${ct('before')}: ${num(result.uncorrected_mean_de00, 2)}`),
      h('span', { class: 'muted' }, `${ct('cv')}: ${num(result.cv_mean_de00 ?? result.mean_de00, 2)}`),
      h('span', { id: 'cal-model' }, `${ct('model')}: ${modelText(result.model)}`),
      result.quality ? h('span', {}, `${ct('quality')}: `,
        h('span', { class: `badge ${qualityClass(result.quality)}`, id: 'cal-quality' }, ct(`quality_${result.quality}`))) : null,
      result.poor ? h('ul', { class: 'alert-message cal-poor', id: 'cal-poor' },
        (reasonTexts(result).length ? reasonTexts(result) : [ct('poor')]).map((t) => h('li', {}, t))) : null);
  }

  function patchTable() {
    if (!Array.isArray(result?.patches)) return null;
    const rows = result.patches.map((p) => h('tr', { class: 'cal-patch' },
      h('td', {}, `${p.index}. ${p.name}`),
      h('td', {}, h('span', { class: 'cal-sw', style: { background: rgbCss(p.measured_rgb) }, title: ct('measured') })),
      h('td', {}, h('span', { class: 'cal-sw', style: { background: rgbCss(p.corrected_rgb) }, title: ct('corrected') })),
      h('td', {}, h('span', { class: 'cal-sw', style: { background: rgbCss(p.expected_rgb) }, title: ct('expected') })),
      h('td', { class: 'num cal-lab' }, h('div', {}, lab(p.measured_lab)), h('div', { class: 'muted' }, lab(p.expected_lab))),
      h('td', { class: 'num' }, h('span', { class: `badge ${deClass(p.de00)}` }, num(p.de00, 2)))));
    return h('div', { class: 'table-wrap' }, h('table', { class: 'data cal-patches', id: 'cal-patches' },
      h('thead', {}, h('tr', {},
        h('th', {}, ct('patch')), h('th', {}, ct('measured')), h('th', {}, ct('corrected')), h('th', {}, ct('expected')),
        h('th', {}, 'L*a*b*', h('div', { class: 'muted' }, ct('lab_rows'))),
        h('th', {}, ct('de')))),
      h('tbody', {}, rows)));
  }

  function saveRow() {
    if (!result) return null;
    return h('div', { class: 'cal-save' },
      h('label', { for: 'cal-name' }, ct('name')),
      h('input', { type: 'text', id: 'cal-name', maxlength: '100', placeholder: ct('name_hint'), value: savedName || '' }),
      h('button', { type: 'button', class: 'btn primary', id: 'cal-save', disabled: busy, onclick: save }, ct('save')),
      savedName ? h('span', { class: 'badge pass', id: 'cal-saved' }, ct('saved', { n: savedName })) : null);
  }

  function storedList() {
    const active = getActive();
    const items = profiles.map((p) => h('li', { class: 'cal-profile', dataset: { name: p.name } },
      h('div', { class: 'cal-profile-text' }, h('strong', {}, p.name),
        h('small', { class: 'muted' }, `${ct('created')}: ${p.created || '–'} · ${ct('mean')}: ${num(p.mean_de00, 2)}`)),
      p.poor ? h('span', { class: 'badge fail', title: reasonTexts(p).join('; ') }, ct('poor_badge')) : null,
      active === p.name
        ? h('span', { class: 'badge pass' }, ct('in_use'))
        : h('button', { type: 'button', class: 'btn small', onclick: () => { setActive(p.name); render(); } }, ct('use')),
      h('button', { type: 'button', class: 'btn small danger', onclick: () => remove(p.name) }, ct('remove'))));
    return h('div', { class: 'panel cal-stored' },
      h('h3', { class: 'panel-title' }, ct('stored')),
      listError ? h('p', { class: 'muted' }, ct('list_error', { e: serviceText(listError) })) : null,
      items.length ? h('ul', { class: 'cal-profiles', id: 'cal-profiles' }, items) : h('p', { class: 'muted' }, ct('none_stored')));
  }

  /** The active-profile choice of the settings sidebar. */
  function renderSetting() {
    if (!settingsRoot) return;
    const active = getActive();
    const names = profiles.map((p) => p.name);
    const select = h('select', { id: 'set-calibration_profile', name: 'calibration_profile',
      onchange: (ev) => { setActive(ev.target.value); render(); } },
    h('option', { value: '' }, ct('active_none')),
    names.map((n) => h('option', { value: n, selected: n === active }, n)));
    const missing = active && !names.includes(active) && !listError;
    if (missing) select.appendChild(h('option', { value: active, selected: true }, active));
    clear(settingsRoot).append(
      h('label', { for: 'set-calibration_profile', class: 'cal-setting-label' }, ct('active')),
      select,
      h('small', { class: missing ? 'cal-missing' : 'muted' }, missing ? ct('active_missing', { n: active }) : ct('active_hint')));
  }

  function render() {
    renderSetting();
    const tab = document.querySelector('#tab-calibration');
    if (tab) tab.textContent = ct('tab');
    clear(root).append(
      h('div', { class: 'studio-head' }, h('div', {}, h('h2', {}, ct('title')), h('p', { class: 'muted' }, ct('intro')))),
      h('div', { class: 'cal-layout' },
        h('div', { class: 'col' },
          h('div', { class: 'panel' }, dropZone(), photoView(),
            busy ? h('p', { class: 'muted', id: 'cal-busy' }, ct('measuring')) : null,
            error ? h('p', { class: 'alert-message cal-error', id: 'cal-error' }, serviceText(error)) : null,
            summary(), saveRow()),
          // Above the long patch table, so the profiles and their Use buttons stay in sight.
          storedList()),
        h('div', { class: 'col' },
          result ? h('div', { class: 'panel' }, patchTable()) : null)));
  }

  return { render, load: loadProfiles };
}
