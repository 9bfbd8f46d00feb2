// The Standards tab: the library of customer-approved references with their tolerances. A
// standard is made from the loaded reference and its region, approved, edited into new versions,
// retired, and chosen in the workspace instead of a reference picture.

import { h, clear, num, statusClass, withZone } from './dom.js';
import { t, has, addTexts, addServiceTexts } from './i18n.js';
import { getJson } from './api.js';

addTexts({
  tab_standards: ['Standards', 'Standartlar'],
  std_search_hint: ['code, name, customer, article…', 'kod, ad, müşteri, artikel…'],
  std_show_retired: ['Show retired', 'Emekliye ayrılanları göster'],
  std_search: ['Search', 'Ara'],
  std_empty: ['No standard matches.', 'Eşleşen standart yok.'],
  std_col_code: ['Code', 'Kod'],
  std_col_name: ['Name', 'Ad'],
  std_col_customer: ['Customer', 'Müşteri'],
  std_col_article: ['Article', 'Artikel'],
  std_col_version: ['Version', 'Sürüm'],
  std_col_state: ['State', 'Durum'],
  std_col_tolerance: ['Tolerance', 'Tolerans'],
  std_state_draft: ['Draft', 'Taslak'],
  std_state_approved: ['Approved', 'Onaylı'],
  std_state_retired: ['Retired', 'Emekli'],
  std_use: ['Use', 'Kullan'],
  std_edit: ['Edit', 'Düzenle'],
  std_approve: ['Approve', 'Onayla'],
  std_retire: ['Retire', 'Emekliye ayır'],
  std_versions: ['Versions', 'Sürümler'],
  std_new: ['New standard from the loaded reference', 'Yüklü referanstan yeni standart'],
  std_edit_title: ['Edit {code} (version {v})', '{code} düzenle (sürüm {v})'],
  std_edit_new_version: ['The standard is {state}: saving makes version {v}, a draft.',
    'Standart {state}: kaydetmek taslak olarak {v}. sürümü oluşturur.'],
  std_need_reference: ['Load the reference picture and draw its region in the workspace first.',
    'Önce çalışma alanında referans görüntüsünü yükleyip bölgesini çizin.'],
  std_from_reference: ['From {file}, region: {region}', '{file} dosyasından, bölge: {region}'],
  std_code: ['Code', 'Kod'],
  std_name: ['Name', 'Ad'],
  std_customer: ['Customer', 'Müşteri'],
  std_article: ['Article', 'Artikel'],
  std_colour_name: ['Colour name', 'Renk adı'],
  std_notes: ['Notes', 'Notlar'],
  std_method: ['Method', 'Yöntem'],
  std_method_cmc: ['ΔE CMC(l:c)', 'ΔE CMC(l:c)'],
  std_method_cie94_textile: ['CIE94 (textile)', 'CIE94 (tekstil)'],
  std_method_de2000: ['ΔE2000 (kL:kC:kH)', 'ΔE2000 (kL:kC:kH)'],
  std_method_de00: ['ΔE00', 'ΔE00'],
  std_pass: ['Pass below', 'Geçer (altı)'],
  std_conditional: ['Conditional up to', 'Koşullu (en çok)'],
  std_box: ['Box limits |ΔL*| |ΔC*| |ΔH*| (empty: none)', 'Kutu sınırları |ΔL*| |ΔC*| |ΔH*| (boş: yok)'],
  std_illuminants: ['Illuminants (first is primary)', 'Aydınlatıcılar (ilki birincil)'],
  std_pattern: ['Pattern bounds: pass / conditional (%)', 'Desen sınırları: geçer / koşullu (%)'],
  std_create: ['Create standard', 'Standart oluştur'],
  std_save: ['Save', 'Kaydet'],
  std_cancel: ['Cancel', 'Vazgeç'],
  std_created: ['Standard {code} created (draft).', '{code} standardı oluşturuldu (taslak).'],
  std_saved: ['Standard {code} saved: version {v}.', '{code} standardı kaydedildi: sürüm {v}.'],
  std_approved: ['Standard {code} approved.', '{code} standardı onaylandı.'],
  std_retired: ['Standard {code} retired.', '{code} standardı emekliye ayrıldı.'],
  std_confirm_retire: ['Retire standard {code}? It can no longer be used for new analyses.',
    '{code} standardı emekliye ayrılsın mı? Yeni analizlerde artık kullanılamaz.'],
  std_approve_title: ['Approve {code} (version {v})', '{code} onayla (sürüm {v})'],
  std_by: ['Approved by', 'Onaylayan'],
  std_comment: ['Comment', 'Yorum'],
  std_versions_title: ['Versions of {code}', '{code} sürümleri'],
  std_col_created: ['Created', 'Oluşturma'],
  std_col_approved: ['Approved by / at', 'Onaylayan / tarih'],
  std_draft_warning: ['Draft standard – not for shipment', 'Taslak standart – sevkiyat için değil'],
  std_in_use: ['Judged against standard {code} v{v}: {name}', '{code} v{v} standardına göre değerlendirilir: {name}'],
  std_workspace_label: ['Reference', 'Referans'],
  std_workspace_picture: ['Reference picture (loaded below)', 'Referans görüntüsü (aşağıda yüklü)'],
  std_workspace_hint: ['The standard\'s own picture, region and tolerance are used; the settings still choose sections, language and operator.',
    'Standardın kendi görüntüsü, bölgesi ve toleransı kullanılır; ayarlar yine bölümleri, dili ve operatörü belirler.'],
  std_picture_alt: ['Picture of standard {code}', '{code} standardının görüntüsü'],
  std_figure_label: ['Tolerance in the a*b* plane and the ΔL* bar', 'a*b* düzleminde tolerans ve ΔL* çubuğu'],
  std_figure_pass: ['pass', 'geçer'],
  std_figure_cond: ['conditional', 'koşullu'],
  std_figure_none: ['The tolerance picture needs the standard\'s measured colour.', 'Tolerans resmi için standardın ölçülmüş rengi gerekir.'],
  work_details: ['Work details', 'İş bilgileri'],
  work_customer: ['Customer', 'Müşteri'],
  work_order: ['Order', 'Sipariş'],
  work_article: ['Article', 'Artikel'],
  work_lot: ['Lot', 'Lot'],
  work_piece: ['Piece', 'Parça'],
  work_new_lot: ['New lot', 'Yeni lot'],
  work_new_lot_hint: ['Clears article, lot and piece; customer and order stay.', 'Artikel, lot ve parçayı temizler; müşteri ve sipariş kalır.'],
  std_bad_number: ['{what} must be a positive number.', '{what} pozitif bir sayı olmalıdır.'],
});

