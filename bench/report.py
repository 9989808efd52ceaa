#!/usr/bin/env python3
"""Turns the measurements of compare.sh into a printed table, RESULTS.md and a PNG chart.

Usage: report.py RESULTS_TSV MEMORY_TSV META_FILE MARKDOWN_OUT PNG_OUT [LIBRARY_JSON]

RESULTS_TSV rows: task, data, tool, kind (ours, peer, base or limit), input bytes, runs, median
seconds, peak RSS in KB, status (ok or fails), note, the seconds of each run in round order.
MEMORY_TSV rows: program, RSS for the small
input, RSS for the large one, large input bytes. META_FILE: "key<TAB>value" lines (command, date,
machine). LIBRARY_JSON: parse_bench's Google Benchmark output with median aggregates, for the
table of the library alone. The ratio is the fastest peer's time over ours for the same bytes,
so above 1 means ours is faster: where both ran the same file round for round, the median of the rounds' own
ratios (a round runs ours and the peer within a second of each other, so a change in the
machine's speed between rounds cancels out), else the ratio of the medians.
"""

import csv
import json
import sys
from collections import OrderedDict

from big_file_report import BEGIN, END

MB = 1 << 20
MEMORY_LIMIT_KB = 4096


def load(path):
    with open(path, newline="") as f:
        return [row for row in csv.reader(f, delimiter="\t") if row]


def rate(row):
    """MB/s of a row that ran, else None."""
    if row["status"] != "ok" or row["median"] <= 0:
        return None
    return row["bytes"] / MB / row["median"]


def fmt_rate(row):
    r = rate(row)
    if r is None:
        return row["status"]
    text = f"{r:,.0f}" if r >= 100 else f"{r:.1f}"
    marks = []
    if row["bytes"] < row["full_bytes"]:
        marks.append(f"{row['bytes'] / MB:.0f} MB")
    if row["runs"] != row["full_runs"]:
        marks.append(f"{row['runs']} runs")
    return text + (f" ({', '.join(marks)})" if marks else "")


