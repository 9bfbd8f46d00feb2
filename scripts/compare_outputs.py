#!/usr/bin/env python3
"""Runs two builds of `tintora analyze` on a table of pairs and settings and compares what they
write: the reply field by field, the text of every PDF and the coloured areas of its pages,
and the pixels of every result image.
Identifiers, dates and times are masked; everything else must match exactly.

    scripts/compare_outputs.py OLD_TINTORA NEW_TINTORA [--big] [--work DIR]

The pairs are made from static/READYTOTEST with ImageMagick (`convert`), which also reads the
pixels back. --big adds the 12-megapixel pair. Exit status 0 when every case matches.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_BOUNDS = {
    "pass": 2.0, "conditional": 5.0,
    **{k: {"pass": 85.0, "conditional": 70.0}
       for k in ("Structural SSIM", "Gradient Similarity", "Phase Correlation", "Structural Match")},
}
# The sampling points are otherwise drawn at random: fixed ones make the runs comparable.
POINTS = [{"x": 0.2, "y": 0.3}, {"x": 0.5, "y": 0.5}, {"x": 0.8, "y": 0.25},
          {"x": 0.35, "y": 0.75}, {"x": 0.65, "y": 0.6}]


def settings(**extra):
    s = {"thresholds": DEFAULT_BOUNDS, "sampling_mode": "manual", "region_count": 5}
    s.update(extra)
    return s


def points_for(w, h):
    return [{"x": int(p["x"] * w), "y": int(p["y"] * h)} for p in POINTS]


def make_pairs(work, big):
    sizes = [(640, 480), (1000, 750)] + ([(4000, 3000)] if big else [])
    pairs = []
    for w, h in sizes:
        ref, sam = work / f"ref_{w}x{h}.png", work / f"sam_{w}x{h}.png"
        if not ref.exists():
            subprocess.run(["convert", str(ROOT / "static/READYTOTEST/1.png"), "-resize",
                            f"{w}x{h}!", str(ref)], check=True)
            subprocess.run(["convert", str(ROOT / "static/READYTOTEST/2.png"), "-resize",
                            f"{w}x{h}!", str(sam)], check=True)
        pairs.append((f"{w}x{h}", ref, sam, w, h))
    # A repeating texture with a shifted, tinted copy (tiles of the weave).
    ref, sam = work / "tiles_ref.png", work / "tiles_sam.png"
    if not ref.exists():
        subprocess.run(["convert", str(ROOT / "static/READYTOTEST/1.png"), "-crop", "100x100+0+0",
                        "+repage", "-write", "mpr:t", "+delete", "-size", "900x700",
                        "tile:mpr:t", str(ref)], check=True)
        subprocess.run(["convert", str(ref), "-roll", "+7+3", "-modulate", "100,104,100",
                        str(sam)], check=True)
    pairs.append(("tiles", ref, sam, 900, 700))
    return pairs


# A camera calibration profile file: a slight affine correction.
PROFILE = {
    "format": "tintora-calibration-profile", "version": 2, "name": "compare-camera",
    "created": "2026-12-21 12:00:00",
    "model": {"type": "affine", "linearization": "srgb", "gamma": 2.2,
              "matrix": [[1.02, 0.01, 0.0], [0.0, 0.98, 0.02], [0.01, 0.0, 1.01]],
              "offset": [0.005, 0.0, -0.004]},
    "mean_de00": 1.25, "max_de00": 2.5, "cv_mean_de00": 1.4, "black_L": 8.0,
    "quality": "fair", "quality_reasons": [], "poor": False,
}


def extra_cases(work):
    """Cases whose documents print what the analysis works out beside the settings: work details
    with the picture names, a calibration profile, 16-bit pictures (their profile is named), and
    a stored standard, draft and approved. Each yields its extra command-line arguments."""
    ref, sam = work / "ref_640x480.png", work / "sam_640x480.png"
    pts = points_for(640, 480)
    work_details = {"customer": "Örnek Tekstil", "order": "SO-77", "article": "ART 5",
                    "lot": "L-12", "piece": "3"}
    for lang in ("en", "tr"):
        s = settings(sampling_points=pts, report_lang=lang, **work_details)
        yield f"work-details-{lang}", ref, sam, s, None, False, []
        yield f"work-details-{lang}-single", ref, sam, s, None, True, []
    profile = work / "camera.json"
    profile.write_text(json.dumps(PROFILE))
    for lang in ("en", "tr"):
        s = settings(sampling_points=pts, report_lang=lang)
        yield f"profile-{lang}", ref, sam, s, None, False, ["--profile", str(profile)]
        yield f"profile-{lang}-single", ref, sam, s, None, True, ["--profile", str(profile)]
    ref16, sam16 = work / "ref16.png", work / "sam16.png"
    if not ref16.exists():
        subprocess.run(["convert", str(ref), "-depth", "16", str(ref16)], check=True)
        subprocess.run(["convert", str(sam), "-depth", "16", str(sam16)], check=True)
    s = settings(sampling_points=pts, lab_precision="exact")
    yield "16bit", ref16, sam16, s, None, False, []
    yield "16bit-single", ref16, sam16, s, None, True, []
    yield "16bit-profile", ref16, sam16, s, None, False, ["--profile", str(profile)]
    for code in ("CMP-DRAFT", "CMP-OK"):
        for lang in ("en", "tr"):
            s = settings(sampling_points=pts, report_lang=lang, customer="Örnek")
            yield f"standard-{code}-{lang}", None, sam, s, None, False, ["--standard", code]


def store_standards(binary, work):
    """The standards the standard cases judge against, in the work folder's history."""
    for code in ("CMP-DRAFT", "CMP-OK"):
        listed = subprocess.run([binary, "standard", "show", code], capture_output=True)
        if listed.returncode == 0:
            continue
        subprocess.run([binary, "standard", "add", "--code", code, "--ref",
                        str(work / "ref_640x480.png"), "--name", f"Shade {code}"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run([binary, "standard", "approve", "CMP-OK", "--by", "Ayşe"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def cases(pairs):
    for name, ref, sam, w, h in pairs:
        pts = points_for(w, h)
        yield f"{name}-all", ref, sam, settings(sampling_points=pts, sections={"glcm": True}), None, False
        if name.startswith("4000"):
            yield f"{name}-grid", ref, sam, settings(
                sampling_mode="grid", region_count=16, lab_precision="exact"), None, False
        if name.startswith("640") or name == "tiles":
            yield f"{name}-tr", ref, sam, settings(report_lang="tr", sampling_points=pts), None, False
            inner = [{"x": w // 8 + w // 4 + dx, "y": h // 8 + h // 4 + dy}
                     for dx, dy in ((0, 0), (-w // 10, -h // 10), (w // 10, h // 12),
                                    (-w // 12, h // 10), (w // 11, -h // 11))]
            for shape in ("rect", "circle"):
                region = {"use_crop": True, "type": shape, "x": w // 8, "y": h // 8,
                          "width": w // 2, "height": h // 2}
                yield f"{name}-region-{shape}", ref, sam, settings(sampling_points=inner), region, False
            yield f"{name}-few-sections", ref, sam, settings(
                sampling_points=pts, sections={"fourier": False, "histograms": False,
                                               "structural": False, "recommendations_pattern": False,
                                               "conclusion": False, "summary": False}), None, False
            yield f"{name}-single", ref, sam, settings(sampling_points=pts), None, True
            # Exact CIELAB over grid cells: the whole picture, a circle, and the sample alone.
            grid = {"sampling_mode": "grid", "region_count": 16, "lab_precision": "exact"}
            yield f"{name}-grid", ref, sam, settings(**grid), None, False
            yield f"{name}-grid-circle", ref, sam, settings(**grid), {
                "use_crop": True, "type": "circle", "x": w // 8, "y": h // 8,
                "width": w // 2, "height": h // 2}, False
            yield f"{name}-grid-single", ref, sam, settings(**grid), None, True
        if name.startswith("640"):
            for method in ("csi", "csi2000", "cmc"):
                yield f"{name}-color-{method}", ref, sam, settings(
                    sampling_points=pts, color_scoring_method=method), None, False
            yield f"{name}-pattern-phase", ref, sam, settings(
                sampling_points=pts, pattern_scoring_method="phase"), None, False
            for mode in ("ai_smart_match", "bestch"):
                yield f"{name}-align-{mode}", ref, sam, settings(
                    sampling_points=pts, alignment_mode=mode), None, False
            yield f"{name}-strict-bounds", ref, sam, settings(
                sampling_points=pts, thresholds={"pass": 0.5, "conditional": 1.0},
                global_threshold=95, csi_good=99, csi_warn=98), None, False
            yield f"{name}-textile", ref, sam, settings(
                sampling_points=pts, color_scoring_method="cmc", cmc_l=1.5, cmc_c=1,
                de2000_weights=[2, 1, 1], shade_step=0.5,
                thresholds={**DEFAULT_BOUNDS, "cmc": {"pass": 0.8, "conditional": 1.6}},
                sections={"textile_tolerances": True, "uniformity": True},
                selvedge="horizontal", uniformity_rows=4, uniformity_tolerance=0.8), None, False
            yield f"{name}-uniformity-default", ref, sam, settings(
                sampling_points=pts, sections={"uniformity": True}), None, False
            yield f"{name}-print", ref, sam, settings(
                sampling_points=pts, color_mode="print", print_colors=3, print_merge_de=2.5,
                lab_precision="exact"), None, False
            yield f"{name}-tr-all", ref, sam, settings(
                sampling_points=pts, report_lang="tr", translate_all=True,
                test_illuminants=["D65", "A"], timezone_offset=5.5), None, False
            # Numeric text where it is read as a number; settings refused, each by its reader.
            yield f"{name}-numeric-text", ref, sam, settings(
                sampling_points=pts, csi_good="95", csi_warn="75", global_threshold="80",
                thresholds={**DEFAULT_BOUNDS, "Structural SSIM": {"pass": "90"}},
                color_scoring_method="csi", test_illuminants="D50"), None, False
            refused = {
                "pass-text": {"thresholds": {"pass": "2.5", "conditional": 5.0}},
                "pass-word": {"thresholds": {"pass": "abc", "conditional": 5.0}},
                "no-pass": {"thresholds": {"conditional": 5.0}},
                "bounds-not-record": {"thresholds": 5},
                "no-bounds": {"thresholds": None},
                "findings-text": {"color_threshold_pass": "1"},
                "timezone-text": {"timezone_offset": "5"},
                "timezone-bool": {"timezone_offset": True},
                "illuminant-number": {"test_illuminants": ["D65", 3]},
                "count-fraction": {"region_count": 2.5},
                "print-colours": {"color_mode": "print", "print_colors": 13},
                "de2000-entry": {"de2000_weights": [-1, "x", 1]},
                "de2000-shape": {"de2000_weights": [1, 1]},
                "cmc-not-record": {"thresholds": {**DEFAULT_BOUNDS, "cmc": 3}},
                "lab-bound-text": {"lab_thresholds": {"dl": "1"}},
                "csi-word": {"csi_good": "good"},
                "global-word": {"global_pattern_threshold": "high"},
                "offset-text": {"crop_offset_x": "3"},
            }
            for case, extra in refused.items():
                s = settings(sampling_points=pts, **extra)
                s = {k: v for k, v in s.items() if v is not None}
                yield f"{name}-refused-{case}", ref, sam, s, None, False
            for case, count in (("fraction", 2.5), ("text", "3"), ("word", "many")):
                yield f"{name}-single-count-{case}", ref, sam, settings(
                    sampling_points=pts, region_count=count), None, True


def run(binary, ref, sam, s, region, single, out, extra=()):
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    (out.parent / "s.json").write_text(json.dumps(s))
    cmd = [binary, "analyze"] + (["--ref", str(ref)] if ref else []) + [
        "--sample", str(sam), "--settings", str(out.parent / "s.json"), "--seed", "20261221",
        "--out", str(out), *extra]
    if region:
        (out.parent / "r.json").write_text(json.dumps(region))
        cmd += ["--region", str(out.parent / "r.json")]
    if single:
        cmd.append("--single")
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        # A refused analysis: its exit status and error lines stand for the reply.
        errors = [l for l in done.stderr.splitlines() if l.startswith("tintora:")]
        (out / "reply.json").write_text(json.dumps({"exit": done.returncode, "errors": errors}))
    return out


MASKS = [
    (re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<SID>"),
    # A report ID repeated within one second gets "_2", "_3", … after it.
    (re.compile(r"TNTR_\d{6}_\d{6}(_\d+)?"), "<RID>"),
    (re.compile(r"\d{4}-\d{2}-\d{2}"), "<DATE>"),
    (re.compile(r"\d{2}[./]\d{2}[./]\d{4}"), "<DATE>"),
    (re.compile(r"\d{2}:\d{2}(:\d{2})?"), "<TIME>"),
]


SIZE = re.compile(r"(\d+\.\d+) (KB|MB)")


def mask(text):
    for rx, rep in MASKS:
        text = rx.sub(rep, text)
    return text


def masked_name(path):
    return mask(path.name)


def pixels(path):
    raw = subprocess.run(["convert", str(path), "-depth", "8", "rgba:-"], check=True,
                         capture_output=True).stdout
    size = subprocess.run(["identify", "-format", "%wx%h", str(path)], check=True,
                          capture_output=True, text=True).stdout
    return size + ":" + hashlib.sha256(raw).hexdigest()


def pdf_text(path):
    # Plain reading order, spaces collapsed: the layout mode shifts columns with the width of
    # the masked identifiers.
    text = subprocess.run(["pdftotext", str(path), "-"], check=True, capture_output=True,
                          text=True).stdout
    return re.sub(r"[ \t]+", " ", mask(text))


def page_colours(path):
    """Pixels of each saturated colour on the rendered pages, by coarse colour: the verdict
    colours of bars, badges and cells (text differs with the masked identifiers, so greys and
    exact pixels are not compared)."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["pdftoppm", "-png", "-r", "20", str(path), f"{tmp}/p"], check=True)
        counts = {}
        for page in sorted(Path(tmp).iterdir()):
            raw = subprocess.run(["convert", str(page), "-depth", "8", "rgb:-"], check=True,
                                 capture_output=True).stdout
            for i in range(0, len(raw), 3):
                r, g, b = raw[i], raw[i + 1], raw[i + 2]
                if max(r, g, b) - min(r, g, b) > 60:
                    key = (page.name, r >> 5, g >> 5, b >> 5)
                    counts[key] = counts.get(key, 0) + 1
        return counts


def colours_agree(a, b):
    # A coloured area that changes colour moves hundreds of pixels between keys; anti-aliased
    # edges of text in colour move a few.
    keys = set(a) | set(b)
    return all(abs(a.get(k, 0) - b.get(k, 0)) <= 12 for k in keys)


def diff_json(a, b, where=""):
    if type(a) is not type(b):
        return [f"{where}: {a!r} != {b!r}"]
    if isinstance(a, dict):
        out = []
        if list(a) != list(b):
            gone = [k for k in a if k not in b]
            added = [k for k in b if k not in a]
            out.append(f"{where}: keys differ (only in old: {gone}, only in new: {added}"
                       + (", order differs)" if not gone and not added else ")"))
        for k in a:
            if k in b:
                out += diff_json(a[k], b[k], f"{where}.{k}")
        return out
    if isinstance(a, list):
        if len(a) != len(b):
            return [f"{where}: length {len(a)} != {len(b)}"]
        return [d for i, (x, y) in enumerate(zip(a, b)) for d in diff_json(x, y, f"{where}[{i}]")]
    if isinstance(a, str):
        a, b = mask(a), mask(b)
        # A PDF's size moves by a few bytes with its time stamp and identifiers, which can tip
        # the rounded figure by one step.
        ma, mb = SIZE.fullmatch(a), SIZE.fullmatch(b)
        if ma and mb and ma.group(2) == mb.group(2):
            return [] if abs(float(ma.group(1)) - float(mb.group(1))) <= 0.011 else [
                f"{where}: {a!r} != {b!r}"]
    return [] if a == b else [f"{where}: {a!r} != {b!r}"]


def compare(old, new):
    problems = []
    ra = json.loads((old / "reply.json").read_text())
    rb = json.loads((new / "reply.json").read_text())
    problems += diff_json(ra, rb, "reply")
    files_a = {masked_name(p): p for p in old.iterdir() if p.name != "reply.json"}
    files_b = {masked_name(p): p for p in new.iterdir() if p.name != "reply.json"}
    if sorted(files_a) != sorted(files_b):
        problems.append(f"files {sorted(files_a)} != {sorted(files_b)}")
    for name in sorted(set(files_a) & set(files_b)):
        a, b = files_a[name], files_b[name]
        if name.endswith(".pdf"):
            if pdf_text(a) != pdf_text(b):
                problems.append(f"{name}: PDF text differs")
            elif not colours_agree(page_colours(a), page_colours(b)):
                problems.append(f"{name}: PDF colours differ")
        elif name.endswith(".png"):
            if pixels(a) != pixels(b):
                problems.append(f"{name}: pixels differ")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--work", default="/tmp/tintora-compare")
    ap.add_argument("--only", default="", help="run only cases whose name holds this text")
    args = ap.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    # The runs' history records stay in the work folder, not in the user's history.
    os.environ["XDG_DATA_HOME"] = str(work / "data-home")
    failed = 0
    pairs = make_pairs(work, args.big)
    store_standards(args.old, work)
    table = [(*c, []) for c in cases(pairs)] + list(extra_cases(work))
    for name, ref, sam, s, region, single, extra in table:
        if args.only not in name:
            continue
        old = run(args.old, ref, sam, s, region, single, work / name / "old", extra)
        new = run(args.new, ref, sam, s, region, single, work / name / "new", extra)
        problems = compare(old, new)
        print(f"{name:28s} {'same' if not problems else 'DIFFERENT'}")
        for p in problems[:20]:
            print("   ", p)
        failed += bool(problems)
        if not problems:
            shutil.rmtree(work / name)  # a shared disk: only differing cases are kept to look at
    if "batch" in args.only or not args.only:
        failed += not compare_batches(args.old, args.new, work)
    return 1 if failed else 0


def run_batch(binary, work, out):
    """A batch of three pieces against one reference, with the shade uniformity on."""
    if out.exists():
        shutil.rmtree(out)
    ref = work / "ref_640x480.png"
    samples = [work / "sam_640x480.png", work / "tiles_sam.png", ref]
    (work / "batch_s.json").write_text(json.dumps(settings(
        sampling_points=points_for(640, 480), sections={"uniformity": True}, customer="Örnek")))
    subprocess.run([binary, "batch", "--ref", str(ref), "--samples", *map(str, samples),
                    "--settings", str(work / "batch_s.json"), "--seed", "5", "--out", str(out)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return out


def compare_batches(old_bin, new_bin, work):
    old = run_batch(old_bin, work, work / "batch" / "old")
    new = run_batch(new_bin, work, work / "batch" / "new")
    problems = []
    for name in ("batch.csv", "batch.json"):
        if mask((old / name).read_text()) != mask((new / name).read_text()):
            problems.append(f"{name} differs")
    for pdf in sorted(old.glob("*.pdf")):
        if pdf_text(pdf) != pdf_text(new / pdf.name):
            problems.append(f"{pdf.name}: PDF text differs")
    print(f"{'batch':28s} {'same' if not problems else 'DIFFERENT'}")
    for p in problems:
        print("   ", p)
    if not problems:
        shutil.rmtree(work / "batch")
    return not problems


if __name__ == "__main__":
    sys.exit(main())