addServiceTexts({
  'Standard not found': 'Standart bulunamadı',
  'Standard code already exists': 'Bu standart kodu zaten var',
  'Standard changed since it was read': 'Standart okunduktan sonra değişti',
  'Standard is retired': 'Standart emekliye ayrılmış',
  'A retired standard cannot be approved': 'Emekliye ayrılmış bir standart onaylanamaz',
  'Missing reference image': 'Referans görüntüsü eksik',
});

const ILLUMINANTS = ['D65', 'D50', 'A', 'C', 'F2', 'CWF', 'TL84'];
const METHODS = ['cmc', 'cie94_textile', 'de2000', 'de00'];

/** The method with its weights as the reports print it. */
export function toleranceLabel(tol) {
  if (!tol) return '–';
  const w = (x) => num(x, x % 1 ? 1 : 0);
  const name = tol.label || {
    cmc: `ΔE CMC(${w(tol.l ?? 2)}:${w(tol.c ?? 1)})`,
    cie94_textile: 'CIE94 (textile)',
    de2000: `ΔE2000 (${w(tol.kL ?? 1)}:${w(tol.kC ?? 1)}:${w(tol.kH ?? 1)})`,
    de00: 'ΔE00',
  }[tol.method] || tol.method;
  return `${name} ≤ ${num(tol.pass, 2)} / ${num(tol.conditional, 2)}`;
}

export function stateWord(state) {
  return t(`std_state_${state}`);
}

// ---- colour differences for the tolerance picture ---------------------------------------------

const rad = Math.PI / 180;

function lch(lab) {
  const c = Math.hypot(lab[1], lab[2]);
  let hue = Math.atan2(lab[2], lab[1]) / rad;
  if (hue < 0) hue += 360;
  return [lab[0], c, hue];
}

function deltaCmc(s, x, l, c) {
  const [L1, C1, H1] = lch(s);
  const dL = x[0] - s[0];
  const C2 = Math.hypot(x[1], x[2]);
  const dC = C2 - C1;
  const dH2 = Math.max(0, (x[1] - s[1]) ** 2 + (x[2] - s[2]) ** 2 - dC * dC);
  const SL = L1 < 16 ? 0.511 : (0.040975 * L1) / (1 + 0.01765 * L1);
  const SC = (0.0638 * C1) / (1 + 0.0131 * C1) + 0.638;
  const F = Math.sqrt(C1 ** 4 / (C1 ** 4 + 1900));
  const T = H1 >= 164 && H1 <= 345 ? 0.56 + Math.abs(0.2 * Math.cos((H1 + 168) * rad)) : 0.36 + Math.abs(0.4 * Math.cos((H1 + 35) * rad));
  const SH = SC * (F * T + 1 - F);
  return Math.sqrt((dL / (l * SL)) ** 2 + (dC / (c * SC)) ** 2 + dH2 / (SH * SH));
}

function deltaCie94Textile(s, x) {
  const C1 = Math.hypot(s[1], s[2]);
  const dL = x[0] - s[0];
  const dC = Math.hypot(x[1], x[2]) - C1;
  const dH2 = Math.max(0, (x[1] - s[1]) ** 2 + (x[2] - s[2]) ** 2 - dC * dC);
  return Math.sqrt((dL / 2) ** 2 + (dC / (1 + 0.048 * C1)) ** 2 + dH2 / (1 + 0.014 * C1) ** 2);
}

