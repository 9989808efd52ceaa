#!/usr/bin/env python3
"""Turns big_file.sh's measurements into its section of RESULTS.md and a scaling chart.

Usage: big_file_report.py RESULTS_TSV META_TSV RESULTS_MD SCALING_PNG

The section sits between two markers in RESULTS_MD and replaces an earlier one; the rest of
the file (compare.sh's report) is left as it is.
"""
import sys

BEGIN, END = "<!-- big-file -->", "<!-- /big-file -->"


def load(path):
    rows = []
    with open(path) as f:
        for line in f:
            task, data, tool, threads, size, median, times = line.rstrip("\n").split("\t")
            if not median:
                continue  # the command failed; it shows as "-"
            rows.append(dict(task=task, data=data, tool=tool, threads=int(threads),
                             bytes=int(size), s=float(median)))
    return rows


def find(rows, task, data, tool, threads=None):
    for r in rows:
        if r["task"] == task and r["data"] == data and r["tool"] == tool and (
                threads is None or r["threads"] == threads):
            return r
    return None


def rate(r):
    return r["bytes"] / 2**20 / r["s"] if r and r["s"] > 0 else 0


def main():
    results, meta_path, md_path, png_path = sys.argv[1:5]
    rows = load(results)
    meta = dict(line.rstrip("\n").split("\t", 1) for line in open(meta_path) if "\t" in line)
    cores = int(meta.get("cores", "1"))
    md = [BEGIN, "", "## One big file on every core (big_file.sh)", ""]
    if meta.get("label"):
        md += [f"**{meta['label']}**", ""]
    md += [f"- date: {meta.get('date', '')}", f"- command: `{meta.get('command', '')}`",
           f"- tree: {meta.get('tree', '')}",
           f"- machine: {meta.get('cpu', '')}, {cores} cores",
           f"- peers: {meta.get('peers', '')}", "",
           "Files of 1 GiB made by `datagen mixed` and `datagen quoted-lines` (two line feeds "
           "in three inside quotes), in the page cache. Whole-process wall time, the median "
           "of the runs, the commands of a table taking turns; MB = 2^20 bytes. Our programs "
           "and the peers use every core unless a thread count is given.", ""]

    md += ["### Tasks", "", "| task | data | program | threads | s | MB/s |",
           "|---|---|---|---:|---:|---:|"]
    for r in rows:
        if r["task"] in ("count", "groupby", "partition"):
            md.append(f"| {r['task']} | {r['data']} | {r['tool']} | {r['threads']} | "
                      f"{r['s']:.3f} | {rate(r):,.0f} |")
    md.append("")

    targets = []

    def target(what, value, want):
        ok = value is not None and value >= want
        shown = f"{value:.2f}" if value is not None else "-"
        targets.append(f"| {what} | {shown} | {want:g} | {'met' if ok else 'short'} |")

    def ratio(a, b):  # how many times faster b is than a: a's time over b's
        return a["s"] / b["s"] if a and b and b["s"] > 0 else None

    def at(task, tool, data="mixed", threads=None):
        return find(rows, task, data, tool, threads)

    cat = at("count", "cat")
    for tool in ("rowtally", "rowlint"):
        ours = at("count", tool)
        target(f"{tool}: Polars' row count time / ours", ratio(at("count", "polars"), ours), 3)
        target(f"{tool}: DuckDB's count(*) time / ours", ratio(at("count", "duckdb"), ours), 8)
        target(f"{tool}: the Rust counter's time / ours", ratio(at("count", "rust-csv"), ours), 15)
        target(f"{tool}: cat's time / ours", ratio(cat, ours), 0.8)
        one = at("scaling", tool, threads=1)
        for t in sorted({r["threads"] for r in rows if r["task"] == "scaling"} - {1}):
            many = at("scaling", tool, threads=t)
            want = 0.6 * t
            # Up to the ceiling: at 0.8 of cat's rate more threads have nothing left to win.
            if many and cat and rate(many) >= 0.8 * rate(cat):
                want = min(want, ratio(one, many) or want)
            target(f"{tool}: -j {t} speed / -j 1 (mixed)", ratio(one, many), round(want, 2))
        q1 = at("scaling", tool, "quoted", 1)
        qall = at("scaling", tool, "quoted", cores)
        target(f"{tool}: all cores / -j 1, two line feeds in three quoted", ratio(q1, qall), 4)
    split_c = at("groupby", "rowsplit -c", threads=cores)
    target("rowsplit -c: Polars' group-by time / ours", ratio(at("groupby", "polars"), split_c), 2)
    target("rowsplit -c: DuckDB's group-by time / ours", ratio(at("groupby", "duckdb"), split_c), 5)
    split = at("partition", "rowsplit", threads=cores)
    target("rowsplit: DuckDB's partitioned write time / ours",
           ratio(at("partition", "duckdb"), split), 3)
    target("rowsplit: all cores / -j 1", ratio(at("partition", "rowsplit", threads=1), split), 2)
    md += ["### Targets", "", "| target | measured | wanted | |", "|---|---:|---:|---|"]
    md += targets + [""]

    steps = sorted({r["threads"] for r in rows if r["task"] == "scaling"})
    tools = [(tool, data) for data in ("mixed", "quoted")
             for tool in ("rowtally", "rowlint", "polars", "duckdb")]
    tools += [("rowsplit -c", "mixed"), ("rowsplit", "mixed")]
    md += ["### Scaling: seconds (speed-up over one thread)", "",
           "| threads | " + " | ".join(f"{t}, {d}" for t, d in tools) + " |",
           "|---:|" + "---:|" * len(tools)]
    for n in steps:
        cells = []
        for t, d in tools:
            r, one = find(rows, "scaling", d, t, n), find(rows, "scaling", d, t, 1)
            cells.append(f"{r['s']:.3f} ({ratio(one, r):.1f}x)" if r and one else "-")
        md.append(f"| {n} | " + " | ".join(cells) + " |")
    md += ["", "![scaling](scaling.png)", ""]

    md += ["### Where reading in chunks pays", "",
           "Mixed files of each size, the programs built to cut every file into chunks; "
           "rowsplit splitting makes its files durable, whatever the size.", "",
           f"| program | size | -j 1 s | -j {cores} s | speed-up |", "|---|---|---:|---:|---:|"]
    for r in rows:
        if r["task"] == "threshold" and r["threads"] == 1:
            many = find(rows, "threshold", r["data"], r["tool"], cores)
            if many:
                md.append(f"| {r['tool']} | {r['data']} | {r['s']:.4f} | {many['s']:.4f} "
                          f"| {ratio(r, many):.2f} |")
    md += ["", END]

    section = "\n".join(md) + "\n"
    try:
        with open(md_path) as f:
            old = f.read()
    except OSError:
        old = ""
    begin, end = old.find(BEGIN), old.find(END)
    if 0 <= begin < end:
        new = old[:begin] + section.rstrip("\n") + old[end + len(END):]
    else:
        new = old + ("\n" if old and not old.endswith("\n") else "") + "\n" + section
    with open(md_path, "w") as f:
        f.write(new)

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib missing: no chart", file=sys.stderr)
        return
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5), sharey=True)
    panels = ((axes[0], "mixed", "mixed"), (axes[1], "quoted", "two LF in three quoted"))
    for ax, data, title in panels:
        for tool in ("rowtally", "rowlint", "polars", "duckdb", "rowsplit -c", "rowsplit"):
            pts = [(n, rate(find(rows, "scaling", data, tool, n))) for n in steps
                   if find(rows, "scaling", data, tool, n)]
            if pts:
                ax.plot([p[0] for p in pts], [p[1] for p in pts], marker="o", label=tool)
        c = find(rows, "count", data, "cat")
        if c:
            ax.axhline(rate(c), color="grey", linestyle="--", label="cat")
        ax.set_title(f"1 GiB {title}")
        ax.set_xlabel("threads")
        ax.set_xticks(steps)
        ax.grid(alpha=0.3)
    axes[0].set_ylabel("MB/s (whole process)")
    axes[0].legend()
    fig.suptitle(meta.get("label") or "row count (and rowsplit) by thread count")
    fig.tight_layout()
    fig.savefig(png_path, dpi=110)


if __name__ == "__main__":
    main()
