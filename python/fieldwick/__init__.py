"""fieldwick: fast, exact CSV reading and writing for Python.

``reader`` gives the records of a path, bytes or binary file object as lists of str (or of
bytes with ``raw=True``); ``range=(begin, end)`` reads exactly the records that start in that
byte range of a path. ``count`` counts records and fields on several threads; ``split_points``
cuts a file into ranges that each start at a record, also where quoted fields hold line feeds.
``writer`` writes rows with the quoting that reads back the same. ``fieldwick.dask.read_csv``
reads one file across a Dask cluster.

The parsing itself is fieldwick's C library, which runs with the GIL released.
"""

import io
import os
from collections import namedtuple

from . import _errors, _fieldwick
from ._errors import ParseError

__all__ = ["reader", "writer", "count", "split_points", "Counts", "ParseError"]

Counts = namedtuple("Counts", ["records", "fields"])
Counts.__doc__ = "What count() found: the records (empty lines are none) and their fields."


def _byte(name, value):
    """A one-byte setting given as str or bytes."""
    if isinstance(value, str):
        value = value.encode("utf-8")
    if not isinstance(value, (bytes, bytearray)) or len(value) != 1:
        raise ValueError(f"{name} must be exactly one byte long")
    return value[0]


def _settings(delimiter, quote, strict, trim, keep_bom):
    d, q = _byte("delimiter", delimiter), _byte("quote", quote)
    if d in b"\r\n" or q in b"\r\n":
        raise ValueError("the delimiter and the quote cannot be CR or LF")
    if d == q:
        raise ValueError("the delimiter and the quote must differ")
    if trim and q in b" \t":
        raise ValueError("with trim=True the quote cannot be a space or a tab")
    return dict(delimiter=d, quote=q, strict=bool(strict), trim=bool(trim),
                keep_bom=bool(keep_bom))


def _is_path(source):
    return isinstance(source, (str, os.PathLike))