function deltaE2000(s, x, kL, kC, kH) {
  const Cb = (Math.hypot(s[1], s[2]) + Math.hypot(x[1], x[2])) / 2;
  const G = 0.5 * (1 - Math.sqrt(Cb ** 7 / (Cb ** 7 + 25 ** 7)));
  const prime = (lab) => {
    const a = lab[1] * (1 + G);
    const c = Math.hypot(a, lab[2]);
    let hue = c === 0 ? 0 : Math.atan2(lab[2], a) / rad;
    if (hue < 0) hue += 360;
    return [lab[0], c, hue];
  };
  const [L1, C1, h1] = prime(s);
  const [L2, C2, h2] = prime(x);
  const dL = L2 - L1;
  const dC = C2 - C1;
  let dh = 0;
  if (C1 * C2 !== 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    else if (dh < -180) dh += 360;
  }
  const dH = 2 * Math.sqrt(C1 * C2) * Math.sin((dh / 2) * rad);
  const Lb = (L1 + L2) / 2;
  const Cbp = (C1 + C2) / 2;
  let hb = h1 + h2;
  if (C1 * C2 !== 0) {
    if (Math.abs(h1 - h2) > 180) hb += h1 + h2 < 360 ? 360 : -360;
    hb /= 2;
  }
  const T = 1 - 0.17 * Math.cos((hb - 30) * rad) + 0.24 * Math.cos(2 * hb * rad) + 0.32 * Math.cos((3 * hb + 6) * rad) - 0.2 * Math.cos((4 * hb - 63) * rad);
  const SL = 1 + (0.015 * (Lb - 50) ** 2) / Math.sqrt(20 + (Lb - 50) ** 2);
  const SC = 1 + 0.045 * Cbp;
  const SH = 1 + 0.015 * Cbp * T;
  const RT = -2 * Math.sqrt(Cbp ** 7 / (Cbp ** 7 + 25 ** 7)) * Math.sin(60 * Math.exp(-(((hb - 275) / 25) ** 2)) * rad);
  const a = dL / (kL * SL), b = dC / (kC * SC), c = dH / (kH * SH);
  return Math.sqrt(a * a + b * b + c * c + RT * b * c);
}

/** The colour difference of a tolerance's method between the standard `s` and `x` (CIELAB). */
export function deltaE(tol, s, x) {
  switch (tol.method) {
    case 'cmc': return deltaCmc(s, x, tol.l ?? 2, tol.c ?? 1);
    case 'cie94_textile': return deltaCie94Textile(s, x);
    case 'de2000': return deltaE2000(s, x, tol.kL ?? 1, tol.kC ?? 1, tol.kH ?? 1);
    default: return deltaE2000(s, x, 1, 1, 1);
  }
}

/** How far from `s` the difference reaches `limit` along a direction (bisection; ΔE grows with distance). */
function reach(tol, s, dir, limit) {
  let lo = 0, hi = 1;
  const at = (r) => deltaE(tol, s, [s[0] + r * dir[0], s[1] + r * dir[1], s[2] + r * dir[2]]);
  while (at(hi) < limit && hi < 400) hi *= 2;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (at(mid) < limit) lo = mid; else hi = mid;
  }
  return (lo + hi) / 2;
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attrs = {}, ...children) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) el.setAttribute(k, String(v));
  for (const c of children) if (c) el.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
  return el;
}

/**
 * The tolerance as the operator pictures it: the pass and conditional contours around the
 * standard in the a*b* plane (at its lightness), the ΔL* reach beside them as a bar, and the
 * box limits where set. `sample` (CIELAB) adds the sample's point.
 */
