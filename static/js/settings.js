// The settings panel and the settings record posted with every analysis. Every default lives in
// FIELDS, the one place the panel, the validation and collectSettings read.

import { h, clear } from './dom.js';
import { t } from './i18n.js';

export const ILLUMINANTS = ['D65', 'D50', 'A', 'C', 'F2', 'CWF', 'TL84'];
export const PATTERN_METHODS = [
  { name: 'Structural SSIM', short: 'ssim', label: 'opt_ssim' },
  { name: 'Gradient Similarity', short: 'grad', label: 'opt_gradient' },
  { name: 'Phase Correlation', short: 'phase', label: 'opt_phase' },
  { name: 'Structural Match', short: 'structural', label: 'opt_structural' },
];
export const COLOR_SECTIONS = ['color_spaces', 'rgb', 'lab', 'xyz', 'cmyk', 'diff_metrics', 'stats',
  'detailed_lab', 'csi_under_heatmap', 'illuminant_analysis', 'visualizations', 'spectral', 'histograms',
  'visual_diff', 'recommendations_color', 'textile_tolerances'];
export const PATTERN_SECTIONS = ['ssim', 'gradient', 'phase', 'structural', 'gradient_boundary',
  'phase_boundary', 'fourier', 'glcm', 'recommendations_pattern', 'summary', 'conclusion'];
// Texture analysis and the textile tolerances block stay off unless asked for.
const SECTIONS_OFF = new Set(['glcm', 'textile_tolerances']);

// Textile tolerances: sent only when the ΔE CMC method or the textile block is chosen or a value
// differs from its default, so an analysis that does not ask for them posts what it always has.
const TEXTILE_FIELDS = [
  { id: 'cmc_l', group: 'color', kind: 'number', def: 2, min: 0.1, max: 10, step: 0.1, label: 'f_cmc_l', pair: 'cmc_lc' },
  { id: 'cmc_c', group: 'color', kind: 'number', def: 1, min: 0.1, max: 10, step: 0.1, label: 'f_cmc_c', pair: 'cmc_lc' },
  { id: 'cmc_pass', group: 'color', kind: 'number', def: 1.0, min: 0, max: 100, step: 0.1, label: 'f_cmc_pass', pair: 'cmc' },
  { id: 'cmc_cond', group: 'color', kind: 'number', def: 2.0, min: 0, max: 100, step: 0.1, label: 'f_cmc_cond', pair: 'cmc' },
  { id: 'de2000_kl', group: 'color', kind: 'number', def: 1, min: 0.1, max: 10, step: 0.1, label: 'f_de2000_weights', quad: 'kL' },
  { id: 'de2000_kc', group: 'color', kind: 'number', def: 1, min: 0.1, max: 10, step: 0.1, label: 'f_de2000_weights', quad: 'kC' },
  { id: 'de2000_kh', group: 'color', kind: 'number', def: 1, min: 0.1, max: 10, step: 0.1, label: 'f_de2000_weights', quad: 'kH' },
  { id: 'shade_step', group: 'color', kind: 'number', def: 1.0, min: 0.1, max: 10, step: 0.1, label: 'f_shade_step' },
];

/** The textile keys of the settings record, or {} when none of them is asked for. */
function textileSettings(values) {
  const num = (id) => Number(values[id]);
  const asked = values.color_scoring_method === 'cmc' || values.sections?.textile_tolerances
    || TEXTILE_FIELDS.some((f) => num(f.id) !== f.def);
  if (!asked) return null;
  return {
    cmc_l: num('cmc_l'),
    cmc_c: num('cmc_c'),
    de2000_weights: [num('de2000_kl'), num('de2000_kc'), num('de2000_kh')],
    shade_step: num('shade_step'),
  };
}

