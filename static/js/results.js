// The results view: decision and scores at a glance, downloads, colour and pattern tables,
// findings and result images.

import { h, clear, num, statusClass, breakable, withZone } from './dom.js';
import { t, has } from './i18n.js';
import { downloadFile } from './api.js';
import { label } from './labels.js';
import { replyLanguage } from './relang.js';
import { comparisonView } from './compare.js';

const word = (w) => (has(`st_${w}`) ? t(`st_${w}`) : String(w || '–'));
const badge = (w) => h('span', { class: `badge ${statusClass(w)}` }, word(w));

function table(head, rows, cls = '') {
  return h('div', { class: 'table-wrap' }, h('table', { class: `data ${cls}` },
    h('thead', {}, h('tr', {}, head.map((c) => h('th', {}, c)))),
    h('tbody', {}, rows.map((r) => h('tr', {}, r.map((c) => (c instanceof Node && c.tagName === 'TD' ? c : h('td', {}, c))))))));
}

const triple = (v, d = 2) => (Array.isArray(v) ? v.map((x) => num(x, d)).join(' / ') : '–');
const rgbCss = (v) => (Array.isArray(v) && v.length >= 3 ? `rgb(${v[0]}, ${v[1]}, ${v[2]})` : 'transparent');
const swatch = (v) => h('span', { class: 'swatch', style: { background: rgbCss(v) }, title: Array.isArray(v) ? v.join(', ') : '' });

function panel(title, id, ...content) {
  return h('section', { class: 'panel', id }, h('h3', { class: 'panel-title' }, title), ...content);
}

/** Two columns that fall back to one when either side is empty. */
function split(left, right) {
  if (!left.length) return h('div', { class: 'col' }, right);
  if (!right.length) return h('div', { class: 'col' }, left);
  return h('div', { class: 'split' }, h('div', { class: 'col' }, left), h('div', { class: 'col' }, right));
}

function empty() {
  return h('p', { class: 'muted' }, t('no_data'));
}

function scoreCard(label, score, status, sub) {
  const cls = statusClass(status);
  const value = Number(score);
  return h('div', { class: `score-card ${cls}` },
    h('div', { class: 'score-label' }, label),
    h('div', { class: 'score-row' },
      h('span', { class: 'score-value' }, num(value, 1), h('small', {}, '%')),
      badge(status)),
    h('div', { class: 'meter' }, h('span', { style: { width: `${Math.max(0, Math.min(100, value || 0))}%` } })),
    h('div', { class: 'score-sub' }, sub));
}

function downloads(reply, notify) {
  const items = reply.single_image_mode
    ? [['dl_single', reply.pdf_url, reply.fn_full, reply.report_size]]
    : [
      ['dl_full', reply.pdf_url, reply.fn_full, reply.report_size],
      ['dl_color', reply.color_report_url, reply.fn_color, reply.color_report_size],
      ['dl_pattern', reply.pattern_report_url, reply.fn_pattern, reply.pattern_report_size],
    ];
  items.push(['dl_receipt', reply.receipt_url, reply.fn_receipt, '']);
  const offered = items.filter(([, url]) => url);
  if (!offered.length) return h('p', { class: 'muted small' }, t('no_data'));
  const buttons = offered.map(([key, url, name, size]) => {
    const btn = h('button', { type: 'button', class: 'dl', dataset: { fn: name || '', kind: key }, title: [name, size].filter(Boolean).join(' · ') },
      h('span', { class: 'dl-icon', 'aria-hidden': 'true' }, 'PDF'),
      h('span', { class: 'dl-text' }, h('strong', {}, t(key)), h('small', {}, breakable(name || ''), name && size ? ' · ' : '', size || '')));
    btn.addEventListener('click', async () => {
      btn.disabled = true;
      const reply2 = await downloadFile(url, name);
      btn.disabled = false;
      if (reply2.ok && reply2.path) notify(t('saved_to', { p: reply2.path }), 'pass');
      else if (!reply2.ok && reply2.reason !== 'cancelled') notify(t('save_failed', { r: reply2.reason }), 'fail');
    });
    return btn;
  });
  if (reply.pdf_url) buttons.push(printButton(reply.pdf_url));
  return h('div', { class: 'downloads' }, buttons);
}