class _Closing:
    """A context manager that calls close() on the way out."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class reader(_Closing):
    """The records of a CSV source, one list per record.

    ``source`` is a path (str or os.PathLike), bytes-like data, or a binary file object (its
    ``read(n)`` is called; it is neither closed nor rewound). Fields are str decoded as UTF-8,
    or bytes with ``raw=True``. Empty lines are no records.

    A path to a compressed file (gzip, BGZF, zstd, xz, bzip2), told by its first bytes and never
    by its name, is read decoded: error places are positions in the decoded bytes, and a corrupt
    or truncated stream raises OSError (errno EIO) with the decoder's words, such as
    "compressed data ends early", after the records before it. Bytes and file objects are read
    as they are. ``count`` counts a compressed path decoded too; ``split_points`` and
    ``fieldwick.dask``, which work on byte ranges, refuse a compressed file.

    ``strict=True`` raises ParseError at malformed quoting and at an input that ends inside a
    quoted field; ``strict=False`` reads them as data. ``trim=True`` drops spaces and tabs
    around fields. A UTF-8 byte-order mark at the start is dropped unless ``keep_bom=True``.

    ``range=(begin, end)`` (a path only) reads exactly the records that start in that byte
    range: ``begin`` must be where a record starts, such as 0 or a bound from
    ``split_points``. Error places stay those of the whole file. A compressed file has no byte
    ranges: a range of one raises ValueError.

    Iterating gives the records; a failure is raised after the records before it. Use it as a
    context manager, or call close(), to release a file it opened.
    """

    def __init__(self, source, delimiter=",", quote='"', strict=True, trim=False, range=None,
                 raw=False, keep_bom=False, _block_size=256 * 1024):
        settings = _settings(delimiter, quote, strict, trim, keep_bom)
        begin, end = 0, (1 << 64) - 1
        name = ""
        if _is_path(source):
            kind, source = "path", os.fspath(source)
            if isinstance(source, bytes):
                source = os.fsdecode(source)
            name = source
            if range is not None:
                begin, end = (int(x) for x in range)
                if begin < 0 or end < begin:
                    raise ValueError("range must be (begin, end) with 0 <= begin <= end")
        elif range is not None:
            raise ValueError("range needs a path")
        elif isinstance(source, bytes):
            kind = "bytes"
        elif isinstance(source, (bytearray, memoryview)):
            kind, source = "bytes", bytes(source)
        elif hasattr(source, "read"):
            if isinstance(source, io.TextIOBase):
                raise TypeError("the file object must be opened in binary mode")
            kind = "file"
        else:
            raise TypeError("source must be a path, bytes or a binary file object")
        self._core = _fieldwick.CoreReader(kind, source, begin=begin, end=end,
                                           records_before=0, lines_before=0,
                                           raw=bool(raw), name=name, block_size=_block_size,
                                           **settings)
        self._rows = self._generate(name, begin, settings)

    def _generate(self, path, begin, settings):
        if not begin:
            return iter(self._core)  # an iterator in C++: no Python frame per record
        return self._placed(self._core, path, begin, settings)

    @staticmethod
    def _placed(core, path, begin, settings):
        try:
            yield from core
        except ParseError as e:
            # A range read alone counts its records and lines from its begin: the ones before
            # it are counted only now that a place must be told.
            records, lines = _place_of(path, begin, settings)
            raise _errors.make(path, e.kind, e.byte, e.line + lines, e.record + records,
                               e.field) from None

    def __iter__(self):
        return self._rows

    def __next__(self):
        return next(self._rows)

    def close(self):
        """Releases the file the reader opened; later reads give no more records."""
        self._core.close()


def _place_of(path, begin, settings):
    """The records and line feeds before byte ``begin`` of the file."""
    before = _fieldwick.CoreReader("path", path, begin=0, end=begin, records_before=0,
                                   lines_before=0, raw=True, name=path, **settings)
    records = before.skip_all()
    lines = 0
    with open(path, "rb") as f:
        left = begin
        while left:
            piece = f.read(min(left, 1 << 20))
            if not piece:
                break
            lines += piece.count(b"\n")
            left -= len(piece)
    return records, lines


def count(path, threads=None, delimiter=",", quote='"', strict=True, trim=False,
          keep_bom=False):
    """The records and fields of the file at ``path``, as ``Counts(records, fields)``.

    The file is read on ``threads`` threads (default: one per core); the result is that of
    one pass. Raises ParseError under ``strict`` where the file is malformed.
    """
    settings = _settings(delimiter, quote, strict, trim, keep_bom)
    if threads is not None and int(threads) < 1:
        raise ValueError("threads must be at least 1")
    got = _fieldwick.count(os.fspath(path), threads, **settings)
    if got is None:
        # A compressed file that does not parse: a reader over its decoded bytes raises the
        # ParseError with its place.
        with reader(path, delimiter=delimiter, quote=quote, strict=strict, trim=trim,
                    keep_bom=keep_bom, raw=True) as r:
            for _ in r:
                pass
        raise AssertionError("the count failed where the reader did not")  # pragma: no cover
    return Counts(*got)


def split_points(path, n, delimiter=",", quote='"', strict=True, trim=False, keep_bom=False):
    """Up to ``n`` byte ranges ``(begin, end)`` of the file, contiguous from 0 to its size, each
    starting where a record starts as one pass sees it (quoted line feeds included).

    Reading each with ``reader(path, range=r)`` gives, together, the records of the file. After
    a strict failure the range that holds it runs to the end: reading it raises the ParseError.
    An empty file has no ranges.
    """
    settings = _settings(delimiter, quote, strict, trim, keep_bom)
    if int(n) < 1:
        raise ValueError("n must be at least 1")
    return _fieldwick.split_points(os.fspath(path), int(n), **settings)


class writer(_Closing):
    """Writes rows to a file object (text or binary) or to a path it opens and owns.

    Fields are quoted where reading them back needs it (``quoting="minimal"``) or always
    (``quoting="all"``). str goes out as UTF-8, bytes as they are, None as an empty field and
    anything else as str(value). Each row ends with ``lineterminator``.
    """

    def __init__(self, file, delimiter=",", quote='"', quoting="minimal", lineterminator="\n"):
        settings = _settings(delimiter, quote, True, False, False)
        if quoting not in ("minimal", "all"):
            raise ValueError('quoting must be "minimal" or "all"')
        self._owned = None
        if _is_path(file):
            file = self._owned = open(file, "wb")
        self._core = _fieldwick.FieldWriter(file, settings["delimiter"], settings["quote"],
                                            quoting == "all", lineterminator)

    def writerow(self, row):
        """Writes one row: an iterable of fields."""
        self._core.writerow(row)

    def writerows(self, rows):
        """Writes each row of an iterable of rows."""
        self._core.writerows(rows)

    def close(self):
        """Closes the file the writer opened from a path; a file object given stays open."""
        if self._owned is not None:
            self._owned.close()