// id → field. kind: text | number | int | select | checks. Numbers carry their valid range.
export const FIELDS = [
  { id: 'operator', group: 'general', kind: 'text', def: 'Operator', label: 'f_operator' },
  { id: 'report_lang', group: 'general', kind: 'select', def: 'en', label: 'f_report_lang',
    options: [['en', 'opt_en'], ['tr', 'opt_tr']] },
  { id: 'timezone_offset', group: 'general', kind: 'number', def: 3, min: -12, max: 14, step: 0.5,
    label: 'f_timezone_offset' },
  { id: 'primary_illuminant', group: 'general', kind: 'select', def: 'D65', label: 'f_primary_illuminant',
    options: ILLUMINANTS.map((n) => [n, null]) },
  { id: 'test_illuminants', group: 'general', kind: 'checks', def: ['D65', 'D50', 'TL84'],
    label: 'f_test_illuminants', options: ILLUMINANTS },
  { id: 'alignment_mode', group: 'general', kind: 'select', def: 'direct', label: 'f_alignment_mode',
    options: [['direct', null, 'Direct Pixel'], ['ai_smart_match', null, 'AI SmartMatch'], ['bestch', null, 'BESTCH']] },

  { id: 'color_scoring_method', group: 'color', kind: 'select', def: 'delta_e', label: 'f_color_scoring_method',
    options: [['delta_e', 'opt_delta_e'], ['csi', 'opt_csi'], ['csi2000', 'opt_csi2000'], ['cmc', 'opt_cmc']] },
  { id: 'de_pass', group: 'color', kind: 'number', def: 2.0, min: 0, max: 100, step: 0.1, label: 'f_de_pass', pair: 'de' },
  { id: 'de_cond', group: 'color', kind: 'number', def: 5.0, min: 0, max: 100, step: 0.1, label: 'f_de_cond', pair: 'de' },
  { id: 'global_threshold_de', group: 'color', kind: 'number', def: 5.0, min: 0, max: 100, step: 0.1,
    label: 'f_global_threshold_de' },
  { id: 'csi_good', group: 'color', kind: 'number', def: 90.0, min: 0, max: 100, step: 1, label: 'f_csi_good', pair: 'csi' },
  { id: 'csi_warn', group: 'color', kind: 'number', def: 70.0, min: 0, max: 100, step: 1, label: 'f_csi_warn', pair: 'csi' },
  { id: 'lab_dl', group: 'color', kind: 'number', def: 1.0, min: 0, max: 100, step: 0.1, label: 'f_lab_bounds', quad: 'ΔL*' },
  { id: 'lab_da', group: 'color', kind: 'number', def: 1.0, min: 0, max: 100, step: 0.1, label: 'f_lab_bounds', quad: 'Δa*' },
  { id: 'lab_db', group: 'color', kind: 'number', def: 1.0, min: 0, max: 100, step: 0.1, label: 'f_lab_bounds', quad: 'Δb*' },
  { id: 'lab_magnitude', group: 'color', kind: 'number', def: 2.0, min: 0, max: 100, step: 0.1, label: 'f_lab_bounds', quad: '|ΔE|' },
  ...TEXTILE_FIELDS,
  { id: 'region_count', group: 'color', kind: 'int', def: 5, min: 1, max: 100, step: 1, label: 'f_region_count' },
  { id: 'sampling_mode', group: 'color', kind: 'select', def: 'random', label: 'f_sampling_mode',
    options: [['random', 'opt_random'], ['manual', 'opt_manual']] },
  // Empty draws new points; a reply's sampling_seed replays its points.
  { id: 'sampling_seed', group: 'color', kind: 'int', def: '', min: 0, max: 9007199254740991, step: 1,
    label: 'f_sampling_seed', optional: true },

  { id: 'pattern_scoring_method', group: 'pattern', kind: 'select', def: 'all', label: 'f_pattern_scoring_method',
    options: [['all', 'opt_all'], ['ssim', 'opt_ssim'], ['gradient', 'opt_gradient'], ['phase', 'opt_phase'],
      ['structural', 'opt_structural']] },
  { id: 'global_threshold', group: 'pattern', kind: 'number', def: 75.0, min: 0, max: 100, step: 1,
    label: 'f_global_threshold' },
  ...PATTERN_METHODS.flatMap((m) => [
    { id: `${m.short}_pass`, group: 'pattern', kind: 'number', def: 85.0, min: 0, max: 100, step: 1,
      label: m.label, method: m.name, role: 'pass' },
    { id: `${m.short}_cond`, group: 'pattern', kind: 'number', def: 70.0, min: 0, max: 100, step: 1,
      label: m.label, method: m.name, role: 'cond' },
  ]),
  { id: 'gradient_boundary_sensitivity', group: 'pattern', kind: 'number', def: 8, min: 1, max: 10, step: 1,
    label: 'f_gradient_boundary_sensitivity' },
  { id: 'phase_boundary_sensitivity', group: 'pattern', kind: 'number', def: 8, min: 1, max: 10, step: 1,
    label: 'f_phase_boundary_sensitivity' },
];

