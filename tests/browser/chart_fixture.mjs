// A photographed 24-patch colour chart made by code: the chart's reference values (CIELAB, D50)
// in sRGB, under a warm light, on a black frame in a plain grey scene.

import { encodePng } from './fixtures.mjs';

const LAB_D50 = [
  [37.54, 14.37, 14.92], [64.66, 19.27, 17.5], [49.32, -3.82, -22.54], [43.46, -12.74, 22.72],
  [54.94, 9.61, -24.79], [70.48, -32.26, -0.37], [62.73, 35.83, 56.5], [39.43, 10.75, -45.17],
  [50.57, 48.64, 16.67], [30.1, 22.54, -20.87], [71.77, -24.13, 58.19], [71.51, 18.24, 67.37],
  [28.37, 15.42, -49.8], [54.38, -39.72, 32.27], [42.43, 51.05, 28.62], [81.8, 2.67, 80.41],
  [50.63, 51.28, -14.12], [49.57, -29.71, -28.32], [95.19, -1.03, 2.93], [81.29, -0.57, 0.44],
  [66.89, -0.75, -0.06], [50.76, -0.13, 0.14], [35.63, -0.46, -0.48], [20.64, 0.07, -0.46],
];

/** Linear sRGB (0..1) of a D50 CIELAB colour, adapted to D65 (Bradford). */
function linearRgb([L, a, b]) {
  const fy = (L + 16) / 116;
  const inv = (t) => (t > 6 / 29 ? t ** 3 : 3 * (6 / 29) ** 2 * (t - 4 / 29));
  const X = 0.96422 * inv(fy + a / 500);
  const Y = inv(fy);
  const Z = 0.82521 * inv(fy - b / 200);
  const x = 0.9555766 * X - 0.0230393 * Y + 0.0631636 * Z;
  const y = -0.0282895 * X + 1.0099416 * Y + 0.0210077 * Z;
  const z = 0.0122982 * X - 0.020483 * Y + 1.3299098 * Z;
  return [3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.969266 * x + 1.8760108 * y + 0.041556 * z,
    0.0556434 * x - 0.2040259 * y + 1.0572252 * z];
}

const encode = (v) => {
  const c = Math.max(0, Math.min(1, v));
  return Math.round(255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055));
};

/** PNG bytes of the chart scene; `gain` is the light's cast on linear R, G, B. */
export function chartPng(gain = [1.12, 1.0, 0.8]) {
  const P = 60;
  const G = 12;
  const W = 6 * P + 7 * G;
  const H = 4 * P + 5 * G;
  const X0 = 150;
  const Y0 = 110;
  const patches = LAB_D50.map((lab) => linearRgb(lab).map((v, i) => encode(v * gain[i])));
  return encodePng(W + 2 * X0, H + 2 * Y0, (x, y) => {
    const u = x - X0;
    const v = y - Y0;
    if (u < 0 || v < 0 || u >= W || v >= H) return [176, 172, 168];
    const col = Math.floor((u - G) / (P + G));
    const row = Math.floor((v - G) / (P + G));
    const inPatch = u - G - col * (P + G) < P && v - G - row * (P + G) < P && col >= 0 && row >= 0 && col < 6 && row < 4;
    return inPatch && u >= G && v >= G ? patches[row * 6 + col] : [24, 24, 24];
  });
}
