#!/usr/bin/env python3
"""Measures the whole-process figures of the README's speed table with one build of `tintora`:
`analyze` at 640 x 480, 12 MP and 27 MP, and `batch` of VGA and 12 MP pieces, each with every
report section on (the front end's bounds, every section of the settings schema true) and with
the defaults (no settings file). Prints a Markdown table of medians.

    bench/idle_table.py TINTORA [--runs 5] [--work DIR] [--skip-27]

Run it on an otherwise idle machine; the load average at the start and the end is printed.
The pairs are static/READYTOTEST/1.png and 2.png resized with ImageMagick (`convert`).
"""
import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BOUNDS = {
    "pass": 2.0, "conditional": 5.0,
    **{k: {"pass": 85.0, "conditional": 70.0}
       for k in ("Structural SSIM", "Gradient Similarity", "Phase Correlation", "Structural Match")},
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def section_keys(tintora, work):
    """Every section the running service's schema lists."""
    port = free_port()
    env = dict(os.environ, XDG_DATA_HOME=str(work / "serve-data"))
    proc = subprocess.Popen([tintora, "serve", "--port", str(port)], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/settings/schema") as r:
                    return [s["key"] for s in json.load(r)["sections"]]
            except OSError:
                time.sleep(0.1)
        sys.exit("the service did not answer")
    finally:
        proc.terminate()
        proc.wait()


def pair(work, w, h):
    ref, sam = work / f"ref_{w}x{h}.png", work / f"sam_{w}x{h}.png"
    for src, dst in (("1.png", ref), ("2.png", sam)):
        if not dst.exists():
            subprocess.run(["convert", str(ROOT / "static/READYTOTEST" / src), "-resize",
                            f"{w}x{h}!", str(dst)], check=True)
    return ref, sam


def timed(cmd, cwd):
    """Wall, user, sys seconds and peak RSS in MB of one run, from /usr/bin/time -v."""
    report = cwd / "time.txt"
    t0 = time.monotonic()
    subprocess.run(["/usr/bin/time", "-v", "-o", str(report)] + cmd, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    text = report.read_text()
    field = lambda name: float(re.search(rf"{name}: ([\d.]+)", text).group(1))
    return wall, field("User time \\(seconds\\)"), field("System time \\(seconds\\)"), \
        field("Maximum resident set size \\(kbytes\\)") / 1024


def median_of(runs, make_cmd, work):
    rows = []
    for i in range(runs):
        out = work / "out"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        rows.append(timed(make_cmd(out), work))
    return [statistics.median(col) for col in zip(*rows)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tintora")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work")
    ap.add_argument("--skip-27", action="store_true")
    args = ap.parse_args()
    tintora = str(Path(args.tintora).resolve())
    work = Path(args.work or tempfile.mkdtemp(prefix="tintora-idle-"))
    work.mkdir(parents=True, exist_ok=True)
    os.environ["XDG_DATA_HOME"] = str(work / "data")

    every = work / "every.json"
    every.write_text(json.dumps({"thresholds": BOUNDS,
                                 "sections": {k: True for k in section_keys(tintora, work)}}))
    settings = {"every section": ["--settings", str(every)], "defaults": []}

    print(f"load average at start: {os.getloadavg()[0]:.2f}", file=sys.stderr)
    lines = ["| case | settings | wall | user CPU | sys CPU | peak RSS |", "|---|---|---|---|---|---|"]
    sizes = [(640, 480), (4000, 3000)] + ([] if args.skip_27 else [(6000, 4500)])
    for w, h in sizes:
        ref, sam = pair(work, w, h)
        for name, extra in settings.items():
            cmd = lambda out: [tintora, "analyze", "--ref", str(ref), "--sample", str(sam),
                               "--seed", "7", "--out", str(out)] + extra
            wall, user, sys_, rss = median_of(args.runs, cmd, work)
            lines.append(f"| `analyze` {w} × {h} | {name} | {wall:.2f} s | {user:.1f} s | "
                         f"{sys_:.1f} s | {rss:.0f} MB |")
            print(lines[-1], file=sys.stderr)

    for (w, h), count in (((640, 480), 20), ((4000, 3000), 6)):
        ref, sam = pair(work, w, h)
        pieces = work / f"pieces_{w}x{h}"
        pieces.mkdir(exist_ok=True)
        for i in range(count):
            piece = pieces / f"piece_{i:02d}.png"
            if not piece.exists():
                os.link(sam, piece)
        cmd = lambda out: [tintora, "batch", "--ref", str(ref), "--samples-dir", str(pieces),
                           "--seed", "7", "--out", str(out), "--settings", str(every)]
        wall, user, sys_, rss = median_of(max(1, args.runs // 2), cmd, work)
        lines.append(f"| `batch` {count} pieces of {w} × {h} ({count / wall:.2f} pieces/s) | "
                     f"every section | {wall:.2f} s | {user:.1f} s | {sys_:.1f} s | {rss:.0f} MB |")
        print(lines[-1], file=sys.stderr)

    print(f"load average at end: {os.getloadavg()[0]:.2f}", file=sys.stderr)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
