"""fieldwick.reader on compressed paths: read decoded, told by the first bytes and not by the
name, with places in the decoded bytes; bad streams and ranges of them are errors."""

import errno
import io
import os
import subprocess

import pytest

import fieldwick

from conftest import fed_pipe, hard_records

# The tools users compress with, and the names the fixtures get: none ends in its usual suffix,
# since the format must be told by the first bytes.
TOOLS = {
    "gzip": "gzip -c",
    "bgzf": "bgzip -c",
    "zstd": "zstd -q -c",
    "xz": "xz -0 -c",
    "bzip2": "bzip2 -1 -c",
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The plain file (a mark, then records that span lines), a malformed one, and each
    compressed by every tool, as {(name, format): path}."""
    folder = tmp_path_factory.mktemp("compressed")
    plain = b"\xef\xbb\xbf" + hard_records(20000)
    sources = {"good": plain, "bad": plain + b'1,"closed"x,2\n' + plain[3:]}
    out = {}
    for name, data in sources.items():
        path = folder / f"{name}.csv"
        path.write_bytes(data)
        out[(name, "plain")] = str(path)
        for fmt, tool in TOOLS.items():
            packed = folder / f"{name}_{fmt}.csv"
            with open(path, "rb") as src, open(packed, "wb") as dst:
                subprocess.run(tool.split(), stdin=src, stdout=dst, check=True)
            out[(name, fmt)] = str(packed)
    return out


@pytest.mark.parametrize("fmt", sorted(TOOLS))
def test_records_and_error_places_are_those_of_the_plain_file(files, fmt):
    expected = list(fieldwick.reader(files[("good", "plain")], raw=True))
    assert list(fieldwick.reader(files[("good", fmt)], raw=True)) == expected

    def failure(path):
        with pytest.raises(fieldwick.ParseError) as caught:
            list(fieldwick.reader(path))
        e = caught.value
        return e.kind, e.byte, e.line, e.record, e.field

    assert failure(files[("bad", fmt)]) == failure(files[("bad", "plain")])


def damage(path, tmp_path, cut=0, flip_from_end=0):
    data = bytearray(open(path, "rb").read())
    del data[len(data) - cut:]
    if flip_from_end:
        data[-flip_from_end] ^= 0x55
    out = tmp_path / "damaged"
    out.write_bytes(bytes(data))
    return str(out)


# (format, bytes cut from the end, byte flipped counting from the end, the decoder's words)
BAD_STREAMS = [
    ("gzip", 200, 0, "compressed data ends early"),
    ("zstd", 200, 0, "compressed data ends early"),
    ("xz", 200, 0, "compressed data ends early"),
    ("bzip2", 200, 0, "compressed data ends early"),
    ("gzip", 0, 8, "compressed data does not match its checksum"),  # the stored CRC
]


@pytest.mark.parametrize("fmt,cut,flip,words", BAD_STREAMS)
def test_a_bad_stream_is_an_os_error_after_the_records_before_it(files, tmp_path, fmt, cut,
                                                                  flip, words):
    path = damage(files[("good", fmt)], tmp_path, cut, flip)
    got = []
    with pytest.raises(OSError) as caught:
        for rec in fieldwick.reader(path, raw=True):
            got.append(rec)
    e = caught.value
    assert e.errno == errno.EIO and e.filename == path
    assert e.strerror == words
    expected = list(fieldwick.reader(files[("good", "plain")], raw=True))
    if cut:
        assert len(got) < len(expected)
    assert got == expected[:len(got)]


def test_a_range_of_a_compressed_file_is_refused(files):
    for rng in [(0, 100), (14, 1 << 40)]:
        with pytest.raises(ValueError, match="a byte range cannot be read from a compressed file"):
            list(fieldwick.reader(files[("good", "gzip")], range=rng))
    # The plain file's range reads.
    assert list(fieldwick.reader(files[("good", "plain")], range=(0, 100)))


def test_a_named_pipe_is_told_by_its_first_bytes(files, tmp_path):
    with fed_pipe(tmp_path, open(files[("good", "zstd")], "rb").read()) as fifo:
        got = list(fieldwick.reader(fifo, raw=True))
    assert got == list(fieldwick.reader(files[("good", "plain")], raw=True))


def test_compressed_bytes_and_file_objects_are_read_as_they_are(files):
    data = open(files[("good", "gzip")], "rb").read()
    decoded = list(fieldwick.reader(files[("good", "gzip")], raw=True))
    for source in (data, io.BytesIO(data)):
        assert list(fieldwick.reader(source, raw=True, strict=False)) != decoded


@pytest.mark.parametrize("fmt", sorted(TOOLS))
def test_count_reads_decoded_and_split_points_refuse(files, fmt):
    assert fieldwick.count(files[("good", fmt)]) == fieldwick.count(files[("good", "plain")])
    assert fieldwick.count(files[("good", fmt)], threads=1) == fieldwick.count(
        files[("good", "plain")], threads=1)

    def failure(path):
        with pytest.raises(fieldwick.ParseError) as caught:
            fieldwick.count(path)
        e = caught.value
        return e.kind, e.byte, e.line, e.record

    assert failure(files[("bad", fmt)]) == failure(files[("bad", "plain")])
    with pytest.raises(ValueError):
        fieldwick.split_points(files[("good", fmt)], 4)