/** Prints the full report: the PDF is shown in a frame of its own and its print dialog opened. */
function printButton(url) {
  const btn = h('button', { type: 'button', class: 'btn print-report', id: 'print-report' }, t('print_report'));
  btn.addEventListener('click', () => {
    // A fresh frame each time: the previous one may still hold a finished print.
    document.getElementById('print-frame')?.remove();
    const frame = h('iframe', { id: 'print-frame', class: 'print-frame', title: t('print_report'), tabindex: '-1' });
    document.body.appendChild(frame);
    frame.onload = () => {
      try {
        frame.contentWindow.focus();
        frame.contentWindow.print();
      } catch {
        window.open(frame.src, '_blank');
      }
    };
    frame.src = `${url}?view=inline`;
  });
  return btn;
}

function colorPanel(reply, refSlot) {
  const regions = reply.color_regions || [];
  const parts = [];
  if (regions.length) {
    parts.push(h('h4', {}, t('regions_table')), table(
      [t('col_id'), t('col_pos'), 'ΔE76', 'ΔE94', 'ΔE00', t('col_status'), `${t('col_ref')} L*a*b*`, `${t('col_sam')} L*a*b*`, 'RGB'],
      regions.map((r) => [
        String(r.id), Array.isArray(r.pos) ? `${r.pos[0]}, ${r.pos[1]}` : '–',
        num(r.de76, 2), num(r.de94, 2), h('td', { class: 'strong' }, num(r.de00, 2)), h('td', {}, badge(r.status)),
        triple(r.ref_lab), triple(r.sam_lab),
        h('td', {}, h('span', { class: 'swatches' }, swatch(r.ref_rgb), swatch(r.sam_rgb))),
      ]), 'regions'));
  } else {
    parts.push(empty());
  }
  const side = [];
  const avg = reply.color_averages || {};
  if (avg.ref_rgb && avg.sam_rgb) {
    side.push(h('h4', {}, t('averages')), h('div', { class: 'averages' },
      h('div', { class: 'avg' }, h('span', { class: 'avg-swatch', style: { background: rgbCss(avg.ref_rgb) } }),
        h('div', {}, h('strong', {}, t('col_ref')), h('span', {}, `L*a*b* ${triple(avg.ref_lab)}`), h('span', { class: 'muted' }, `RGB ${avg.ref_rgb.join(', ')}`))),
      h('div', { class: 'avg' }, h('span', { class: 'avg-swatch', style: { background: rgbCss(avg.sam_rgb) } }),
        h('div', {}, h('strong', {}, t('col_sam')), h('span', {}, `L*a*b* ${triple(avg.sam_lab)}`), h('span', { class: 'muted' }, `RGB ${avg.sam_rgb.join(', ')}`)))));
  }
  const st = reply.de_statistics || {};
  if (Object.keys(st).length) {
    side.push(h('h4', {}, t('de_stats')), table(
      [t('col_metric'), t('col_mean'), t('col_std'), t('col_min'), t('col_max')],
      [['de76', 'ΔE76'], ['de94', 'ΔE94'], ['de00', 'ΔE00'], ['cmc', 'ΔE CMC']].filter(([k]) => st[k]).map(([k, label]) =>
        [label, num(st[k].mean, 3), num(st[k].std, 3), num(st[k].min, 3), num(st[k].max, 3)])));
  }
  side.push(...repeatabilityFacts(reply.repeatability, false));
  if (reply.shade_number) {
    side.push(h('h4', {}, t('textile_title')), h('div', { id: 'res-textile' }, table(
      [t('col_id'), 'ΔE CMC', t('de94_textile'), t('grey_scale'), t('grey_scale_step')],
      regions.map((r) => [String(r.id), h('td', { class: 'strong' }, num(r.delta_e_cmc, 2)), num(r.delta_e_94_textile, 2),
        num(r.grey_scale, 2), r.grey_scale_step ?? '–']), 'textile'),
    h('dl', { class: 'facts' },
      h('dt', {}, t('mean_de_cmc')), h('dd', {}, num(st.cmc?.mean, 2)),
      h('dt', {}, t('shade_number')), h('dd', {}, h('strong', { class: 'shade' }, reply.shade_number), ' ',
        h('span', { class: 'muted small' }, t('shade_hint'))),
      h('dt', {}, t('grey_scale_grade')), h('dd', {}, `${num(reply.grey_scale_grade, 2)} (${reply.grey_scale_step})`))));
  }
  const lab = reply.lab_analysis || {};
  const dir = reply.shade_direction || {};
  if (Object.keys(lab).length) {
    const th = lab.thresholds || {};
    // Under another governing tolerance the Lab bounds come as information, not as a status.
    const info = lab.for_information;
    const ss = info || lab.status || {};
    const mark = (k) => (info ? h('td', { class: 'muted' }, t(ss[k] === 'within' ? 'lab_within' : 'lab_over')) : h('td', {}, badge(ss[k])));
    const mr = lab.mean_ref || {};
    const ms = lab.mean_sam || {};
    side.push(h('h4', {}, t('lab_analysis')), table(
      ['', t('col_ref'), t('col_sam'), t('col_delta'), t('col_bound'), t(info ? 'col_for_information' : 'col_status')],
      [
        ['L*', num(mr.L, 2), num(ms.L, 2), num(lab.delta_L, 3), num(th.dL, 2), mark('dL')],
        ['a*', num(mr.a, 2), num(ms.a, 2), num(lab.delta_a, 3), num(th.da, 2), mark('da')],
        ['b*', num(mr.b, 2), num(ms.b, 2), num(lab.delta_b, 3), num(th.db, 2), mark('db')],
        ['|ΔE|', '', '', num(lab.magnitude, 3), num(th.magnitude, 2), mark('magnitude')],
        ...(dir.dC === undefined ? [] : [
          ['ΔC*', '', '', num(dir.dC, 3), '', ''],
          ['ΔH*', '', '', num(dir.dH, 3), '', '']]),
      ]));
    if (dir.words) side.push(directionLine(dir));
  }
  const ill = reply.illuminant_data || [];
  if (ill.length) {
    const cmc = ill.some((r) => r.mean_de_cmc !== undefined);
    side.push(h('h4', {}, t('illuminants')), table(
      [t('col_illuminant'), t('mean_de00'), t('csi_short'), ...(cmc ? [t('mean_de_cmc')] : []), t('col_status')],
      ill.map((r) => [r.illuminant, num(r.mean_de00, 3), num(r.csi, 2), ...(cmc ? [num(r.mean_de_cmc, 3)] : []),
        h('td', {}, badge(r.status))])));
  }
  const map = regions.length ? samplingMap(reply, refSlot) : null;
  if (map || side.length) parts.push(split(map ? [map] : [], side));
  return panel(t('sec_color'), 'res-color', ...parts);
}

