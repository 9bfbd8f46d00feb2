// The sample seen against the reference: side by side, a swipe between the two, or the
// reference under a heat map of their colour difference. Zoom (wheel or slider) and panning
// (drag) move every view together, so the same spot of both pictures stays in sight.

import { h } from './dom.js';
import { t, addTexts } from './i18n.js';

addTexts({
  cmp_title: ['Reference and sample', 'Referans ve numune'],
  cmp_side: ['Side by side', 'Yan yana'],
  cmp_swipe: ['Swipe', 'Kaydırmalı'],
  cmp_heat: ['Heat map overlay', 'Isı haritası katmanı'],
  cmp_zoom: ['Zoom', 'Yakınlaştırma'],
  cmp_reset: ['Fit', 'Sığdır'],
  cmp_swipe_at: ['Swipe position', 'Kaydırma konumu'],
  cmp_opacity: ['Heat map opacity', 'Isı haritası opaklığı'],
  cmp_heat_hint: ['Colour difference ΔE76 of each pixel: clear below 1, brightest at 10 and above.',
    'Her pikselin renk farkı ΔE76: 1’in altı saydam, 10 ve üstü en parlak.'],
  cmp_reference: ['Reference', 'Referans'],
  cmp_sample: ['Sample', 'Numune'],
});

const MAX_ZOOM = 8;
// The heat map is computed on a copy at most this wide: enough for the screen, quick in script.
const HEAT_WIDTH = 640;
// Inferno-like ramp, ΔE 0 → 10.
const RAMP = [[0, 0, 4], [87, 16, 110], [188, 55, 84], [249, 142, 9], [252, 255, 164]];

function rampColour(v) {
  const x = Math.min(1, Math.max(0, v)) * (RAMP.length - 1);
  const i = Math.min(RAMP.length - 2, Math.floor(x));
  const f = x - i;
  return RAMP[i].map((c, k) => Math.round(c + (RAMP[i + 1][k] - c) * f));
}

// sRGB (0..255) → CIELAB under D65.
function lab(r, g, b) {
  const lin = (c) => { const s = c / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
  const R = lin(r), G = lin(g), B = lin(b);
  const X = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
  const Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
  const Z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
  const f = (v) => (v > 0.008856 ? Math.cbrt(v) : 7.787 * v + 16 / 116);
  return [116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))];
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = reject;
    img.src = url;
  });
}

/** Draws the ΔE76 map of the two pictures (the sample scaled onto the reference) into a canvas. */
async function heatCanvas(refUrl, sampleUrl) {
  const [ref, sample] = await Promise.all([loadImage(refUrl), loadImage(sampleUrl)]);
  const scale = Math.min(1, HEAT_WIDTH / ref.naturalWidth);
  const w = Math.max(1, Math.round(ref.naturalWidth * scale));
  const hgt = Math.max(1, Math.round(ref.naturalHeight * scale));
  const pixels = (img) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = hgt;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(img, 0, 0, w, hgt);
    return ctx.getImageData(0, 0, w, hgt).data;
  };
  const a = pixels(ref), b = pixels(sample);
  const out = document.createElement('canvas');
  out.width = w;
  out.height = hgt;
  const ctx = out.getContext('2d');
  const heat = ctx.createImageData(w, hgt);
  for (let i = 0; i < a.length; i += 4) {
    const p = lab(a[i], a[i + 1], a[i + 2]);
    const q = lab(b[i], b[i + 1], b[i + 2]);
    const de = Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    const [r, g, bl] = rampColour(de / 10);
    heat.data[i] = r;
    heat.data[i + 1] = g;
    heat.data[i + 2] = bl;
    heat.data[i + 3] = de < 1 ? 0 : 255;
  }
  ctx.putImageData(heat, 0, 0);
  return out;
}