export function toleranceFigure(tol, standardLab, sample = null) {
  if (!Array.isArray(standardLab) || standardLab.length !== 3) {
    return h('p', { class: 'muted small', id: 'std-figure-none' }, t('std_figure_none'));
  }
  const s = standardLab;
  const contour = (limit) => {
    const pts = [];
    for (let k = 0; k < 90; k++) {
      const a = (k * 4) * rad;
      const r = reach(tol, s, [0, Math.cos(a), Math.sin(a)], limit);
      pts.push([r * Math.cos(a), r * Math.sin(a)]);
    }
    return pts;
  };
  const passPts = contour(tol.pass);
  const condPts = contour(tol.conditional);
  const dLpass = reach(tol, s, [1, 0, 0], tol.pass);
  const dLcond = reach(tol, s, [1, 0, 0], tol.conditional);
  const sampleD = sample ? [sample[1] - s[1], sample[2] - s[2]] : null;
  const extent = Math.max(...condPts.map(([x, y]) => Math.max(Math.abs(x), Math.abs(y))),
    sampleD ? Math.abs(sampleD[0]) : 0, sampleD ? Math.abs(sampleD[1]) : 0) * 1.2 || 1;
  const W = 300, H = 240, cx = 120, cy = 120, R = 100;
  const sc = R / extent;
  const poly = (pts, cls) => svg('polygon', { class: cls, points: pts.map(([x, y]) => `${(cx + x * sc).toFixed(1)},${(cy - y * sc).toFixed(1)}`).join(' ') });
  const root = svg('svg', { viewBox: `0 0 ${W} ${H}`, class: 'tolerance-figure', role: 'img', 'aria-label': t('std_figure_label'), id: 'std-figure' });
  root.appendChild(svg('line', { x1: cx - R, x2: cx + R, y1: cy, y2: cy, class: 'axis' }));
  root.appendChild(svg('line', { x1: cx, x2: cx, y1: cy - R, y2: cy + R, class: 'axis' }));
  root.appendChild(svg('text', { x: cx + R, y: cy - 4, class: 'tick', 'text-anchor': 'end' }, '+Δa*'));
  root.appendChild(svg('text', { x: cx + 4, y: cy - R + 10, class: 'tick' }, '+Δb*'));
  // The chroma direction of the standard: the contours lie along and across it.
  const hue = Math.atan2(s[2], s[1]);
  if (Math.hypot(s[1], s[2]) > 0.5) {
    root.appendChild(svg('line', { x1: cx, y1: cy, x2: cx + Math.cos(hue) * R, y2: cy - Math.sin(hue) * R, class: 'chroma-dir' }));
  }
  root.appendChild(poly(condPts, 'contour-cond'));
  root.appendChild(poly(passPts, 'contour-pass'));
  {
    // ΔC* and ΔH* box limits drawn as the rectangle they make around the standard.
    const bc = tol.dc, bh = tol.dh;
    if (Number.isFinite(bc) || Number.isFinite(bh)) {
      const c = Number.isFinite(bc) ? bc : extent, hh = Number.isFinite(bh) ? bh : extent;
      const corners = [[c, hh], [-c, hh], [-c, -hh], [c, -hh]].map(([u, v]) => [u * Math.cos(hue) - v * Math.sin(hue), u * Math.sin(hue) + v * Math.cos(hue)]);
      root.appendChild(poly(corners, 'box-limit'));
    }
  }
  root.appendChild(svg('circle', { cx, cy, r: 3, class: 'standard-point' }));
  if (sampleD) root.appendChild(svg('circle', { cx: cx + sampleD[0] * sc, cy: cy - sampleD[1] * sc, r: 4, class: 'sample-point', id: 'std-figure-sample' }));
  root.appendChild(svg('text', { x: 4, y: H - 6, class: 'tick' }, `${t('std_figure_pass')} ≤ ${num(tol.pass, 2)} · ${t('std_figure_cond')} ≤ ${num(tol.conditional, 2)}`));
  // ΔL* bar: the same scale as the plane, so a long bar means lightness is judged loosely.
  const bx = 262, lmax = Math.max(dLcond, Number.isFinite(tol.dl) ? tol.dl : 0) * 1.2 || 1;
  const ls = R / lmax;
  root.appendChild(svg('line', { x1: bx, x2: bx, y1: cy - R, y2: cy + R, class: 'axis' }));
  root.appendChild(svg('rect', { x: bx - 7, y: cy - dLcond * ls, width: 14, height: 2 * dLcond * ls, class: 'bar-cond' }));
  root.appendChild(svg('rect', { x: bx - 7, y: cy - dLpass * ls, width: 14, height: 2 * dLpass * ls, class: 'bar-pass' }));
  if (Number.isFinite(tol.dl)) {
    for (const sign of [1, -1]) root.appendChild(svg('line', { x1: bx - 12, x2: bx + 12, y1: cy - sign * tol.dl * ls, y2: cy - sign * tol.dl * ls, class: 'box-limit' }));
  }
  if (sample) root.appendChild(svg('circle', { cx: bx, cy: cy - Math.max(-lmax, Math.min(lmax, sample[0] - s[0])) * ls, r: 4, class: 'sample-point' }));
  root.appendChild(svg('text', { x: bx, y: cy - R - 4, class: 'tick', 'text-anchor': 'middle' }, 'ΔL*'));
  root.appendChild(svg('text', { x: bx + 10, y: cy - dLpass * ls + 4, class: 'tick' }, num(dLpass, 1)));
  return root;
}

// ---- the tab ----------------------------------------------------------------------------------

async function sendJson(method, path, body) {
  return getJson(path, { method, headers: { Accept: 'application/json', 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}) });
}

function primaryMean(std) {
  const means = std?.measurement?.illuminants;
  const first = std?.tolerance?.illuminants?.[0] || 'D65';
  return means?.[first]?.mean || null;
}

/**
 * ctx: getReference() → { file, region, summary } or null; onChoose(standard) picks it for the
 * workspace; notify; confirm.
 */
