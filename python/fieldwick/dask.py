"""fieldwick.dask: one CSV file read exactly across a Dask cluster.

Dask's own reader cuts a file into blocks at raw line feeds, so a quoted field that holds one
splits a record in two. Here the workers find the true record boundaries themselves:

1. each block is summarised by a task of its own, from the block's bytes alone (the library's
   csv_summarize_block);
2. one small task combines the summaries in file order into exact bounds
   (csv_combine_summaries);
3. each partition then reads exactly the records that start in its bounds.

The client only asks for the file's size; the first record (the header) is read by a task too.
Everything runs on the scheduler that dask picks: the user's distributed Client where there is
one.
"""

import os

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.utils import parse_bytes

from . import _fieldwick, _settings, reader

__all__ = ["read_csv"]


def read_csv(path, blocksize="64MB", header=True, dtype=None, names=None, delimiter=",",
             quote='"', strict=True, trim=False, keep_bom=False):
    """The records of the CSV file at ``path`` as a dask DataFrame, one partition a block.

    Columns hold str (as pandas gives with ``dtype=str, keep_default_na=False``); ``dtype``
    (one type or a mapping per column) converts them in each partition. With ``header=True``
    the first record names the columns; ``names`` sets names, replacing the header's. Each
    partition holds exactly the records that start in its block, also where quoted fields hold
    line feeds; empty lines are no records.

    Under ``strict`` a malformed spot raises fieldwick.ParseError with its place in the whole
    file, when the partition that holds it is computed; so does a record whose field count is
    not the header's (kind ``"width"``).
    """
    settings = _settings(delimiter, quote, strict, trim, keep_bom)
    path = os.path.abspath(os.fspath(path))
    stat = os.stat(path)
    size = stat.st_size
    step = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
    if step < 1:
        raise ValueError("blocksize must be at least one byte")
    blocks = max(1, -(-size // step))
    # The file's identity, so that tasks of a changed file are not taken for the old ones'.
    version = (size, stat.st_mtime_ns)

    first = dask.compute(dask.delayed(_first_record, pure=True)(path, settings, version))[0]
    width = len(first) if first is not None else 0
    if names is not None:
        columns = list(names)
        if first is not None and len(columns) != width:
            raise ValueError(f"{len(columns)} names for {width} columns")
    elif header:
        columns = list(first) if first is not None else []
    else:
        columns = list(range(width))

    summaries = [
        dask.delayed(_summary, pure=True)(path, step * i, min(size, step * (i + 1)), settings,
                                          version)
        for i in range(blocks)
    ]
    bounds = dask.delayed(_combine, pure=True)(summaries)
    parts = [
        dask.delayed(_partition, pure=True)(path, bounds, i, columns, bool(header), settings,
                                            dtype)
        for i in range(blocks)
    ]
    meta = _frame(np.empty((len(columns), 0), dtype=object), columns, dtype)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


def _first_record(path, settings, version):
    with reader(path, delimiter=chr(settings["delimiter"]), quote=chr(settings["quote"]),
                strict=False, trim=settings["trim"], keep_bom=settings["keep_bom"]) as records:
        return next(iter(records), None)


def _summary(path, begin, end, settings, version):
    return _fieldwick.summarize_block(path, begin, end, **settings)


def _combine(summaries):
    return _fieldwick.combine_summaries(list(summaries))


def _partition(path, bounds, i, columns, header, settings, dtype):
    begin, end, records_before, lines_before = bounds[i]
    core = _fieldwick.CoreReader("path", path, begin=begin, end=end,
                                 records_before=records_before, lines_before=lines_before,
                                 raw=False, name=path, **settings)
    try:
        values = core.columns(len(columns), header and begin == 0)
    finally:
        core.close()
    return _frame(values, columns, dtype)


def _frame(values, columns, dtype):
    """A DataFrame over a (columns, rows) array of objects, which becomes its block as it is."""
    frame = pd.DataFrame(values.T, columns=pd.Index(columns, dtype=object), copy=False)
    return frame.astype(dtype) if dtype is not None else frame
