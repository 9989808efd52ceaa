"""The Python module against the readers its users have, in one run on one cluster.

1. A file whose records mostly hold a quoted line feed: the row counts of
   fieldwick.dask.read_csv, dask.dataframe.read_csv and pandas (in this process), with times.
2. A plain file of the same size: len(fieldwick.dask.read_csv(p)) against
   len(dask.dataframe.read_csv(p, dtype=str)).
3. fieldwick.reader iterating the plain file against Python's csv.reader.

The contenders of a task take turns, round by round; the tables give median times and the
median of the rounds' own ratios, with the lowest and highest, since on a shared machine a
time wanders from one minute to the next.
"""

import argparse
import csv
import os
import random
import statistics
import sys
import time

import dask.dataframe as dd
import distributed
import pandas as pd

import fieldwick
import fieldwick.dask


def make_files(folder, size):
    """plain.csv and quoted.csv of about `size` bytes each, seeded."""
    rng = random.Random(26)
    words = ["alpha", "bravo", "charlie", "delta", "echo", "fox", "golf", "hotel"]
    paths = {}
    for kind in ("plain", "quoted"):
        path = os.path.join(folder, f"python-{kind}-{size}.csv")
        paths[kind] = path
        if os.path.exists(path):
            continue
        with open(path, "w", newline="") as f:
            f.write("id,name,city,amount,date,note\n")
            written, i = 0, 0
            while written < size:
                lines = []
                for _ in range(10000):
                    note = " ".join(rng.choice(words) for _ in range(4))
                    if kind == "quoted" and i % 10:
                        note = f'"{note}\n{rng.choice(words)}, ""{i % 97}"""'
                    lines.append(f"{i},name{i % 977},City{i % 53},{rng.random() * 1000:.2f},"
                                 f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d},{note}\n")
                    i += 1
                chunk = "".join(lines)
                f.write(chunk)
                written += len(chunk)
    return paths


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return time.perf_counter() - start, value


def attempt(fn):
    """(seconds, value) or (seconds, the error's first line)."""
    start = time.perf_counter()
    try:
        value = fn()
    except Exception as e:  # the peer's failure is a result here
        value = f"{type(e).__name__}: {str(e).splitlines()[0] if str(e) else ''}"
    return time.perf_counter() - start, value


def rounds(tasks, runs):
    """Runs each task once per round, in turn; {name: [seconds...]}, {name: last value}."""
    times = {name: [] for name in tasks}
    values = {}
    for _ in range(runs):
        for name, fn in tasks.items():
            t, values[name] = timed(fn)
            times[name].append(t)
    return times, values


def ratio_line(times, ours, theirs):
    ratios = [b / a for a, b in zip(times[ours], times[theirs])]
    return (f"median {statistics.median(times[ours]):.3f} s against "
            f"{statistics.median(times[theirs]):.3f} s: {statistics.median(ratios):.2f}x "
            f"(rounds {min(ratios):.2f}x to {max(ratios):.2f}x)")


def count_rows(rows):
    n = 0
    for _ in rows:
        n += 1
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size-mb", type=int, default=100)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--blocksize", default="16MB")
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    paths = make_files(args.dir, args.size_mb << 20)
    quoted, plain = paths["quoted"], paths["plain"]
    bs = args.blocksize
    print(f"# Python module: {args.size_mb} MiB files, LocalCluster of {args.workers} worker "
          f"processes (1 thread each), blocksize {bs}, {args.runs} rounds")
    print(f"python {sys.version.split()[0]}, dask {dd.__version__ if hasattr(dd, '__version__') else ''}"
          f"{__import__('dask').__version__}, pandas {pd.__version__}\n")

    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        print(f"## Quoted line feeds ({os.path.getsize(quoted):,} bytes)\n")
        print("| reader | rows | seconds |\n|---|---|---|")
        t_ours, ours = timed(lambda: len(fieldwick.dask.read_csv(quoted, blocksize=bs)))
        t_dask, theirs = attempt(lambda: len(dd.read_csv(quoted, blocksize=bs, dtype=str)))
        t_pd, pandas_rows = timed(lambda: len(pd.read_csv(quoted, dtype=str,
                                                           keep_default_na=False)))
        print(f"| fieldwick.dask.read_csv | {ours:,} | {t_ours:.2f} |")
        print(f"| dask.dataframe.read_csv(dtype=str) | {theirs if isinstance(theirs, str) else f'{theirs:,}'} | {t_dask:.2f} |")
        print(f"| pandas.read_csv, one process | {pandas_rows:,} | {t_pd:.2f} |")
        print(f"\nours equal pandas': {ours == pandas_rows}\n")

        print(f"## Plain file ({os.path.getsize(plain):,} bytes)\n")
        times, values = rounds({
            "ours": lambda: len(fieldwick.dask.read_csv(plain, blocksize=bs)),
            "dask": lambda: len(dd.read_csv(plain, blocksize=bs, dtype=str)),
        }, args.runs)
        print(f"len(): {values['ours']:,} and {values['dask']:,} rows; fieldwick.dask "
              f"{ratio_line(times, 'ours', 'dask')}\n")

    print("## One process: iterating the plain file\n")

    def csv_module():
        with open(plain, newline="", encoding="utf-8") as f:
            return count_rows(csv.reader(f))

    times, values = rounds({
        "ours": lambda: count_rows(fieldwick.reader(plain)),
        "csv": csv_module,
    }, args.runs)
    print(f"{values['ours']:,} and {values['csv']:,} records; fieldwick.reader "
          f"{ratio_line(times, 'ours', 'csv')} for csv.reader")
    if ours != pandas_rows or values["ours"] != values["csv"]:
        sys.exit("row counts differ")


if __name__ == "__main__":
    main()