/** Print colours (swatch pairs and their differences) and the shade map of the piece. */
function shadePanel(reply) {
  const parts = [];
  const colours = reply.print_colors || [];
  if (colours.length) {
    const sum = reply.print_summary || {};
    const method = sum.method_label && sum.method_label !== 'ΔE2000' ? sum.method_label : null;
    parts.push(h('h4', {}, t('print_colors')),
      h('p', { class: 'muted small' }, `${colours.length} ${t(sum.automatic ? 'print_auto' : 'print_fixed')} · ${t('print_verdict')}: `,
        badge(sum.status)),
      table(
        ['#', t('col_ref'), t('col_sam'), `${t('col_ref')} L*a*b*`, `${t('col_sam')} L*a*b*`, t('print_area'), 'ΔE00',
          ...(method ? [method] : []), t('col_status')],
        colours.map((c) => [String(c.index),
          h('td', {}, swatch(c.ref_rgb)), h('td', {}, c.sam_rgb ? swatch(c.sam_rgb) : '–'),
          triple(c.ref_lab), triple(c.sam_lab),
          `${num(c.ref_share, 1)} → ${num(c.sam_share, 1)} % (${c.share_change > 0 ? '+' : ''}${num(c.share_change, 1)})`,
          h('td', { class: 'strong' }, num(c.de00, 2)), ...(method ? [num(c.method_de, 2)] : []),
          h('td', {}, badge(c.status))]), 'print-colors'));
  }
  const u = reply.uniformity;
  if (u && Array.isArray(u.cells)) {
    const tol = Number(u.tolerance) || 1;
    const heat = (de) => {
      const f = Math.max(0, Math.min(1, (Number(de) || 0) / (2 * tol)));
      return `hsl(${Math.round(130 - 130 * f)}, 70%, 85%)`;
    };
    parts.push(h('h4', {}, t('uniformity')),
      h('p', { class: 'muted small' }, `${t(u.selvedge === 'horizontal' ? 'selvedge_h' : 'selvedge_v')} · ${u.method_label}`),
      table(['', t('band_side'), t('band_centre'), t('band_side')],
        u.cells.map((row, i) => [`${t('row')} ${i + 1}`, ...row.map((c) => h('td', { style: { background: heat(c.de) } },
          c.L === null ? '–' : `L* ${num(c.L, 1)} · ΔE ${num(c.de, 2)}`))]), 'uniformity-grid'),
      table([t('col_metric'), u.method_label, t('col_bound'), t('col_status')], [
        [t('listing'), num(u.listing_de, 2), `< ${num(u.tolerance, 2)} / ≤ ${num(u.conditional, 2)}`, h('td', {}, badge(u.listing_status))],
        [t('ending'), num(u.ending_de, 2), `< ${num(u.tolerance, 2)} / ≤ ${num(u.conditional, 2)}`, h('td', {}, badge(u.ending_status))],
        [t('max_cell'), num(u.max_cell_de, 2), `< ${num(u.tolerance, 2)} / ≤ ${num(u.conditional, 2)}`, h('td', {}, badge(u.max_cell_status))],
      ], 'uniformity-figures'));
  }
  return parts.length ? panel(t('sec_shade'), 'res-shade', ...parts) : null;
}