export function createStandards(root, ctx) {
  const filter = { q: '', retired: false };
  let list = null;
  let error = '';
  let editing = null;     // null | { mode: 'new' } | { mode: 'edit', std }
  let versions = null;    // { code, versions }
  let approving = null;   // standard being approved
  let form = null;        // the edited fields

  async function load() {
    error = '';
    try {
      const p = new URLSearchParams();
      if (filter.q) p.set('q', filter.q);
      if (filter.retired) p.set('retired', 'true');
      list = (await getJson(`/api/standards${p.toString() ? `?${p}` : ''}`)).standards;
    } catch (err) {
      list = null;
      error = String(err?.message || err);
    }
    render();
    return list;
  }

  function fail(err) {
    ctx.notify(String(err?.message || err), 'fail');
  }

  function freshForm(std) {
    const tol = std?.tolerance || { method: 'cmc', l: 2, c: 1, kL: 1, kC: 1, kH: 1, pass: 1, conditional: 2, dl: null, dc: null, dh: null, illuminants: ['D65'], pattern_pass: 85, pattern_conditional: 70 };
    return {
      code: std?.code || '', name: std?.name || '', customer: std?.customer || '', article: std?.article || '',
      colour_name: std?.colour_name || '', notes: std?.notes || '',
      tolerance: (({ label, ...rest }) => JSON.parse(JSON.stringify(rest)))(tol),
    };
  }

  function toleranceProblems(tol) {
    const out = [];
    const positive = (v, what) => { if (!(Number.isFinite(v) && v > 0)) out.push(t('std_bad_number', { what })); };
    positive(tol.pass, t('std_pass'));
    positive(tol.conditional, t('std_conditional'));
    return out;
  }

  async function create() {
    const ref = ctx.getReference();
    if (!ref) return ctx.notify(t('std_need_reference'), 'fail');
    const problems = toleranceProblems(form.tolerance);
    if (problems.length) return ctx.notify(problems.join(' '), 'fail');
    const data = new FormData();
    data.append('ref_image', ref.file, ref.file.name);
    data.append('region_data', JSON.stringify(ref.region));
    for (const k of ['code', 'name', 'customer', 'article', 'colour_name', 'notes']) data.append(k, form[k]);
    data.append('tolerance', JSON.stringify(form.tolerance));
    try {
      const made = await getJson('/api/standards', { method: 'POST', body: data });
      ctx.notify(t('std_created', { code: made.code }), 'pass');
      editing = null;
      await load();
    } catch (err) {
      fail(err);
    }
  }

  async function save(std) {
    const problems = toleranceProblems(form.tolerance);
    if (problems.length) return ctx.notify(problems.join(' '), 'fail');
    const changes = { revision: std.revision };
    for (const k of ['name', 'customer', 'article', 'colour_name', 'notes']) changes[k] = form[k];
    changes.tolerance = form.tolerance;
    try {
      const saved = await sendJson('PUT', `/api/standards/${encodeURIComponent(std.code)}`, changes);
      ctx.notify(t('std_saved', { code: saved.code, v: saved.version }), 'pass');
      editing = null;
      await load();
    } catch (err) {
      fail(err);
      if (err?.status === 409) await load();
    }
  }

  async function approve(std, by, comment) {
    try {
      await sendJson('POST', `/api/standards/${encodeURIComponent(std.code)}/approve`, { by, comment });
      ctx.notify(t('std_approved', { code: std.code }), 'pass');
      approving = null;
      await load();
    } catch (err) {
      fail(err);
    }
  }

  async function retire(std) {
    if (!(await ctx.confirm(t('std_confirm_retire', { code: std.code }), t('std_retire'), t('std_cancel')))) return;
    try {
      await getJson(`/api/standards/${encodeURIComponent(std.code)}`, { method: 'DELETE' });
      ctx.notify(t('std_retired', { code: std.code }), 'pass');
      await load();
    } catch (err) {
      fail(err);
    }
  }

  async function showVersions(std) {
    try {
      versions = await getJson(`/api/standards/${encodeURIComponent(std.code)}/versions`);
    } catch (err) {
      fail(err);
    }
    render();
  }

  // ---- pieces ----

  function stateBadge(state) {
    return h('span', { class: `badge ${{ approved: 'pass', draft: 'cond', retired: 'info' }[state] || 'info'}` }, stateWord(state));
  }

  function filters() {
    return h('form', { class: 'std-filters', id: 'std-filters', onsubmit: (ev) => { ev.preventDefault(); load(); } },
      h('label', { class: 'field' }, h('span', {}, t('std_search')),
        h('input', { type: 'search', id: 'std-q', value: filter.q, placeholder: t('std_search_hint'), oninput: (ev) => { filter.q = ev.target.value; } })),
      h('label', { class: 'check' }, h('input', { type: 'checkbox', id: 'std-retired', checked: filter.retired, onchange: (ev) => { filter.retired = ev.target.checked; load(); } }), t('std_show_retired')),
      h('div', { class: 'row' },
        h('button', { type: 'submit', class: 'btn primary', id: 'std-search' }, t('std_search')),
        h('button', { type: 'button', class: 'btn', id: 'std-new', onclick: () => { editing = { mode: 'new' }; form = freshForm(null); render(); } }, t('std_new'))));
  }

  function table() {
    if (error) return h('div', { class: 'alert fail', id: 'std-error' }, error);
    if (!list) return h('p', { class: 'muted' }, t('history_loading'));
    if (!list.length) return h('p', { class: 'muted', id: 'std-empty' }, t('std_empty'));
    const cols = ['code', 'name', 'customer', 'article', 'version', 'state', 'tolerance'];
    return h('div', { class: 'table-wrap' }, h('table', { class: 'data std-table', id: 'std-table' },
      h('thead', {}, h('tr', {}, cols.map((c) => h('th', {}, t(`std_col_${c}`))), h('th', {}))),
      h('tbody', {}, list.map((s) => h('tr', { 'data-code': s.code, class: s.state },
        h('td', { class: 'mono' }, s.code), h('td', { class: 'wrap' }, s.name || '–'), h('td', { class: 'wrap' }, s.customer || '–'),
        h('td', { class: 'wrap' }, s.article || '–'), h('td', { class: 'num' }, `v${s.version}`), h('td', {}, stateBadge(s.state)),
        h('td', { class: 'wrap' }, toleranceLabel(s.tolerance)),
        h('td', { class: 'actions' },
          s.state !== 'retired' ? h('button', { type: 'button', class: 'btn small primary', 'data-act': 'use', onclick: () => ctx.onChoose(s) }, t('std_use')) : null,
          h('button', { type: 'button', class: 'btn small', 'data-act': 'edit', onclick: () => { editing = { mode: 'edit', std: s }; form = freshForm(s); render(); } }, t('std_edit')),
          s.state === 'draft' ? h('button', { type: 'button', class: 'btn small', 'data-act': 'approve', onclick: () => { approving = s; render(); } }, t('std_approve')) : null,
          h('button', { type: 'button', class: 'btn small ghost', 'data-act': 'versions', onclick: () => showVersions(s) }, t('std_versions')),
          s.state !== 'retired' ? h('button', { type: 'button', class: 'btn small ghost danger', 'data-act': 'retire', onclick: () => retire(s) }, t('std_retire')) : null))))));
  }

  function input(key, label, attrs = {}) {
    return h('label', { class: 'field' }, h('span', {}, t(label)),
      h('input', { type: 'text', id: `std-f-${key}`, value: form[key], ...attrs, oninput: (ev) => { form[key] = ev.target.value; } }));
  }

  function numberInput(id, value, onValue, attrs = {}) {
    return h('input', { type: 'number', id, step: '0.1', min: '0', value: Number.isFinite(value) ? value : '', ...attrs,
      oninput: (ev) => { onValue(ev.target.value === '' ? null : Number(ev.target.value)); refreshFigure(); } });
  }

  let figureBox = null;
  function refreshFigure() {
    if (!figureBox) return;
    const std = editing?.mode === 'edit' ? editing.std : null;
    clear(figureBox).appendChild(toleranceFigure(form.tolerance, std ? primaryMean(std) : null));
  }

  function toleranceFields() {
    const tol = form.tolerance;
    const method = h('select', { id: 'std-f-method', onchange: (ev) => { tol.method = ev.target.value; render(); } },
      METHODS.map((m) => h('option', { value: m, selected: tol.method === m }, t(`std_method_${m}`))));
    const weights = tol.method === 'cmc'
      ? [['l', 'l'], ['c', 'c']]
      : tol.method === 'de2000' ? [['kL', 'kL'], ['kC', 'kC'], ['kH', 'kH']] : [];
    tol.illuminants = Array.isArray(tol.illuminants) && tol.illuminants.length ? tol.illuminants : ['D65'];
    return h('fieldset', { class: 'std-tolerance' },
      h('legend', {}, t('std_col_tolerance')),
      h('div', { class: 'row wrap' },
        h('label', { class: 'field' }, h('span', {}, t('std_method')), method),
        weights.map(([k, label]) => h('label', { class: 'field narrow' }, h('span', {}, label), numberInput(`std-f-${k}`, tol[k], (v) => { tol[k] = v; }))),
        h('label', { class: 'field narrow' }, h('span', {}, t('std_pass')), numberInput('std-f-pass', tol.pass, (v) => { tol.pass = v; })),
        h('label', { class: 'field narrow' }, h('span', {}, t('std_conditional')), numberInput('std-f-conditional', tol.conditional, (v) => { tol.conditional = v; }))),
      h('div', { class: 'field' }, h('span', {}, t('std_box')),
        h('div', { class: 'row' }, [['dl', 'ΔL*'], ['dc', 'ΔC*'], ['dh', 'ΔH*']].map(([k, label]) => numberInput(`std-f-${k}`, tol[k], (v) => { tol[k] = v; }, { class: 'narrow', 'aria-label': label, placeholder: label })))),
      h('div', { class: 'field' }, h('span', {}, t('std_illuminants')),
        h('div', { class: 'row wrap', id: 'std-f-illuminants' }, ILLUMINANTS.map((name) => h('label', { class: 'check' },
          h('input', { type: 'checkbox', value: name, checked: tol.illuminants.includes(name), onchange: (ev) => {
            const rest = tol.illuminants.filter((x) => x !== name);
            tol.illuminants = ev.target.checked ? [...rest, name] : rest;
            if (!tol.illuminants.length) { tol.illuminants = [name]; ev.target.checked = true; }
          } }), name)))),
      h('div', { class: 'field' }, h('span', {}, t('std_pattern')),
        h('div', { class: 'row' },
          numberInput('std-f-pattern_pass', tol.pattern_pass, (v) => { tol.pattern_pass = v; }, { step: '1', class: 'narrow' }),
          numberInput('std-f-pattern_conditional', tol.pattern_conditional, (v) => { tol.pattern_conditional = v; }, { step: '1', class: 'narrow' }))));
  }

  function editor() {
    if (!editing) return null;
    const std = editing.mode === 'edit' ? editing.std : null;
    const ref = ctx.getReference();
    figureBox = h('div', { class: 'std-figure-box' });
    const note = std
      ? (std.state !== 'draft' ? h('p', { class: 'alert info', id: 'std-new-version' }, t('std_edit_new_version', { state: stateWord(std.state).toLowerCase(), v: std.version + 1 })) : null)
      : h('p', { class: ref ? 'muted small' : 'alert info', id: 'std-reference' }, ref ? t('std_from_reference', { file: ref.file.name, region: ref.summary }) : t('std_need_reference'));
    const card = h('form', { class: 'card std-editor', id: 'std-editor', onsubmit: (ev) => { ev.preventDefault(); if (std) save(std); else create(); } },
      h('h3', {}, std ? t('std_edit_title', { code: std.code, v: std.version }) : t('std_new')),
      note,
      h('div', { class: 'std-editor-grid' },
        h('div', {},
          h('div', { class: 'row wrap' },
            input('code', 'std_code', { required: true, disabled: Boolean(std), maxlength: 64 }), input('name', 'std_name'),
            input('customer', 'std_customer'), input('article', 'std_article'), input('colour_name', 'std_colour_name')),
          h('label', { class: 'field' }, h('span', {}, t('std_notes')),
            h('textarea', { id: 'std-f-notes', rows: 2, oninput: (ev) => { form.notes = ev.target.value; } }, form.notes)),
          toleranceFields()),
        figureBox),
      h('div', { class: 'row end' },
        h('button', { type: 'button', class: 'btn ghost', id: 'std-cancel', onclick: () => { editing = null; render(); } }, t('std_cancel')),
        h('button', { type: 'submit', class: 'btn primary', id: 'std-submit', disabled: !std && !ref }, t(std ? 'std_save' : 'std_create'))));
    queueMicrotask(refreshFigure);
    return card;
  }

  function approveCard() {
    if (!approving) return null;
    let by = '', comment = '';
    const std = approving;
    return h('form', { class: 'card std-approve', id: 'std-approve', onsubmit: (ev) => { ev.preventDefault(); approve(std, by, comment); } },
      h('h3', {}, t('std_approve_title', { code: std.code, v: std.version })),
      h('div', { class: 'row wrap' },
        h('label', { class: 'field' }, h('span', {}, t('std_by')), h('input', { type: 'text', id: 'std-approve-by', required: true, oninput: (ev) => { by = ev.target.value; } })),
        h('label', { class: 'field grow' }, h('span', {}, t('std_comment')), h('input', { type: 'text', id: 'std-approve-comment', oninput: (ev) => { comment = ev.target.value; } }))),
      h('div', { class: 'row end' },
        h('button', { type: 'button', class: 'btn ghost', onclick: () => { approving = null; render(); } }, t('std_cancel')),
        h('button', { type: 'submit', class: 'btn primary', id: 'std-approve-ok' }, t('std_approve'))));
  }

  function versionsCard() {
    if (!versions) return null;
    return h('div', { class: 'card std-versions', id: 'std-versions' },
      h('div', { class: 'row' }, h('h3', {}, t('std_versions_title', { code: versions.code })), h('span', { class: 'spacer' }),
        h('button', { type: 'button', class: 'btn small ghost', 'aria-label': t('close'), onclick: () => { versions = null; render(); } }, '×')),
      h('div', { class: 'table-wrap' }, h('table', { class: 'data' },
        h('thead', {}, h('tr', {}, ['version', 'state', 'tolerance', 'created', 'approved'].map((c) => h('th', {}, t(`std_col_${c}`))))),
        h('tbody', {}, versions.versions.map((v) => h('tr', { 'data-version': v.version },
          h('td', { class: 'num' }, `v${v.version}`), h('td', {}, stateBadge(v.state)), h('td', { class: 'wrap' }, toleranceLabel(v.tolerance)),
          h('td', {}, withZone(v.created_at, v.zone)), h('td', { class: 'wrap' }, v.approved_by ? `${v.approved_by} · ${withZone(v.approved_at, v.zone)}` : '–')))))));
  }

  function render() {
    clear(root).appendChild(h('div', { class: 'standards' },
      h('h2', {}, t('tab_standards')), filters(), editor(), approveCard(), table(), versionsCard()));
  }

  return { load, render, list: () => list || [] };
}