def median_of(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def paired_ratios(ours, peer):
    """The peer's time over ours in each round, when both ran the same file every round."""
    if ours["bytes"] != peer["bytes"] or len(ours["times"]) != len(peer["times"]):
        return []
    return [p / o for o, p in zip(ours["times"], peer["times"]) if o > 0]


# parse_bench's benchmarks, as the library table's columns.
LIBRARY_COLUMNS = [
    ("BM_parse_count", "csv_parse, counting callbacks"),
    ("BM_parse_strict", "csv_parse, strict, no callbacks"),
    ("BM_bytewise_count", "byte-at-a-time reference, counting"),
    ("BM_parse_count_64k", "csv_parse, counting, 64 KiB pieces"),
    ("BM_parse_none_64k", "csv_parse, no callbacks, 64 KiB pieces"),
    ("BM_count_64k", "csv_count, 64 KiB pieces"),
]


def limit_table(groups):
    """Ours against the bare structural scan ("limit" rows) run in the same rounds."""
    lines = ["| task | data | ours MB/s | scan limit MB/s | ours / limit | rounds' range |",
             "|---|---|---:|---:|---:|---:|"]
    for (task, data), members in groups.items():
        ours = next((m for m in members if m["kind"] == "ours"), None)
        limit = next((m for m in members if m["kind"] == "limit"), None)
        if ours is None or limit is None or rate(ours) is None or rate(limit) is None:
            continue
        # The limit's time over ours: the share of the limit's rate that ours reaches.
        pairs = paired_ratios(ours, limit)
        share = median_of(pairs) if pairs else rate(ours) / rate(limit)
        spread = f"{min(pairs):.2f} - {max(pairs):.2f}" if pairs else "-"
        lines.append(f"| {task} | {data} | {fmt_rate(ours)} | {fmt_rate(limit)} | "
                     f"{share:.2f} | {spread} |")
    return "\n".join(lines) if len(lines) > 2 else ""


def library_table(path):
    """MB/s per shape and benchmark from parse_bench's JSON: the medians of its repetitions."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    rates = OrderedDict()
    for b in runs:
        if b.get("aggregate_name") != "median":
            continue
        family = b["run_name"].split("/")[0]
        rates.setdefault(b.get("label", "?"), {})[family] = b["bytes_per_second"] / MB
    lines = ["| shape | " + " | ".join(title for _, title in LIBRARY_COLUMNS) + " |",
             "|---|" + "---:|" * len(LIBRARY_COLUMNS)]
    for shape, by_family in rates.items():
        cells = [f"{by_family[f]:,.0f}" if f in by_family else "-" for f, _ in LIBRARY_COLUMNS]
        lines.append(f"| {shape} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def fmt_rss(kb):
    return f"{kb / 1024:.1f}" if kb > 0 else "-"


def main():
    results_tsv, memory_tsv, meta_file, md_out, png_out = sys.argv[1:6]
    library_json = sys.argv[6] if len(sys.argv) > 6 else "-"
    rows = []
    for r in load(results_tsv):
        task, data, tool, kind, nbytes, runs, median, rss, status = r[:9]
        rows.append(dict(task=task, data=data, tool=tool, kind=kind, bytes=int(nbytes),
                         runs=int(runs), median=float(median), rss=int(rss), status=status,
                         note=r[9] if len(r) > 9 else "",
                         times=[float(t) for t in r[10].split()] if len(r) > 10 else []))
    meta = OrderedDict((k, v) for k, v in (line[:2] for line in load(meta_file)))
    memory = load(memory_tsv) if memory_tsv != "-" else []

    # The full size and run count of a group are those of our own program's row.
    groups = OrderedDict()
    for row in rows:
        groups.setdefault((row["task"], row["data"]), []).append(row)
    for members in groups.values():
        ours = [m for m in members if m["kind"] == "ours"]
        full_bytes = max(m["bytes"] for m in members)
        full_runs = ours[0]["runs"] if ours else max(m["runs"] for m in members)
        for m in members:
            m["full_bytes"], m["full_runs"] = full_bytes, full_runs

    summary = []
    for (task, data), members in groups.items():
        ours = next((m for m in members if m["kind"] == "ours"), None)
        peers = [m for m in members if m["kind"] == "peer" and rate(m) is not None]
        best = max(peers, key=rate, default=None)
        ratio = None
        spread = None
        if ours is not None and best is not None and rate(ours) is not None:
            pairs = paired_ratios(ours, best)
            if pairs:
                ratio = median_of(pairs)
                spread = (min(pairs), max(pairs))
            else:
                ratio = rate(ours) / rate(best)
        summary.append(dict(task=task, data=data, ours=ours, best=best, ratio=ratio,
                            spread=spread,
                            failed=[m["tool"] for m in members
                                    if m["kind"] == "peer" and m["status"] != "ok"]))

    # cat's rate on the same data: the share of it that ours reaches is a target of its own.
    cat = {r["data"]: rate(r) for r in rows if r["tool"] == "cat" and rate(r) is not None}
    lines = []
    lines.append("| task | data | ours MB/s | fastest peer | peer MB/s | peer / ours "
                 "| rounds' range | ours / cat | ours peak RSS MB |")
    lines.append("|---|---|---:|---|---:|---:|---:|---:|---:|")
    for s in summary:
        o, b = s["ours"], s["best"]
        failed = f" ({', '.join(s['failed'])}: fails)" if s["failed"] else ""
        of_cat = "-"
        if o is not None and rate(o) is not None and s["data"] in cat:
            of_cat = f"{rate(o) / cat[s['data']]:.2f}"
        spread = f"{s['spread'][0]:.2f} - {s['spread'][1]:.2f}" if s["spread"] else "-"
        lines.append("| {} | {} | {} | {}{} | {} | {} | {} | {} | {} |".format(
            s["task"], s["data"], fmt_rate(o) if o else "-", b["tool"] if b else "-", failed,
            fmt_rate(b) if b else "-", f"{s['ratio']:.2f}" if s["ratio"] is not None else "-",
            spread, of_cat, fmt_rss(o["rss"]) if o else "-"))
    summary_table = "\n".join(lines)

    lines = ["| task | data | program | MB/s | median s | peak RSS MB | note |",
             "|---|---|---|---:|---:|---:|---|"]
    for row in rows:
        lines.append("| {} | {} | {} | {} | {} | {} | {} |".format(
            row["task"], row["data"], row["tool"], fmt_rate(row),
            f"{row['median']:.3f}" if row["status"] == "ok" else "-", fmt_rss(row["rss"]),
            row["note"]))
    detail_table = "\n".join(lines)

    memory_table = ""
    if memory:
        lines = ["| program | peak RSS, 1 KB input | peak RSS, {:.0f} MB input | growth | limit |".format(
            int(memory[0][3]) / MB), "|---|---:|---:|---:|---|"]
        for prog, small, big, _ in memory:
            growth = int(big) - int(small)
            verdict = "within" if growth < MEMORY_LIMIT_KB else "OVER"
            lines.append(f"| {prog} | {int(small)} KB | {int(big)} KB | {growth} KB | {verdict} 4 MB |")
        memory_table = "\n".join(lines)

    library = library_table(library_json) if library_json != "-" else ""
    limits = limit_table(groups)

    print(summary_table)
    print()
    print(detail_table)
    if memory_table:
        print()
        print(memory_table)
    if limits:
        print()
        print(limits)
    if library:
        print()
        print(library)

    md = ["# Benchmark results", ""]
    if meta.get("label"):
        md += [f"**{meta['label']}**", ""]
    md += [f"- date: {meta.get('date', '')}",
           f"- command: `{meta.get('command', '')}`",
           f"- tree: {meta.get('tree', '')}",
           f"- machine: {meta.get('cpu', '')}, {meta.get('cores', '')} cores, "
           f"Linux {meta.get('kernel', '')}",
           f"- compiler: {meta.get('compiler', '')}; Rust peers: {meta.get('rustc', '')}, "
           f"csv crate {meta.get('csv_crate', '')}",
           f"- peers: {meta.get('peers', '')}",
           "",
           "Whole-process wall time by hyperfine, the median of the runs; the commands of a task",
           "take turns run by run, after one run each that warms the page cache. The same",
           "generated files for all; MB = 2^20 bytes. Our programs run on one thread (`-j 1`),",
           "as every peer here does; big_file.sh below takes every core. A peer marked with a",
           "smaller size or fewer runs ran on a smaller file of the same shape, its rate is its own.",
           "`peer / ours` is the fastest exact peer's time over ours for the same bytes (above 1:",
           "ours is faster): where both ran the same file in every round, the median of the",
           "rounds' own ratios, whose lowest and highest are shown beside it; else the ratio of",
           "the medians. `cat`, `wc -l` and `gawk NR` count no fields and are shown as the",
           "floor, not as peers. Peak RSS from GNU time in a separate run.",
           "",
           "## Ours against the fastest peer",
           "",
           summary_table,
           ""]
    if limits:
        md += ["## Ours against the bare structural scan", "",
               "`scan limit` (bench/scan_limit.cpp) reads the file as the programs do and only",
               "counts the delimiters and terminators outside quotes, from 64-byte masks and the",
               "quote parity by prefix xor: nothing delivered, no quoting checked. No exact",
               "parser on one core beats it. `ours / limit` is the share of its rate that ours",
               "reaches, the median of the rounds' own ratios.", "", limits, ""]
    if memory_table:
        md += ["## Memory: a 1 KB input against a large one", "", memory_table, ""]
    if library:
        md += ["## The library alone", "",
               "`parse_bench` (Google Benchmark), MB/s of `csv_parse` on 8 MB made in memory",
               "for each shape, the median of 5 repetitions: in 1024-byte pieces, and in 64 KiB",
               "pieces, as the programs' read blocks, with counting callbacks and with none,",
               "and `csv_count` (what rowtally parses with) in 64 KiB pieces.",
               "", library, ""]
    md += ["## Every command", "", detail_table, ""]
    if meta.get("datasets"):
        md += ["## Data", "", meta["datasets"], ""]
    # big_file.sh keeps a section of its own in the same file; it outlives this rewrite.
    kept = ""
    try:
        with open(md_out) as f:
            old = f.read()
        begin, end = old.find(BEGIN), old.find(END)
        if 0 <= begin < end:
            kept = "\n" + old[begin:end + len(END)] + "\n"
    except OSError:
        pass
    with open(md_out, "w") as f:
        f.write("\n".join(md) + kept)

    chart(summary, cat, png_out, meta.get("label", ""))


def chart(summary, floor, png_out, label):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is missing: no chart drawn", file=sys.stderr)
        return
    shown = [s for s in summary if s["ours"] is not None and rate(s["ours"]) is not None]
    if not shown:
        return
    labels = [f"{s['task']} · {s['data']}" for s in shown]
    ours = [rate(s["ours"]) for s in shown]
    peers = [rate(s["best"]) if s["best"] else 0 for s in shown]
    height = 0.38
    fig, ax = plt.subplots(figsize=(10, 0.42 * len(shown) + 1.6))
    ys = range(len(shown))
    ax.barh([y - height / 2 for y in ys], ours, height, label="brindle", color="#2b6cb0")
    ax.barh([y + height / 2 for y in ys], peers, height, label="fastest peer", color="#c05621")
    for y, s in zip(ys, shown):
        text = (f"{s['best']['tool']}: peer/ours {s['ratio']:.2f}" if s["best"] and s["ratio"]
                else "no peer finished")
        ax.text(max(ours[y], peers[y]) * 1.05, y, text, va="center", fontsize=7)
        if s["data"] in floor:
            ax.plot([floor[s["data"]]] * 2, [y - 0.45, y + 0.45], color="grey", lw=1)
    ax.set_xscale("log")
    ax.set_yticks(list(ys))
    ax.set_yticklabels(labels, fontsize=7)
    ax.invert_yaxis()
    ax.set_xlabel("MB/s, whole process, log scale (grey tick: cat)")
    ax.set_title("brindle against the fastest peer" + (f" ({label})" if label else ""))
    ax.legend(loc="lower right", fontsize=8)
    ax.set_xlim(right=max(ours + peers + list(floor.values())) * 6)
    fig.tight_layout()
    fig.savefig(png_out, dpi=110)


if __name__ == "__main__":
    main()