/** The comparison panel of two picture addresses; null without both. */
export function comparisonView(refUrl, sampleUrl) {
  if (!refUrl || !sampleUrl) return null;
  const view = { mode: 'side', zoom: 1, x: 0, y: 0, swipe: 50, opacity: 0.7 };
  const layers = [];  // every picture element that zooms and pans
  const picture = (url, label) => {
    const img = h('img', { src: url, alt: label, draggable: 'false', class: 'cmp-layer' });
    layers.push(img);
    return img;
  };
  const apply = () => {
    for (const el of layers) el.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.zoom})`;
    zoom.value = String(view.zoom);
    clip.style.clipPath = `inset(0 0 0 ${view.swipe}%)`;
    handle.style.left = `${view.swipe}%`;
    heatLayer.style.opacity = String(view.opacity);
  };

  // Views: two side by side, or one with the sample clipped over the reference, or one with
  // the heat map over the reference.
  const sideRef = h('div', { class: 'cmp-view', dataset: { name: 'reference' } }, picture(refUrl, t('cmp_reference')),
    h('span', { class: 'cmp-caption' }, t('cmp_reference')));
  const sideSample = h('div', { class: 'cmp-view', dataset: { name: 'sample' } }, picture(sampleUrl, t('cmp_sample')),
    h('span', { class: 'cmp-caption' }, t('cmp_sample')));
  const clip = h('div', { class: 'cmp-clip' }, picture(sampleUrl, t('cmp_sample')));
  const handle = h('div', { class: 'cmp-handle', 'aria-hidden': 'true' });
  const swipeView = h('div', { class: 'cmp-view', id: 'cmp-swipe-view' }, picture(refUrl, t('cmp_reference')), clip, handle,
    h('span', { class: 'cmp-caption' }, t('cmp_reference')), h('span', { class: 'cmp-caption right' }, t('cmp_sample')));
  const heatLayer = h('canvas', { class: 'cmp-layer cmp-heat', id: 'cmp-heat', width: 1, height: 1 });
  layers.push(heatLayer);
  const heatView = h('div', { class: 'cmp-view', id: 'cmp-heat-view' }, picture(refUrl, t('cmp_reference')), heatLayer);
  let heatDrawn = false;
  const drawHeat = async () => {
    if (heatDrawn) return;
    heatDrawn = true;
    try {
      const c = await heatCanvas(refUrl, sampleUrl);
      heatLayer.width = c.width;
      heatLayer.height = c.height;
      heatLayer.getContext('2d').drawImage(c, 0, 0);
      heatLayer.dataset.ready = 'true';
    } catch {
      heatDrawn = false;
    }
  };

  const stage = h('div', { class: 'cmp-stage', id: 'cmp-stage' });
  const swipeAt = h('input', { type: 'range', min: '0', max: '100', step: '1', value: String(view.swipe), id: 'cmp-swipe-at', 'aria-label': t('cmp_swipe_at') });
  swipeAt.addEventListener('input', () => { view.swipe = Number(swipeAt.value); apply(); });
  const opacity = h('input', { type: 'range', min: '0', max: '1', step: '0.05', value: String(view.opacity), id: 'cmp-opacity', 'aria-label': t('cmp_opacity') });
  opacity.addEventListener('input', () => { view.opacity = Number(opacity.value); apply(); });
  const extra = h('div', { class: 'cmp-extra' });
  const show = (mode) => {
    view.mode = mode;
    for (const b of modes.querySelectorAll('button')) b.classList.toggle('active', b.dataset.mode === mode);
    stage.replaceChildren(...(mode === 'side' ? [sideRef, sideSample] : mode === 'swipe' ? [swipeView] : [heatView]));
    stage.classList.toggle('single', mode !== 'side');
    extra.replaceChildren(...(mode === 'swipe'
      ? [h('label', { class: 'mini' }, h('span', {}, t('cmp_swipe_at')), swipeAt)]
      : mode === 'heat'
        ? [h('label', { class: 'mini' }, h('span', {}, t('cmp_opacity')), opacity), h('small', { class: 'muted' }, t('cmp_heat_hint'))]
        : []));
    if (mode === 'heat') drawHeat();
    apply();
  };
  const modes = h('div', { class: 'segmented cmp-modes', id: 'cmp-modes', role: 'group' },
    ['side', 'swipe', 'heat'].map((m) => h('button', { type: 'button', class: 'seg', dataset: { mode: m }, onclick: () => show(m) }, t(`cmp_${m}`))));
  const zoom = h('input', { type: 'range', min: '1', max: String(MAX_ZOOM), step: '0.25', value: '1', id: 'cmp-zoom', 'aria-label': t('cmp_zoom') });
  const setZoom = (z, cx = 0, cy = 0) => {
    const next = Math.min(MAX_ZOOM, Math.max(1, z));
    // Keep the point under the cursor where it is.
    view.x = cx - ((cx - view.x) * next) / view.zoom;
    view.y = cy - ((cy - view.y) * next) / view.zoom;
    view.zoom = next;
    if (next === 1) view.x = view.y = 0;
    apply();
  };
  zoom.addEventListener('input', () => setZoom(Number(zoom.value)));
  const reset = h('button', { type: 'button', class: 'btn small', id: 'cmp-reset', onclick: () => setZoom(1) }, t('cmp_reset'));

  for (const v of [sideRef, sideSample, swipeView, heatView]) {
    v.addEventListener('wheel', (ev) => {
      ev.preventDefault();
      const r = v.getBoundingClientRect();
      setZoom(view.zoom * (ev.deltaY < 0 ? 1.25 : 0.8), ev.clientX - r.left, ev.clientY - r.top);
    }, { passive: false });
    v.addEventListener('pointerdown', (ev) => {
      if (view.zoom === 1) return;
      const start = { x: ev.clientX - view.x, y: ev.clientY - view.y };
      v.setPointerCapture(ev.pointerId);
      const move = (e) => { view.x = e.clientX - start.x; view.y = e.clientY - start.y; apply(); };
      const up = () => { v.removeEventListener('pointermove', move); v.removeEventListener('pointerup', up); };
      v.addEventListener('pointermove', move);
      v.addEventListener('pointerup', up);
    });
  }

  const panelEl = h('section', { class: 'panel cmp-panel', id: 'res-compare' },
    h('h3', { class: 'panel-title' }, t('cmp_title')),
    h('div', { class: 'cmp-toolbar' }, modes,
      h('label', { class: 'mini' }, h('span', {}, t('cmp_zoom')), zoom), reset, extra),
    stage);
  show('side');
  return panelEl;
}
