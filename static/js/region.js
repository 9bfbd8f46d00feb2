// The region tool: whole image, a rectangle or a circle drawn on the image, and manual sampling
// points placed by clicking. Everything is kept in pixels of the full decoded image.

import { h, clear } from './dom.js';
import { t, addTexts } from './i18n.js';

addTexts({
  region_was_kept: ['The drawn region fits the new picture and was kept.', 'Çizilen bölge yeni görüntüye sığdığı için korundu.'],
  region_was_reset: ['The drawn region does not fit the new picture and was reset.', 'Çizilen bölge yeni görüntüye sığmadığı için sıfırlandı.'],
});

const MIN_SIZE = 4;          // image pixels; smaller drags are taken as slips
const HIT_RADIUS_CSS = 10;   // how close a click must be to a point to remove it

export function createRegionTool(onChange) {
  const state = { type: 'full', box: null, useCrop: true, tool: 'shape', points: [] };
  let slot = null;
  let drag = null;

  const buttons = {};
  const cropBox = h('input', { type: 'checkbox', id: 'use-crop', checked: true });
  cropBox.addEventListener('change', () => { state.useCrop = cropBox.checked; changed(); });
  const count = h('span', { class: 'points-count', id: 'points-count' });
  const clearBtn = h('button', { type: 'button', class: 'btn small ghost', id: 'clear-points' });
  clearBtn.addEventListener('click', () => { state.points = []; changed(); });
  const hint = h('span', { class: 'tool-hint' });
  const geometry = h('span', { class: 'geometry', id: 'region-geometry' });
  const bar = h('div', { class: 'region-tool' });

  for (const [key, label] of [['full', 'region_full'], ['rect', 'region_rect'], ['circle', 'region_circle'], ['points', 'region_points']]) {
    buttons[key] = h('button', { type: 'button', class: 'seg', dataset: { tool: key }, id: `tool-${key}` });
    buttons[key].dataset.label = label;
    buttons[key].addEventListener('click', () => choose(key));
  }

  function choose(key) {
    if (key === 'points') {
      state.tool = 'points';
    } else {
      state.tool = 'shape';
      state.type = key;
    }
    changed();
  }

  function changed() {
    renderBar();
    draw();
    onChange(state);
  }

  function renderBar() {
    clear(bar).append(
      h('div', { class: 'tool-row' },
        h('div', { class: 'segmented', role: 'group', 'aria-label': t('region') }, Object.values(buttons)),
        h('label', { class: 'check inline', title: t('use_crop') }, cropBox, t('use_crop')),
        geometry),
      h('div', { class: 'tool-row' }, count, clearBtn, hint));
    for (const [key, btn] of Object.entries(buttons)) {
      btn.textContent = t(btn.dataset.label);
      const active = key === 'points' ? state.tool === 'points' : state.tool === 'shape' && state.type === key;
      btn.classList.toggle('active', active);
      btn.setAttribute('aria-pressed', String(active));
      btn.disabled = !slot || !slot.decoded;
    }
    cropBox.disabled = state.type === 'full';
    const outside = state.type !== 'full' && state.box && state.useCrop ? state.points.filter((p) => !inside(p)).length : 0;
    count.textContent = t('points_count', { n: state.points.length }) + (outside ? ` · ${t('points_outside', { n: outside })}` : '');
    count.classList.toggle('warn', outside > 0);
    clearBtn.textContent = t('clear_points');
    clearBtn.disabled = state.points.length === 0;
    const b = state.box;
    geometry.textContent = state.type !== 'full' && b ? `x ${b.x} · y ${b.y} · ${b.width} × ${b.height} px` : '';
    const hintKey = state.tool === 'points' ? 'hint_points' : `hint_${state.type}`;
    hint.textContent = t(hintKey);
  }

  // Backspace takes back the last point while placing points.
  document.addEventListener('keydown', (ev) => {
    if (state.tool !== 'points' || !state.points.length || ev.key !== 'Backspace') return;
    if (ev.target instanceof HTMLElement && ev.target.closest('input, select, textarea')) return;
    ev.preventDefault();
    state.points.pop();
    changed();
  });

  function toImage(ev) {
    const rect = slot.canvas.getBoundingClientRect();
    const sx = slot.width / rect.width;
    const sy = slot.height / rect.height;
    return {
      x: Math.min(slot.width, Math.max(0, (ev.clientX - rect.left) * sx)),
      y: Math.min(slot.height, Math.max(0, (ev.clientY - rect.top) * sy)),
      cssScale: rect.width / slot.width,
    };
  }

  function inside(p) {
    const b = state.box;
    if (!b || state.type === 'full') return false;
    if (state.type === 'circle') {
      const r = Math.min(b.width, b.height) / 2;
      return Math.hypot(p.x - (b.x + b.width / 2), p.y - (b.y + b.height / 2)) <= r;
    }
    return p.x >= b.x && p.x <= b.x + b.width && p.y >= b.y && p.y <= b.y + b.height;
  }

  function onDown(ev) {
    if (!slot?.decoded || ev.button !== 0) return;
    const p = toImage(ev);
    if (state.tool === 'points') {
      const limit = HIT_RADIUS_CSS / p.cssScale;
      const hit = state.points.findIndex((q) => Math.hypot(q.x - p.x, q.y - p.y) <= limit);
      if (hit >= 0) state.points.splice(hit, 1);
      else state.points.push({ x: Math.round(p.x), y: Math.round(p.y) });
      changed();
      return;
    }
    if (state.type === 'full') return;
    slot.canvas.setPointerCapture(ev.pointerId);
    drag = inside(p) ? { move: true, from: p, box: { ...state.box } } : { move: false, from: p };
    ev.preventDefault();
  }

  function onMove(ev) {
    if (!slot?.decoded) return;
    const p = toImage(ev);
    if (!drag) {
      slot.canvas.style.cursor = state.tool === 'points' ? 'crosshair'
        : state.type === 'full' ? 'default' : inside(p) ? 'move' : 'crosshair';
      return;
    }
    if (drag.move) {
      const b = drag.box;
      const x = Math.min(slot.width - b.width, Math.max(0, b.x + p.x - drag.from.x));
      const y = Math.min(slot.height - b.height, Math.max(0, b.y + p.y - drag.from.y));
      state.box = { ...b, x: Math.round(x), y: Math.round(y) };
    } else {
      drag.box = shapeFrom(drag.from, p);
      drag.preview = true;
    }
    draw();
  }

  function onUp() {
    if (!drag) return;
    if (!drag.move && drag.box && drag.box.width >= MIN_SIZE && drag.box.height >= MIN_SIZE) state.box = drag.box;
    drag = null;
    changed();
  }

  function shapeFrom(a, b) {
    if (state.type === 'circle') {
      // Dragged from the centre; the circle is kept inside the image.
      const limit = Math.min(a.x, a.y, slot.width - a.x, slot.height - a.y);
      const r = Math.floor(Math.min(Math.hypot(b.x - a.x, b.y - a.y), limit));
      const cx = Math.round(a.x);
      const cy = Math.round(a.y);
      return { x: cx - r, y: cy - r, width: 2 * r, height: 2 * r };
    }
    const x0 = Math.round(Math.min(a.x, b.x));
    const y0 = Math.round(Math.min(a.y, b.y));
    const x1 = Math.round(Math.max(a.x, b.x));
    const y1 = Math.round(Math.max(a.y, b.y));
    return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
  }

  function draw() {
    if (!slot?.canvas || !slot.decoded) return;
    const c = slot.canvas;
    const ctx = c.getContext('2d');
    const s = c.width / slot.width;
    const dpr = window.devicePixelRatio || 1;
    ctx.clearRect(0, 0, c.width, c.height);
    const box = drag && !drag.move && drag.box ? drag.box : state.box;
    if (state.type !== 'full' && box) {
      const x = box.x * s; const y = box.y * s; const w = box.width * s; const hh = box.height * s;
      ctx.save();
      ctx.fillStyle = state.useCrop ? 'rgba(15, 23, 42, 0.55)' : 'rgba(15, 23, 42, 0.25)';
      ctx.beginPath();
      ctx.rect(0, 0, c.width, c.height);
      if (state.type === 'circle') ctx.arc(x + w / 2, y + hh / 2, Math.min(w, hh) / 2, 0, Math.PI * 2, true);
      else ctx.rect(x + w, y, -w, hh);
      ctx.fill('evenodd');
      ctx.lineWidth = 2 * dpr;
      ctx.strokeStyle = '#38bdf8';
      ctx.setLineDash(drag && !drag.move ? [6 * dpr, 4 * dpr] : []);
      ctx.beginPath();
      if (state.type === 'circle') ctx.arc(x + w / 2, y + hh / 2, Math.min(w, hh) / 2, 0, Math.PI * 2);
      else ctx.rect(x, y, w, hh);
      ctx.stroke();
      ctx.restore();
    }
    state.points.forEach((p, i) => {
      const x = p.x * s; const y = p.y * s;
      ctx.save();
      ctx.lineWidth = 2 * dpr;
      ctx.strokeStyle = '#fff';
      ctx.fillStyle = '#f97316';
      ctx.beginPath();
      ctx.arc(x, y, 6 * dpr, 0, Math.PI * 2);
      ctx.fill();
      ctx.stroke();
      ctx.font = `600 ${11 * dpr}px system-ui, sans-serif`;
      ctx.fillStyle = '#fff';
      ctx.strokeStyle = 'rgba(0,0,0,0.7)';
      ctx.lineWidth = 3 * dpr;
      ctx.strokeText(String(i + 1), x + 8 * dpr, y - 8 * dpr);
      ctx.fillText(String(i + 1), x + 8 * dpr, y - 8 * dpr);
      ctx.restore();
    });
  }

  return {
    state,
    bar,
    hint,
    /**
     * Attaches the tool to the slot whose image the region refers to. `reset` true clears the
     * region; 'fit' keeps it when it lies inside the slot's (new) picture. Returns 'kept' or
     * 'reset' when a drawn region or points were there before, else ''.
     */
    attach(next, reset) {
      if (slot?.canvas) {
        slot.canvas.onpointerdown = slot.canvas.onpointermove = slot.canvas.onpointerup = null;
      }
      slot = next;
      const drawn = Boolean((state.type !== 'full' && state.box) || state.points.length);
      let outcome = '';
      if (reset === 'fit' && drawn) {
        const w = next?.decoded ? next.width : 0;
        const hgt = next?.decoded ? next.height : 0;
        const boxFits = !state.box || (state.box.x + state.box.width <= w && state.box.y + state.box.height <= hgt);
        const pointsFit = state.points.every((p) => p.x < w && p.y < hgt);
        outcome = boxFits && pointsFit && w > 0 ? 'kept' : 'reset';
        reset = outcome === 'reset';
      } else if (reset === 'fit') {
        reset = true;
      } else if (reset && drawn) {
        outcome = 'reset';
      }
      if (reset) {
        state.box = null;
        state.points = [];
        state.type = 'full';
        state.tool = 'shape';
      }
      if (slot) {
        slot.onfit = draw;
        if (slot.canvas) {
          slot.canvas.onpointerdown = onDown;
          slot.canvas.onpointermove = onMove;
          slot.canvas.onpointerup = onUp;
          slot.canvas.onpointercancel = onUp;
        }
        slot.toolbar.replaceChildren(bar);
        // Nothing to draw on until the image is shown.
        slot.toolbar.hidden = !slot.decoded;
      }
      renderBar();
      draw();
      return outcome;
    },
    detachFrom(other) {
      if (other) other.toolbar.replaceChildren();
      if (other) other.toolbar.hidden = true;
    },
    refresh: () => { renderBar(); draw(); },
    /** The region record posted with the analysis, the previews and the thesis run. */
    buildRegionData() {
      if (state.type === 'full' || !state.box || !slot?.decoded) {
        return { type: 'full', use_crop: false };
      }
      const b = state.box;
      return { type: state.type, x: b.x, y: b.y, width: b.width, height: b.height, use_crop: state.useCrop };
    },
    points: () => state.points.map((p) => ({ ...p })),
    summary() {
      if (state.type === 'full') return t('region_summary_full');
      if (!state.box) return `${t(`region_${state.type}`)} · ${t('region_none_drawn')}`;
      const b = state.box;
      const size = state.type === 'circle' ? `⌀ ${b.width}` : `${b.width} × ${b.height}`;
      return `${t(`region_${state.type}`)} ${size}${state.useCrop ? '' : ` (${t('no_crop')})`}`;
    },
  };
}
