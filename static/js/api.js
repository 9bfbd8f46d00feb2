// Talking to the service: form posts with readable errors, downloads, and the desktop bridge.

import { t } from './i18n.js';

/** An error whose message is ready to show to the operator. */
export class ServiceError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.status = status;
  }
}

/** Reads a reply; any failure becomes a ServiceError carrying the service's own `error` text. */
export async function readReply(response) {
  let body = null;
  const text = await response.text();
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = null;
  }
  if (!response.ok) {
    if (body && typeof body.error === 'string' && body.error) throw new ServiceError(body.error, response.status);
    if (response.status === 413) throw new ServiceError(t('error_too_large'), 413);
    throw new ServiceError(t('error_status', { s: response.status }), response.status);
  }
  if (body && typeof body === 'object' && typeof body.error === 'string' && !('success' in body && body.success)) {
    throw new ServiceError(body.error, response.status);
  }
  if (body === null) throw new ServiceError(t('error_status', { s: response.status }), response.status);
  return body;
}

export async function getJson(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { headers: { Accept: 'application/json' }, ...options });
  } catch (err) {
    if (err?.name === 'AbortError') throw err;
    throw new ServiceError(t('error_network'));
  }
  return readReply(response);
}

export async function postForm(path, fields, options = {}) {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) {
    if (value === undefined || value === null) continue;
    if (value instanceof File) form.append(name, value, value.name);
    else if (typeof value === 'object' && !(value instanceof Blob)) form.append(name, JSON.stringify(value));
    else form.append(name, value);
  }
  return getJson(path, { method: 'POST', body: form, ...options });
}

/** The desktop window's script bridge, or null in a plain browser. */
export function bridge() {
  const b = window.tintora;
  return b && typeof b.save_report === 'function' ? b : null;
}

export function isDesktop() {
  return document.body.dataset.shell === 'desktop';
}

/** Adds or replaces the "fn" query parameter (the name the file is offered under). */
export function withName(url, name) {
  if (!name) return url;
  const u = new URL(url, window.location.origin);
  u.searchParams.set('fn', name);
  return u.pathname + u.search;
}

/**
 * Offers a PDF for saving: through the native Save dialog in the desktop window, otherwise as
 * a browser download. Resolves to a record { ok, path?, reason? }.
 */
export async function downloadFile(url, name) {
  const path = withName(url, name);
  const b = bridge();
  if (b && isDesktop()) {
    try {
      const reply = await b.save_report(path, name);
      return reply && typeof reply === 'object' ? reply : { ok: false, reason: String(reply) };
    } catch (err) {
      return { ok: false, reason: String(err?.message || err) };
    }
  }
  const a = document.createElement('a');
  a.href = path;
  a.download = name || '';
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  return { ok: true };
}