/** The shade direction in words, each with the difference that names it. */
function directionLine(dir) {
  if (!dir.words.length) return h('p', { class: 'direction muted' }, t('dir_none', { bound: dir.noise_bound }));
  const term = { lighter: ['ΔL*', dir.dL], darker: ['ΔL*', dir.dL], redder: ['Δa*', dir.da], greener: ['Δa*', dir.da],
    yellower: ['Δb*', dir.db], bluer: ['Δb*', dir.db], brighter: ['ΔC*', dir.dC], duller: ['ΔC*', dir.dC] };
  const parts = dir.words.map((w) => {
    const [name, value] = term[w] || ['ΔH*', dir.dH];
    return `${t(`dir_${w}`)} (${name} ${value >= 0 ? '+' : ''}${num(value, 2)})`;
  });
  return h('p', { class: 'direction' }, h('strong', {}, t('dir_prefix')), ' ', parts.join(', '), '.');
}

/** The reference with the sampled disks drawn where the colour unit measured. */
function samplingMap(reply, refSlot) {
  const pts = reply.color_sampling_points || [];
  if (!refSlot?.decoded || !pts.length) return null;
  const canvas = h('canvas', { class: 'sampling-map', width: 1, height: 1 });
  const img = new Image();
  img.onload = () => {
    const maxW = 480;
    const scale = Math.min(1, maxW / img.naturalWidth);
    canvas.width = Math.round(img.naturalWidth * scale);
    canvas.height = Math.round(img.naturalHeight * scale);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const r = Math.max(4, (reply.color_sampling_radius || 0) * scale);
    const colors = { pass: '#16a34a', cond: '#d97706', fail: '#dc2626', info: '#2563eb' };
    pts.forEach((p, i) => {
      const status = reply.color_regions?.[i]?.status;
      ctx.lineWidth = 2;
      ctx.strokeStyle = colors[statusClass(status)];
      ctx.beginPath();
      ctx.arc(p.x * scale, p.y * scale, r, 0, Math.PI * 2);
      ctx.stroke();
      ctx.font = '600 12px system-ui, sans-serif';
      ctx.fillStyle = '#fff';
      ctx.strokeStyle = 'rgba(0,0,0,.75)';
      ctx.lineWidth = 3;
      ctx.strokeText(String(i + 1), p.x * scale + r + 2, p.y * scale - r);
      ctx.fillText(String(i + 1), p.x * scale + r + 2, p.y * scale - r);
    });
  };
  img.src = refSlot.url;
  const n = reply.color_sampling_count ?? pts.length;
  return h('figure', { class: 'map' }, canvas,
    h('figcaption', {}, t('sampling_used', { n, r: reply.color_sampling_radius ?? 0 })));
}

