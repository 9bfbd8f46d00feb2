// Image slots (reference, sample): file picker, drag and drop, preview with its pixel size.

import { h, clear } from './dom.js';
import { t, addTexts } from './i18n.js';

addTexts({
  not_an_image: ['This file is not an image', 'Bu dosya bir görüntü değil'],
});

/** Whether the file starts like a picture format the service may read (the browser shows fewer). */
async function looksLikeImage(file) {
  const b = new Uint8Array(await file.slice(0, 16).arrayBuffer());
  const ascii = String.fromCharCode(...b);
  const starts = (...bytes) => bytes.every((x, i) => b[i] === x);
  return starts(0x89, 0x50, 0x4e, 0x47) // PNG
    || starts(0xff, 0xd8, 0xff) // JPEG
    || ascii.startsWith('GIF8') || ascii.startsWith('BM')
    || starts(0x49, 0x49, 0x2a, 0x00) || starts(0x4d, 0x4d, 0x00, 0x2a) // TIFF
    || (ascii.startsWith('RIFF') && ascii.slice(8, 12) === 'WEBP')
    || /^P[1-7PFf]\s/.test(ascii) // PNM, PAM, PFM
    || starts(0x00, 0x00, 0x00, 0x0c, 0x6a, 0x50) || starts(0xff, 0x4f, 0xff, 0x51) // JPEG 2000
    || starts(0x76, 0x2f, 0x31, 0x01) // OpenEXR
    || ascii.startsWith('#?RADIANCE') || ascii.startsWith('#?RGBE')
    || starts(0x59, 0xa6, 0x6a, 0x95); // Sun raster
}

/**
 * One image slot. onChange(slot) runs when a file is loaded or removed. The preview stage is
 * exposed so the region tool can draw over it.
 */
export function createSlot(root, kind, onChange) {
  const slot = {
    kind, file: null, url: null, width: 0, height: 0, decoded: false,
    stage: null, img: null, canvas: null, refused: null,
  };

  const input = h('input', { type: 'file', accept: 'image/*,.tif,.tiff,.bmp', class: 'file-input', id: `file-${kind}` });
  input.addEventListener('change', () => {
    if (input.files && input.files[0]) load(input.files[0]);
    input.value = '';
  });

  const title = h('h2', { class: 'slot-title' });
  const meta = h('span', { class: 'slot-meta' });
  const actions = h('div', { class: 'slot-actions' });
  const body = h('div', { class: 'slot-body' });
  const toolbar = h('div', { class: 'slot-toolbar' });
  root.classList.add('slot');
  root.dataset.kind = kind;
  clear(root).append(h('header', { class: 'slot-head' }, title, meta, actions), toolbar, body, input);

  ['dragenter', 'dragover'].forEach((type) => root.addEventListener(type, (ev) => {
    if (root.classList.contains('disabled')) return;
    ev.preventDefault();
    root.classList.add('dragging');
  }));
  ['dragleave', 'drop'].forEach((type) => root.addEventListener(type, (ev) => {
    ev.preventDefault();
    if (type === 'dragleave' && root.contains(ev.relatedTarget)) return;
    root.classList.remove('dragging');
  }));
  root.addEventListener('drop', (ev) => {
    if (root.classList.contains('disabled')) return;
    const file = ev.dataTransfer?.files?.[0];
    if (file) load(file);
  });

  // A file becomes the slot's only once it is known to be a picture; anything else is refused
  // here and the slot keeps what it had.
  function load(file) {
    const url = URL.createObjectURL(file);
    const probe = new Image();
    probe.onload = () => accept(file, url, probe.naturalWidth, probe.naturalHeight);
    probe.onerror = async () => {
      // Not every format OpenCV reads can be shown here: those go on to the service.
      let image = false;
      try { image = await looksLikeImage(file); } catch { image = false; }
      if (image) {
        accept(file, url, 0, 0);
      } else {
        URL.revokeObjectURL(url);
        slot.refused = file.name;
        render();
      }
    };
    probe.src = url;
  }

  function accept(file, url, width, height) {
    if (slot.url) URL.revokeObjectURL(slot.url);
    Object.assign(slot, { file, url, width, height, decoded: width > 0, refused: null });
    render();
    onChange(slot);
  }

  function removeFile() {
    if (slot.url) URL.revokeObjectURL(slot.url);
    Object.assign(slot, { file: null, url: null, width: 0, height: 0, decoded: false, refused: null });
    render();
    onChange(slot);
  }

  function render() {
    title.textContent = t(kind === 'ref' ? 'reference' : 'sample');
    clear(actions);
    clear(body);
    slot.stage = slot.img = slot.canvas = null;
    if (slot.refused) {
      body.appendChild(h('div', { class: 'alert fail slot-refused', role: 'alert' },
        h('div', { class: 'alert-body' }, h('strong', {}, t('not_an_image')), h('p', { class: 'muted small', translate: 'no' }, slot.refused))));
    }
    if (!slot.file) {
      meta.textContent = '';
      const drop = h('div', { class: 'drop', role: 'button', tabindex: '0', 'aria-label': `${t(kind === 'ref' ? 'reference' : 'sample')}: ${t('browse')}` },
        h('div', { class: 'drop-icon', 'aria-hidden': 'true' }, '⬆'),
        h('p', {}, t('drop_hint'), ' ', h('span', { class: 'link' }, t('browse')), '.'),
        h('p', { class: 'muted small' }, 'PNG · JPEG · BMP · TIFF'));
      drop.addEventListener('click', () => input.click());
      drop.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); input.click(); }
      });
      body.appendChild(drop);
      return;
    }
    meta.textContent = slot.decoded ? `${slot.width} × ${slot.height} ${t('px')}` : '';
    meta.title = slot.file.name;
    actions.append(
      h('span', { class: 'file-name', title: slot.file.name }, slot.file.name),
      h('button', { type: 'button', class: 'btn small', onclick: () => input.click() }, t('replace')),
      h('button', { type: 'button', class: 'btn small ghost', onclick: removeFile }, t('remove')));
    if (!slot.decoded) {
      body.appendChild(h('div', { class: 'drop nopreview' }, h('p', {}, t('no_preview'))));
      return;
    }
    slot.img = h('img', { src: slot.url, alt: slot.file.name, draggable: 'false' });
    slot.canvas = h('canvas', { class: 'overlay' });
    slot.stage = h('div', { class: 'stage' }, slot.img, slot.canvas);
    body.appendChild(h('div', { class: 'stage-wrap' }, slot.stage));
    requestAnimationFrame(() => fitStage(slot));
  }

  slot.root = root;
  slot.toolbar = toolbar;
  slot.render = render;
  slot.load = load;
  slot.fit = () => fitStage(slot);
  render();
  return slot;
}

/** Sizes the stage to the image's aspect ratio inside the space the card gives it. */
export function fitStage(slot) {
  if (!slot.stage || !slot.width) return;
  const wrap = slot.stage.parentElement;
  const availW = wrap.clientWidth;
  const availH = wrap.clientHeight;
  if (!availW || !availH) return;
  const scale = Math.min(availW / slot.width, availH / slot.height);
  const w = Math.max(1, Math.floor(slot.width * scale));
  const hgt = Math.max(1, Math.floor(slot.height * scale));
  slot.stage.style.width = `${w}px`;
  slot.stage.style.height = `${hgt}px`;
  const dpr = window.devicePixelRatio || 1;
  slot.canvas.width = Math.round(w * dpr);
  slot.canvas.height = Math.round(hgt * dpr);
  slot.onfit?.();
}