// ---- the results view: the standard judged against and the sign-off -----------------------------

addTexts({
  std_result_title: ['Standard {code} v{v}: {name}', 'Standart {code} v{v}: {name}'],
  std_result_state: ['State: {state}', 'Durum: {state}'],
  std_result_approved: ['approved by {by} on {at}', '{at} tarihinde {by} tarafından onaylandı'],
  std_col_illuminant: ['Illuminant', 'Aydınlatıcı'],
  std_col_de: ['ΔE', 'ΔE'],
  std_col_status: ['Status', 'Durum'],
  signoff_title: ['Sign-off', 'Onay'],
  signoff_decision: ['Decision', 'Karar'],
  signoff_approved: ['Approved for shipment', 'Sevkiyata onaylandı'],
  signoff_rejected: ['Rejected', 'Reddedildi'],
  signoff_hold: ['On hold', 'Beklemede'],
  signoff_by: ['Signed by', 'İmzalayan'],
  signoff_comment: ['Comment', 'Yorum'],
  signoff_submit: ['Sign off', 'Onayla ve imzala'],
  signoff_done: ['Signed off: {decision} by {by}.', 'İmzalandı: {decision}, {by}.'],
  signoff_draft: ['A result judged against a draft standard cannot be signed off.', 'Taslak standarda göre değerlendirilen bir sonuç onaylanamaz.'],
  signoff_not_recorded: ['Only a result kept in the history can be signed off.', 'Yalnızca geçmişe kaydedilmiş bir sonuç onaylanabilir.'],
  signoff_list: ['{at} · {decision} · {by}', '{at} · {decision} · {by}'],
});

