// The settings panel and the settings record posted with every analysis, both built from the
// service's settings table (GET /api/settings/schema): each row on the form brings its controls
// with label, default, range and checks in English and Turkish; the form part brings the
// panels, the layouts, the bundles posted only when asked for and the order of the posted keys.
// Nothing about a setting is written down here.

import { h, clear } from './dom.js';
import { t, addTexts, has } from './i18n.js';
import { getJson } from './api.js';

const STORAGE_KEY = 'tintora.settings.v1';

let form = null;         // the compiled schema, or null until it has loaded
let loadError = null;    // why it did not load

/** Fetches the schema; false (and the reason kept for the panel) when the service cannot say. */
export async function loadSchema() {
  try {
    form = compile(await getJson('/api/settings/schema'));
    loadError = null;
  } catch (err) {
    form = null;
    loadError = err;
  }
  return form !== null;
}

export function schemaLoaded() {
  return form !== null;
}

function unavailable() {
  return t('settings_unavailable', { e: loadError?.message || t('error_network') });
}

// ---- schema -----------------------------------------------------------------------------------

const both = (pair) => (pair ? [pair.en, pair.tr] : null);

/** Turns the served table into the form's controls; their texts join the interface texts. */
function compile(schema) {
  const texts = {};
  const fields = [];
  for (const row of schema.settings || []) {
    const controls = row.form || [];
    for (const c of controls) {
      const f = {
        ...c,
        key: row.key,
        path: [...row.key.split('.'), ...(c.part !== undefined ? [c.part] : [])],
        min: row.min, max: row.max, step: row.step,
        choices: row.choices || [],
        captioned: controls.length > 1 && c.caption,
      };
      texts[`set.label.${f.id}`] = both(row.label);
      if (c.caption) texts[`set.caption.${f.id}`] = both(c.caption);
      if (c.message) texts[`set.message.${f.id}`] = both(c.message);
      (row.choice_labels || []).forEach((label, i) => { texts[`set.choice.${f.id}.${f.choices[i]}`] = both(label); });
      fields.push(f);
    }
  }
  fields.sort((a, b) => a.order - b.order);
  const spec = schema.form || {};
  for (const p of spec.panels || []) {
    texts[`set.panel.${p.id}`] = both(p.label);
    for (const list of p.lists || []) texts[`set.list.${list.unit}`] = both(list.label);
  }
  for (const l of spec.layouts || []) if (l.label) texts[`set.layout.${l.id}`] = both(l.label);
  const sections = schema.sections || [];
  for (const s of sections) texts[`set.section.${s.key}`] = both(s.label);
  addTexts(texts);
  return {
    fields,
    byId: new Map(fields.map((f) => [f.id, f])),
    panels: spec.panels || [],
    layouts: new Map((spec.layouts || []).map((l) => [l.id, l])),
    bundles: spec.bundles || [],
    postOrder: spec.post_order || [],
    sections,
  };
}

const copy = (v) => (Array.isArray(v) ? [...v] : v);
const isPage = (f) => f.widget === 'page' || f.widget === 'sections';

// ---- values -----------------------------------------------------------------------------------

export function defaultValues() {
  if (!form) return { sections: {} };
  const values = {};
  for (const f of form.fields) if (!isPage(f)) values[f.id] = copy(f.default ?? '');
  values.sections = {};
  for (const s of form.sections) values.sections[s.key] = s.default;
  return values;
}

function savedValues() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY) || 'null');
    return saved && typeof saved === 'object' ? saved : null;
  } catch {
    return null;  // a damaged saved record is ignored; the defaults stand
  }
}

/** Settings as last used on this machine, on top of the defaults. Without the schema the saved
 *  record is kept as it is, so nothing is lost until the form can be shown again. */