function patternPanel(reply) {
  const parts = [];
  const side = [];
  const details = reply.pattern_details || {};
  const names = Object.keys(details);
  if (names.length) {
    parts.push(h('h4', {}, t('pattern_methods')), table(
      [t('method'), t('col_score'), t('col_pass'), t('col_cond'), t('col_status')],
      [
        ...names.map((name) => {
          const d = details[name];
          return [label('pm', name), h('td', { class: 'strong' }, `${num(d.score, 2)} %`), `${num(d.pass_threshold, 1)} %`,
            `${num(d.cond_threshold, 1)} %`, h('td', {}, badge(d.status))];
        }),
        [h('td', { class: 'strong' }, t('composite')), h('td', { class: 'strong' }, `${num(reply.pattern_composite, 2)} %`), '', '',
          h('td', {}, badge(reply.pattern_final_status))],
      ]));
  } else {
    parts.push(empty());
  }
  const sm = reply.structural_meta || {};
  if (Object.keys(sm).length) {
    parts.push(h('h4', {}, t('structural')), h('dl', { class: 'facts' },
      h('dt', {}, t('similarity')), h('dd', {}, `${num(sm.similarity_score, 2)} %`),
      h('dt', {}, t('verdict')), h('dd', {}, sm.verdict ? label('sv', sm.verdict) : '–'),
      h('dt', {}, t('changed')), h('dd', {}, `${num(sm.change_percentage, 2)} %`),
      h('dt', {}, t('changed_pixels')), h('dd', {}, `${sm.changed_pixels ?? '–'} / ${sm.total_pixels ?? '–'}`)));
  }
  const fd = reply.fourier_data || {};
  if (Object.keys(fd).length) {
    const ref = fd.ref || {};
    const sam = fd.sample || {};
    const keys = [...new Set([...Object.keys(ref), ...Object.keys(sam)])].filter((k) => typeof (sam[k] ?? ref[k]) !== 'object');
    const label = (k) => (has(k) ? t(k) : k.replace(/_/g, ' '));
    side.push(h('h4', {}, t('fourier')), table([t('col_property'), t('col_ref'), t('col_sam')],
      keys.map((k) => [label(k), num(ref[k], 3), num(sam[k], 3)])));
    if (Array.isArray(fd.peaks) && fd.peaks.length) {
      side.push(h('details', { class: 'sub' }, h('summary', {}, `${t('peaks')} (${fd.peaks.length})`),
        table([t('col_id'), t('radius'), `${t('angle')} (°)`, t('magnitude'), 'px, py'],
          fd.peaks.map((p, i) => [String(i + 1), num(p.radius, 2), num(p.angle, 1), num(p.magnitude, 3), `${p.px}, ${p.py}`]))));
    }
  }
  const gd = reply.glcm_data || {};
  if (Object.keys(gd).length) {
    const ref = gd.ref || {};
    const sam = gd.sample || {};
    const keys = [...new Set([...Object.keys(ref), ...Object.keys(sam)])];
    side.push(h('h4', {}, t('texture')), table([t('col_property'), t('col_ref'), t('col_sam')],
      keys.map((k) => [label('g', k), num(ref[k], 4), num(sam[k], 4)])));
  }
  return panel(t('sec_pattern'), 'res-pattern', split(parts, side));
}

function findingsList(title, findings, text, status) {
  const list = (findings || []).map((f) => h('li', { class: `finding ${statusClass(f.level)}` },
    h('div', { class: 'finding-head' }, h('strong', {}, f.metric || ''), h('span', { class: 'finding-value' }, f.value || '')),
    h('p', {}, f.evaluation || ''),
    f.recommendation ? h('p', { class: 'rec' }, h('span', {}, `${t('recommendation')}: `), f.recommendation) : null));
  const cls = { pass: 'pass', conditional: 'cond', fail: 'fail' }[status] || 'info';
  return h('div', { class: 'findings' }, h('h4', {}, title),
    text ? h('div', { class: `conclusion ${cls}` }, h('strong', {}, `${t('conclusion')}: `), text) : null,
    list.length ? h('ul', {}, list) : (text ? null : empty()));
}