addServiceTexts({
  'Analysis not found': 'Analiz bulunamadı',
  'decision must be approved, rejected or hold': 'Karar onaylandı, reddedildi veya beklemede olmalıdır',
  'The sign-off needs the name of who signs (by)': 'Onay için imzalayanın adı gerekir',
});

function signoffWord(d) {
  return ['approved', 'rejected', 'hold'].includes(d) ? t(`signoff_${d}`) : d;
}

/** The list of a result's sign-offs, oldest first (the last one stands). */
export function signoffList(signoffs, zone = '') {
  if (!Array.isArray(signoffs) || !signoffs.length) return null;
  return h('ul', { class: 'signoffs', id: 'res-signoff-list' }, signoffs.map((so, i) => h('li', { class: i === signoffs.length - 1 ? 'latest' : 'muted' },
    t('signoff_list', { at: withZone(so.at || so.signed_at || '', zone), decision: signoffWord(so.decision), by: so.by || so.signed_by || '' }),
    so.comment ? h('span', { class: 'muted' }, ` – ${so.comment}`) : null)));
}

/** The sign-off form of one recorded analysis; `onDone(entry)` gets the history entry after it. */
export function signoffForm(sessionId, { draft, recorded, signoffs, zone, notify, onDone }) {
  const box = h('div', { class: 'signoff', id: 'res-signoff' }, h('h4', {}, t('signoff_title')));
  const list = () => signoffList(signoffs, zone);
  if (draft) {
    box.append(h('p', { class: 'alert cond', id: 'res-signoff-draft' }, t('signoff_draft')), list() || '');
    return box;
  }
  if (!recorded) {
    box.append(h('p', { class: 'muted small' }, t('signoff_not_recorded')));
    return box;
  }
  let decision = 'approved', by = '', comment = '';
  const form = h('form', { class: 'row wrap signoff-form', id: 'res-signoff-form', onsubmit: async (ev) => {
    ev.preventDefault();
    try {
      const entry = await sendJson('POST', `/api/history/${encodeURIComponent(sessionId)}/signoff`, { decision, by, comment });
      notify(t('signoff_done', { decision: signoffWord(decision), by }), 'pass');
      onDone?.(entry);
    } catch (err) {
      notify(String(err?.message || err), 'fail');
    }
  } },
  h('label', { class: 'field' }, h('span', {}, t('signoff_decision')),
    h('select', { id: 'res-signoff-decision', onchange: (ev) => { decision = ev.target.value; } },
      ['approved', 'rejected', 'hold'].map((d) => h('option', { value: d }, signoffWord(d))))),
  h('label', { class: 'field' }, h('span', {}, t('signoff_by')), h('input', { type: 'text', id: 'res-signoff-by', required: true, oninput: (ev) => { by = ev.target.value; } })),
  h('label', { class: 'field grow' }, h('span', {}, t('signoff_comment')), h('input', { type: 'text', id: 'res-signoff-comment', oninput: (ev) => { comment = ev.target.value; } })),
  h('button', { type: 'submit', class: 'btn primary', id: 'res-signoff-submit' }, t('signoff_submit')));
  box.append(form, list() || '');
  return box;
}