export function loadValues() {
  const saved = savedValues();
  if (!form) return { ...(saved || {}), sections: { ...(saved?.sections || {}) } };
  const values = defaultValues();
  if (!saved) return values;
  for (const f of form.fields) {
    if (!(f.id in saved)) continue;
    // Values set by other views are kept only when they have the right type.
    if (f.widget === 'page' && typeof saved[f.id] !== typeof (f.default ?? '')) continue;
    if (f.widget !== 'sections') values[f.id] = saved[f.id];
  }
  if (saved.sections && typeof saved.sections === 'object') {
    for (const key of Object.keys(values.sections)) {
      if (typeof saved.sections[key] === 'boolean') values.sections[key] = saved.sections[key];
    }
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

// ---- validation -------------------------------------------------------------------------------

const blank = (v) => String(v ?? '').trim() === '';

function fieldName(f) {
  const label = t(`set.label.${f.id}`);
  return f.captioned ? `${label} (${t(`set.caption.${f.id}`)})` : label;
}

/** Checks every number against its range, then the rules between controls; readable messages. */
export function validate(values) {
  if (!form) return [{ id: 'settings', message: unavailable() }];
  const errors = [];
  for (const f of form.fields) {
    if (f.widget !== 'number' && f.widget !== 'integer') continue;
    const raw = values[f.id];
    if (f.optional && blank(raw)) continue;
    const name = fieldName(f);
    const n = typeof raw === 'number' ? raw : (blank(raw) ? NaN : Number(raw));
    if (!Number.isFinite(n)) errors.push({ id: f.id, message: t('v_number', { f: name }) });
    else if (f.widget === 'integer' && !Number.isInteger(n)) errors.push({ id: f.id, message: t('v_integer', { f: name }) });
    else if (n < f.min || n > f.max) errors.push({ id: f.id, message: t('v_range', { f: name, min: f.min, max: f.max }) });
  }
  const bad = new Set(errors.map((e) => e.id));
  const refuse = (f) => errors.push({ id: f.id, message: t(`set.message.${f.id}`, { f: t(`set.label.${f.id}`) }) });
  for (const f of form.fields) {
    if (f.at_most && !bad.has(f.id) && !bad.has(f.at_most) && Number(values[f.id]) > Number(values[f.at_most])) refuse(f);
    if (f.at_least && !(Array.isArray(values[f.id]) && values[f.id].length >= f.at_least)) refuse(f);
  }
  return errors;
}

// ---- the posted record ------------------------------------------------------------------------

// Values that other views supply: the region tool's points (in full-image pixels).
const PAGE_VALUES = {
  sampling_points: (values, points) => points.map((p) => ({ x: Math.round(p.x), y: Math.round(p.y), isManual: true })),
};

function bundlesAsked(values) {
  const asked = new Set();
  for (const b of form.bundles) {
    const when = (b.when || []).some((w) => (w.field !== undefined ? values[w.field] === w.is : Boolean(values.sections?.[w.section])));
    const numeric = (f) => f.widget === 'number' || f.widget === 'integer';
    const changed = form.fields.some((f) => f.bundle === b.id && (numeric(f)
      ? Number(values[f.id]) !== Number(f.default) : String(values[f.id] ?? '') !== String(f.default ?? '')));
    if (when || changed) asked.add(b.id);
  }
  return asked;
}

/** The value a control posts, or undefined when it posts nothing. */
function postedValue(f, values, points) {
  const v = values[f.id];
  switch (f.widget) {
    case 'text': return blank(v) ? (f.optional ? undefined : f.default) : String(v).trim();
    case 'select': return f.choices.includes(v) ? v : f.default;
    case 'check': return typeof v === 'boolean' ? v : Boolean(f.default);
    case 'checks': return f.choices.filter((c) => Array.isArray(v) && v.includes(c));
    case 'number': return f.optional && blank(v) ? undefined : Number(v);
    case 'integer': return f.optional && blank(v) ? undefined : Math.trunc(Number(v));
    case 'sections': {
      const out = {};
      for (const s of form.sections) {
        const on = values.sections?.[s.key];
        if (s.posted === 'when_on' && !on) continue;
        out[s.key] = on;
      }
      return out;
    }
    case 'page': {
      const value = PAGE_VALUES[f.id] ? PAGE_VALUES[f.id](values, points) : v;
      return f.optional && blank(value) ? undefined : (value ?? copy(f.default));
    }
    default: return v;
  }
}

/** Place of a posted key: the longest entry of the posting order that is the key or holds it. */
function rank(path) {
  let best = form.postOrder.length;
  let bestLength = -1;
  form.postOrder.forEach((entry, i) => {
    const parts = entry.split('.');
    if (parts.length > bestLength && parts.length <= path.length && parts.every((p, j) => p === path[j])) {
      best = i;
      bestLength = parts.length;
    }
  });
  return best;
}

function place(record, path, value) {
  let node = record;
  path.forEach((segment, i) => {
    if (i === path.length - 1) {
      node[segment] = value;
    } else {
      if (node[segment] === undefined || typeof node[segment] !== 'object') node[segment] = /^\d+$/.test(path[i + 1]) ? [] : {};
      node = node[segment];
    }
  });
}

/**
 * The settings record of one analysis. A bound that several readers take under different
 * names is posted under each (`also` in the table), so stored records keep their shape.
 */
export function collectSettings(values, samplingPoints = []) {
  if (!form) throw new Error(unavailable());
  const asked = bundlesAsked(values);
  const entries = [];
  for (const f of form.fields) {
    if (f.bundle && !asked.has(f.bundle)) continue;
    const value = postedValue(f, values, samplingPoints);
    if (value === undefined) continue;
    entries.push({ path: f.path, value });
    for (const key of f.also || []) entries.push({ path: key.split('.'), value: copy(value) });
  }
  const record = {};
  for (const e of entries.map((x) => ({ ...x, rank: rank(x.path) })).sort((a, b) => a.rank - b.rank)) {
    place(record, e.path, e.value);
  }
  return record;
}

// ---- the panel --------------------------------------------------------------------------------

/**
 * Renders the panel into container. onChange(values) runs after every edit; the returned
 * object lets the page set a value (the studio sets alignment_mode) and mark invalid fields.
 * Without the schema the panel says why and offers to ask the service again.
 */
export function renderSettings(container, values, onChange) {
  const inputs = new Map();

  const changed = () => {
    saveValues(values);
    onChange(values);
  };

  const choiceText = (f, value) => (has(`set.choice.${f.id}.${value}`) ? t(`set.choice.${f.id}.${value}`) : value);

  const control = (f) => {
    let el;
    if (f.widget === 'select') {
      el = h('select', { id: `set-${f.id}`, name: f.id }, f.choices.map((value) => h('option', { value }, choiceText(f, value))));
      el.value = values[f.id];
      el.addEventListener('change', () => { values[f.id] = el.value; changed(); });
    } else if (f.widget === 'check') {
      el = h('input', { type: 'checkbox', id: `set-${f.id}`, name: f.id, checked: values[f.id] === true });
      el.addEventListener('change', () => { values[f.id] = el.checked; changed(); });
    } else if (f.widget === 'checks') {
      el = h('div', { class: 'checks', id: `set-${f.id}` }, f.choices.map((name) => {
        const box = h('input', { type: 'checkbox', value: name, checked: (values[f.id] || []).includes(name) });
        box.addEventListener('change', () => {
          const set = new Set(values[f.id]);
          if (box.checked) set.add(name); else set.delete(name);
          values[f.id] = f.choices.filter((o) => set.has(o));
          changed();
        });
        return h('label', { class: 'check' }, box, choiceText(f, name));
      }));
    } else {
      const numeric = f.widget !== 'text';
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
  const label = (f) => t(`set.label.${f.id}`);

  // One layout's run of controls: two side by side, a captioned row of small fields, or a grid
  // of one line per setting and one column per part.
  const laidOut = (layout, run) => {
    if (layout.kind === 'pair') return h('div', { class: 'field-pair' }, run.map((f) => row(label(f), control(f))));
    if (layout.kind === 'quad') {
      return row(t(`set.layout.${layout.id}`), h('div', { class: 'quad' },
        run.map((f) => h('label', { class: 'mini' }, h('span', {}, t(`set.caption.${f.id}`)), control(f)))));
    }
    const lines = [];
    for (const f of run) {
      const line = lines.find((l) => l.key === f.key);
      if (line) line.fields.push(f); else lines.push({ key: f.key, fields: [f] });
    }
    return row(t(`set.layout.${layout.id}`), h('div', { class: 'method-grid' },
      h('span', {}), lines[0].fields.map((f) => h('span', { class: 'grid-head' }, t(`set.caption.${f.id}`))),
      lines.map((l) => [h('span', { class: 'method-name' }, label(l.fields[0])), l.fields.map(control)])));
  };

  const sectionChecks = (list) => h('fieldset', { class: 'sections' }, h('legend', {}, t(`set.list.${list.unit}`)),
    h('div', { class: 'checks cols' }, form.sections.filter((s) => s.units.includes(list.unit)).map((s) => {
      const box = h('input', { type: 'checkbox', id: `sec-${s.key}`, checked: Boolean(values.sections[s.key]) });
      box.addEventListener('change', () => { values.sections[s.key] = box.checked; changed(); });
      return h('label', { class: 'check' }, box, t(`set.section.${s.key}`));
    })));

  const failed = () => {
    const retry = h('button', { type: 'button', class: 'btn small', id: 'settings-retry' }, t('settings_retry'));
    retry.addEventListener('click', async () => {
      retry.disabled = true;
      if (await loadSchema()) {
        const fresh = loadValues();
        for (const key of Object.keys(values)) delete values[key];
        Object.assign(values, fresh);
        build();
        changed();
      } else {
        build();
      }
    });
    container.appendChild(h('div', { class: 'alert fail settings-error', role: 'alert', id: 'settings-error' },
      h('strong', {}, t('settings_unavailable_title')), h('p', {}, unavailable()), retry));
  };

  const build = () => {
    clear(container);
    inputs.clear();
    if (!form) {
      failed();
      return;
    }
    for (const panel of form.panels) {
      const body = h('div', { class: 'group-body' });
      container.appendChild(h('details', { class: 'group', open: panel.open, dataset: { group: panel.id } },
        h('summary', {}, t(`set.panel.${panel.id}`)), body));
      if (panel.lists) {
        for (const list of panel.lists) body.appendChild(sectionChecks(list));
        continue;
      }
      const fields = form.fields.filter((f) => f.panel === panel.id && !isPage(f));
      for (let i = 0; i < fields.length; i++) {
        const layout = fields[i].layout && form.layouts.get(fields[i].layout);
        if (!layout) {
          body.appendChild(row(label(fields[i]), control(fields[i])));
          continue;
        }
        const run = [];
        while (i < fields.length && fields[i].layout === layout.id) run.push(fields[i++]);
        i--;
        body.appendChild(laidOut(layout, run));
      }
    }
  };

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