function imagesPanel(reply, openImage) {
  const entries = Object.entries(reply.images || {});
  if (!entries.length) return panel(t('sec_images'), 'res-images', empty());
  return panel(t('sec_images'), 'res-images', h('div', { class: 'gallery' }, entries.map(([name, url]) => {
    const label = has(`img_${name}`) ? t(`img_${name}`) : name.replace(/_/g, ' ');
    return h('button', { type: 'button', class: 'thumb', dataset: { image: name }, onclick: () => openImage(url, label) },
      h('img', { src: url, alt: label, loading: 'lazy' }), h('span', {}, label));
  })));
}

/** Grid sampling: how well the cells pin the mean down, at the report's two decimals. */
function repeatabilityFacts(r, single) {
  if (!r || !r.cells) return [];
  const range = (v) => (Array.isArray(v) ? `${num(v[0], 2)} – ${num(v[1], 2)}` : '–');
  const facts = [
    [t('rep_cells'), String(r.cells)],
    [t(single ? 'rep_mean_from_mean' : 'rep_mean'), num(r.mean_de00, 2)],
    [t('rep_sd'), num(r.sd_de00, 2)],
    [t('rep_ci'), range(r.ci95_de00)],
  ];
  if (Array.isArray(r.mean_lab) && Array.isArray(r.ci95_lab)) {
    ['L*', 'a*', 'b*'].forEach((c, k) =>
      facts.push([t('rep_ci_of_mean', { c }), `${num(r.mean_lab[k], 2)} (${range(r.ci95_lab[k])})`]));
  }
  return [h('h4', {}, t('rep_title')),
    h('dl', { class: 'facts', id: 'res-repeatability' }, ...facts.flatMap(([k, v]) => [h('dt', {}, k), h('dd', {}, v)]))];
}

/** The single-image measurements, as the report prints them (RGB whole, the rest two decimals). */
function measurementsPanel(reply) {
  const m = reply.measurements;
  if (!m || !Array.isArray(m.points)) return null;
  const whole = (v) => (Array.isArray(v) ? v.map((x) => String(Math.trunc(Number(x)))).join(' / ') : '–');
  const rows = m.points.map((p) => [String(p.id), Array.isArray(p.pos) ? `${p.pos[0]}, ${p.pos[1]}` : '–',
    h('td', {}, swatch(Array.isArray(p.rgb) ? p.rgb.map((x) => Math.round(x)) : null)), whole(p.rgb),
    h('td', { class: 'strong' }, triple(p.lab)), triple(p.xyz),
    Array.isArray(p.cmyk) ? p.cmyk.map((x) => num(x, 2)).join(' / ') : '–']);
  if (m.points.length > 1) {
    const mean = (key, k) => m.points.reduce((s, p) => s + Number(p[key]?.[k] || 0), 0) / m.points.length;
    const lab = [0, 1, 2].map((k) => mean('lab', k));
    const xyz = [0, 1, 2].map((k) => mean('xyz', k));
    rows.push([h('td', { class: 'strong', colspan: 4 }, t('measure_mean')), h('td', { class: 'strong' }, triple(lab)), triple(xyz), '']);
  }
  return panel(t('sec_measurements'), 'res-measurements',
    h('p', { class: 'muted small' }, t('measured_under', { n: m.points.length, i: m.illuminant || 'D65' })),
    table([t('col_id'), t('col_pos'), t('col_colour'), 'RGB', 'L*a*b*', 'XYZ', 'CMYK'], rows, 'measurements'),
    ...repeatabilityFacts(reply.repeatability, true));
}