/** The results' card of the standard judged against: its tolerance, where the sample fell, the draft warning. */
export function standardResultCard(reply) {
  const std = reply?.standard;
  if (!std) return null;
  const checks = std.judgement?.checks || [];
  const first = checks[0];
  const card = h('section', { class: 'card std-result', id: 'res-standard' },
    h('h3', {}, t('std_result_title', { code: std.code, v: std.version, name: std.name || '' })),
    std.state === 'draft' ? h('p', { class: 'alert fail draft-warning', id: 'res-draft-warning' }, t('std_draft_warning')) : null,
    h('p', { class: 'muted small' }, t('std_result_state', { state: stateWord(std.state) }),
      std.approved_by ? ` · ${t('std_result_approved', { by: std.approved_by, at: withZone(std.approved_at, std.zone) })}` : '',
      ` · ${toleranceLabel(std.tolerance)}`),
    h('div', { class: 'std-result-grid' },
      first ? toleranceFigure(std.tolerance, first.standard_lab, first.sample_lab) : null,
      h('div', { class: 'table-wrap' }, h('table', { class: 'data', id: 'res-standard-checks' },
        h('thead', {}, h('tr', {}, h('th', {}, t('std_col_illuminant')), h('th', {}, t('std_col_de')), h('th', {}, 'ΔL*'), h('th', {}, 'ΔC*'), h('th', {}, 'ΔH*'), h('th', {}, t('std_col_status')))),
        h('tbody', {}, checks.map((c) => {
          const lim = (i, v, key) => h('td', { class: `num${c.within?.[i] === false ? ' fail' : ''}` }, num(v, 2),
            Number.isFinite(std.tolerance?.[key]) ? h('span', { class: 'muted' }, ` / ${num(std.tolerance[key], 2)}`) : null);
          return h('tr', {}, h('td', {}, c.illuminant), h('td', { class: 'num' }, num(c.delta_e, 2)),
            lim(0, c.dl, 'dl'), lim(1, c.dc, 'dc'), lim(2, c.dh, 'dh'),
            h('td', {}, h('span', { class: `badge ${statusClass(c.status)}` }, has(`st_${c.status}`) ? t(`st_${c.status}`) : c.status)));
        }))))));
  return card;
}