const STORAGE_KEY = 'tintora.settings.v1';

export function defaultValues() {
  const values = {};
  for (const f of FIELDS) values[f.id] = Array.isArray(f.def) ? [...f.def] : f.def;
  values.sections = {};
  for (const key of [...COLOR_SECTIONS, ...PATTERN_SECTIONS]) values.sections[key] = !SECTIONS_OFF.has(key);
  return values;
}

/** Settings as last used on this machine, on top of the defaults. */
export function loadValues() {
  const values = defaultValues();
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY) || 'null');
    if (saved && typeof saved === 'object') {
      for (const f of FIELDS) if (f.id in saved) values[f.id] = saved[f.id];
      if (typeof saved.calibration_profile === 'string') values.calibration_profile = saved.calibration_profile;
      if (saved.sections && typeof saved.sections === 'object') {
        for (const key of Object.keys(values.sections)) {
          if (typeof saved.sections[key] === 'boolean') values.sections[key] = saved.sections[key];
        }
      }
    }
  } catch {
    // A damaged saved record is ignored; the defaults stand.
  }
  return values;
}

export function saveValues(values) {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(values));
  } catch {
    // Storage may be unavailable (private window); settings then last for the session only.
  }
}

/** Checks every number and the order of paired bounds; returns readable messages. */
export function validate(values) {
  const errors = [];
  for (const f of FIELDS) {
    if (f.kind !== 'number' && f.kind !== 'int') continue;
    const raw = values[f.id];
    if (f.optional && String(raw ?? '').trim() === '') continue;
    const name = fieldName(f);
    const n = typeof raw === 'number' ? raw : (String(raw).trim() === '' ? NaN : Number(raw));
    if (!Number.isFinite(n)) errors.push({ id: f.id, message: t('v_number', { f: name }) });
    else if (f.kind === 'int' && !Number.isInteger(n)) errors.push({ id: f.id, message: t('v_integer', { f: name }) });
    else if (n < f.min || n > f.max) errors.push({ id: f.id, message: t('v_range', { f: name, min: f.min, max: f.max }) });
  }
  const bad = new Set(errors.map((e) => e.id));
  const n = (id) => Number(values[id]);
  if (!bad.has('de_pass') && !bad.has('de_cond') && n('de_pass') > n('de_cond')) {
    errors.push({ id: 'de_pass', message: t('v_order_de') });
  }
  if (!bad.has('cmc_pass') && !bad.has('cmc_cond') && n('cmc_pass') > n('cmc_cond')) {
    errors.push({ id: 'cmc_pass', message: t('v_order_cmc') });
  }
  if (!bad.has('csi_good') && !bad.has('csi_warn') && n('csi_warn') > n('csi_good')) {
    errors.push({ id: 'csi_warn', message: t('v_order_csi') });
  }
  for (const m of PATTERN_METHODS) {
    const p = `${m.short}_pass`;
    const c = `${m.short}_cond`;
    if (!bad.has(p) && !bad.has(c) && n(c) > n(p)) errors.push({ id: c, message: t('v_order_method', { f: t(m.label) }) });
  }
  if (!Array.isArray(values.test_illuminants) || values.test_illuminants.length === 0) {
    errors.push({ id: 'test_illuminants', message: t('v_illuminants') });
  }
  return errors;
}