function alignmentPanel(reply) {
  const m = reply.alignment_metrics || {};
  const dims = reply.image_dimensions || {};
  const dim = (d) => (d && d.width ? `${d.width} × ${d.height}` : '–');
  const shown = Object.entries(m).filter(([k, v]) => k !== 'applied' && (typeof v !== 'object' || v === null));
  return panel(t('sec_alignment'), 'res-alignment',
    h('dl', { class: 'facts wide' },
      h('dt', {}, t('alignment_used')), h('dd', {}, label('mode', reply.alignment_mode || 'direct'), ' ',
        h('span', { class: `badge ${m.applied ? 'pass' : 'info'}` }, m.applied ? t('applied') : t('not_applied'))),
      ...shown.map(([k, v]) => [h('dt', {}, label('m', k)), h('dd', {}, k === 'method' ? label('mode', v) : (typeof v === 'number' ? String(v) : String(v ?? '–')))]),
      h('dt', {}, t('dim_ref')), h('dd', {}, dim(dims.ref)),
      h('dt', {}, t('dim_sample')), h('dd', {}, dim(dims.sample)),
      h('dt', {}, t('dim_pref')), h('dd', {}, dim(dims.processed_ref)),
      h('dt', {}, t('dim_psample')), h('dd', {}, dim(dims.processed_sample))));
}

/** Renders a reply of POST /api/analyze into container. */
export function renderResults(container, reply, { refSlot, sampleSlot, openImage, notify, zone }) {
  clear(container);
  if (!reply) {
    container.appendChild(h('div', { class: 'empty-state' }, h('p', {}, t('results_empty'))));
    return;
  }
  const decision = String(reply.decision || '');
  const dcls = reply.single_image_mode ? 'info' : statusClass(decision);
  const meta = h('dl', { class: 'meta' },
    h('dt', {}, t('report_id')), h('dd', { id: 'res-report-id' }, reply.report_id || '–'),
    h('dt', {}, t('date_time')), h('dd', { id: 'res-date' }, withZone(`${reply.report_date || ''} ${reply.report_time || ''}`.trim(), zone)),
    h('dt', {}, t('operator')), h('dd', { translate: 'no' }, reply.operator || '–'));
  // An analysis the history could not keep says so where its results are shown.
  if (reply.history && reply.history.recorded === false) {
    meta.appendChild(h('dd', { class: 'history-warning fail', id: 'res-history' },
      t('history_not_recorded', { e: reply.history.error || '' })));
  }

  const head = h('div', { class: reply.single_image_mode ? 'summary single' : 'summary' },
    h('div', { class: `decision-card ${dcls}`, id: 'decision', dataset: { decision } },
      h('div', { class: 'decision-label' }, t('decision')),
      h('div', { class: 'decision-word' }, has(`d_${decision}`) ? t(`d_${decision}`) : decision),
      reply.single_image_mode
        ? h('div', { class: 'decision-sub' }, t(reply.measurements ? 'single_done_shown' : 'single_done'))
        : h('div', { class: 'decision-sub' }, `${t('overall_score')}: `, h('strong', {}, `${num(reply.overall_score, 1)} %`)),
      meta),
    reply.single_image_mode ? null : scoreCard(t('color_score'), reply.color_score, reply.color_status,
      `${reply.color_method_label ? label('ml', reply.color_method_label) : ''} · ${t('mean_de00')} ${num(reply.mean_de00, 2)} · ${t('csi_short')} ${num(reply.csi_value, 1)}`),
    reply.single_image_mode ? null : scoreCard(t('pattern_score'), reply.pattern_score, reply.pattern_status,
      `${reply.pattern_method_label ? label('ml', reply.pattern_method_label) : ''} · ${t('composite')} ${num(reply.pattern_composite, 1)} %`),
    h('div', { class: 'downloads-card' }, h('div', { class: 'score-label' }, t('downloads')), downloads(reply, notify)));
  container.appendChild(head);

  if (reply.single_image_mode) {
    container.appendChild(h('div', { class: 'panels' }, measurementsPanel(reply), shadePanel(reply), imagesPanel(reply, openImage)));
    return;
  }
  container.appendChild(h('div', { class: 'panels' },
    comparisonView(refSlot?.url, sampleSlot?.url),
    colorPanel(reply, refSlot),
    shadePanel(reply),
    patternPanel(reply),
    // The findings are written in the language of the analysis.
    panel(t('sec_findings'), 'res-findings', h('div', { class: 'findings-grid', lang: replyLanguage(reply) || undefined },
      findingsList(t('color_findings'), reply.color_findings, reply.color_conclusion_text, reply.color_conclusion_status),
      findingsList(t('pattern_findings'), reply.pattern_findings, reply.pattern_conclusion_text, reply.pattern_conclusion_status))),
    imagesPanel(reply, openImage),
    alignmentPanel(reply)));
}