function fieldName(f) {
  if (f.quad) return `${t(f.label)} ${f.quad}`;
  if (f.method) return `${t(f.label)} (${f.role === 'pass' ? t('col_pass') : t('col_cond')})`;
  return t(f.label);
}

/**
 * The settings record of one analysis. Bounds that several readers take under different names
 * are sent under each name, so the reply, the reports, the receipt and the cover all judge
 * against the same numbers.
 */
export function collectSettings(values, samplingPoints = []) {
  const num = (id) => Number(values[id]);
  const thresholds = { pass: num('de_pass'), conditional: num('de_cond') };
  const textile = textileSettings(values);
  if (textile) thresholds.cmc = { pass: num('cmc_pass'), conditional: num('cmc_cond') };
  const patternSettings = {};
  for (const m of PATTERN_METHODS) {
    thresholds[m.name] = { pass: num(`${m.short}_pass`), conditional: num(`${m.short}_cond`) };
    patternSettings[`${m.short}_pass`] = num(`${m.short}_pass`);
    patternSettings[`${m.short}_cond`] = num(`${m.short}_cond`);
  }
  return {
    operator: String(values.operator || '').trim() || 'Operator',
    report_lang: values.report_lang === 'tr' ? 'tr' : 'en',
    timezone_offset: num('timezone_offset'),
    primary_illuminant: values.primary_illuminant,
    test_illuminants: [...values.test_illuminants],
    alignment_mode: values.alignment_mode,
    color_scoring_method: values.color_scoring_method,
    thresholds,
    color_threshold_pass: num('de_pass'),
    color_threshold_conditional: num('de_cond'),
    global_threshold_de: num('global_threshold_de'),
    csi_good: num('csi_good'),
    csi_warn: num('csi_warn'),
    csi_thresholds: { good: num('csi_good'), warn: num('csi_warn') },
    lab_thresholds: { dl: num('lab_dl'), da: num('lab_da'), db: num('lab_db'), magnitude: num('lab_magnitude') },
    region_count: Math.trunc(num('region_count')),
    sampling_mode: values.sampling_mode,
    sampling_points: samplingPoints.map((p) => ({ x: Math.round(p.x), y: Math.round(p.y), isManual: true })),
    pattern_scoring_method: values.pattern_scoring_method,
    global_threshold: num('global_threshold'),
    global_pattern_threshold: num('global_threshold'),
    gradient_boundary_sensitivity: num('gradient_boundary_sensitivity'),
    phase_boundary_sensitivity: num('phase_boundary_sensitivity'),
    pattern_settings: patternSettings,
    sections: sectionsPosted(values.sections),
    ...textile,
    // Posted only when a profile is chosen, so analyses without one post what they always did.
    ...(values.calibration_profile ? { calibration_profile: String(values.calibration_profile) } : {}),
    ...(String(values.sampling_seed ?? '').trim() === '' ? {} : { sampling_seed: num('sampling_seed') }),
  };
}

// The textile block is a section of its own: posted only when switched on.
function sectionsPosted(sections) {
  const out = { ...sections };
  if (!out.textile_tolerances) delete out.textile_tolerances;
  return out;
}

/**
 * Renders the panel into container. onChange(values) runs after every edit; the returned
 * object lets the page set a value (the studio sets alignment_mode) and mark invalid fields.
 */
export function renderSettings(container, values, onChange) {
  const inputs = new Map();

  const changed = () => {
    saveValues(values);
    onChange(values);
  };

  const control = (f) => {
    let el;
    if (f.kind === 'select') {
      el = h('select', { id: `set-${f.id}`, name: f.id },
        f.options.map(([value, label, fixed]) => h('option', { value }, label ? t(label) : (fixed || value))));
      el.value = values[f.id];
      el.addEventListener('change', () => { values[f.id] = el.value; changed(); });
    } else if (f.kind === 'checks') {
      el = h('div', { class: 'checks', id: `set-${f.id}` }, f.options.map((name) => {
        const box = h('input', { type: 'checkbox', value: name, checked: values[f.id].includes(name) });
        box.addEventListener('change', () => {
          const set = new Set(values[f.id]);
          if (box.checked) set.add(name); else set.delete(name);
          values[f.id] = f.options.filter((o) => set.has(o));
          changed();
        });
        return h('label', { class: 'check' }, box, name);
      }));
    } else {
      const numeric = f.kind !== 'text';
      el = h('input', {
        id: `set-${f.id}`, name: f.id, type: numeric ? 'number' : 'text', value: values[f.id],
        step: f.step, min: f.min, max: f.max, inputmode: numeric ? 'decimal' : undefined,
        autocomplete: 'off', spellcheck: 'false',
      });
      el.addEventListener('input', () => {
        values[f.id] = numeric ? (el.value.trim() === '' ? '' : Number(el.value)) : el.value;
        changed();
      });
    }
    inputs.set(f.id, el);
    return el;
  };

  const row = (label, ...controls) => h('div', { class: 'field' }, h('label', { class: 'field-label' }, label), ...controls);

  const build = () => {
    clear(container);
    inputs.clear();
    const groups = [
      ['general', 'group_general', true], ['color', 'group_color', true],
      ['pattern', 'group_pattern', false], ['sections', 'group_sections', false],
    ];
    for (const [group, title, open] of groups) {
      const body = h('div', { class: 'group-body' });
      const details = h('details', { class: 'group', open, dataset: { group } }, h('summary', {}, t(title)), body);
      if (group === 'sections') {
        body.appendChild(sectionChecks('sections_color', COLOR_SECTIONS));
        body.appendChild(sectionChecks('sections_pattern', PATTERN_SECTIONS));
      } else {
        const fields = FIELDS.filter((f) => f.group === group);
        for (let i = 0; i < fields.length; i++) {
          const f = fields[i];
          if (f.pair && fields[i + 1]?.pair === f.pair) {
            const g = fields[++i];
            body.appendChild(h('div', { class: 'field-pair' },
              row(t(f.label), control(f)), row(t(g.label), control(g))));
          } else if (f.quad) {
            const quad = fields.filter((q) => q.quad && q.label === f.label);
            i += quad.length - 1;
            body.appendChild(row(t(f.label), h('div', { class: 'quad' },
              quad.map((q) => h('label', { class: 'mini' }, h('span', {}, q.quad), control(q))))));
          } else if (f.method) {
            const methods = fields.filter((q) => q.method);
            i += methods.length - 1;
            body.appendChild(row(t('f_method_bounds'), h('div', { class: 'method-grid' },
              h('span', {}), h('span', { class: 'grid-head' }, t('col_pass')), h('span', { class: 'grid-head' }, t('col_cond')),
              PATTERN_METHODS.map((m) => [
                h('span', { class: 'method-name' }, t(m.label)),
                control(methods.find((q) => q.method === m.name && q.role === 'pass')),
                control(methods.find((q) => q.method === m.name && q.role === 'cond')),
              ]))));
          } else {
            body.appendChild(row(t(f.label), control(f)));
          }
        }
      }
      container.appendChild(details);
    }
  };

  const sectionChecks = (title, keys) => h('fieldset', { class: 'sections' }, h('legend', {}, t(title)),
    h('div', { class: 'checks cols' }, keys.map((key) => {
      const box = h('input', { type: 'checkbox', id: `sec-${key}`, checked: values.sections[key] });
      box.addEventListener('change', () => { values.sections[key] = box.checked; changed(); });
      return h('label', { class: 'check' }, box, t(`s_${key}`));
    })));

  build();
  return {
    rebuild: build,
    set(id, value) {
      values[id] = value;
      const el = inputs.get(id);
      if (el && 'value' in el) el.value = value;
      changed();
    },
    markInvalid(ids) {
      for (const [id, el] of inputs) el.classList.toggle('invalid', ids.has(id));
    },
  };
}
