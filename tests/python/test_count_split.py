"""fieldwick.count and fieldwick.split_points: one pass's answer from any number of blocks."""

import random

import pytest

import fieldwick
from conftest import hard_records


def one_pass(path, **opts):
    records = list(fieldwick.reader(path, **opts))
    return fieldwick.Counts(len(records), sum(len(r) for r in records))


def test_count_on_threads_equals_one_pass(write_file):
    # Past the 4 MiB under which count() keeps to one block, so that four threads cut it.
    data = hard_records(520000)
    assert len(data) > 12 << 20
    path = write_file(data)
    want = one_pass(path)
    for threads in (1, 2, 4):
        got = fieldwick.count(path, threads=threads)
        assert got == want
        assert (got.records, got.fields) == tuple(want)


# (options, a tail after the records)
@pytest.mark.parametrize("opts,tail", [({}, b""), ({"strict": False}, b'tail,"no end\n'),
                                       ({"trim": True}, b' t , "a\n" \n')])
def test_split_points_cover_the_file_and_read_back_whole(opts, tail, write_file):
    data = hard_records(40) + tail
    path = write_file(data)
    whole = list(fieldwick.reader(path, **opts))
    for n in (1, 2, 3, 7, 50, len(data)):
        ranges = fieldwick.split_points(path, n, **opts)
        assert 1 <= len(ranges) <= n
        assert ranges[0][0] == 0 and ranges[-1][1] == len(data)
        assert all(a[1] == b[0] for a, b in zip(ranges, ranges[1:]))
        assert all(b < e for b, e in ranges)
        parts = [rec for r in ranges for rec in fieldwick.reader(path, range=r, **opts)]
        assert parts == whole, n


def test_a_field_longer_than_many_blocks(write_file):
    data = b'a,"' + b"x\n" * 500 + b'"\nb,c\n'
    path = write_file(data)
    ranges = fieldwick.split_points(path, 64)
    assert ranges == [(0, len(data) - 4), (len(data) - 4, len(data))]


def test_strict_failures_match_the_reader(write_file):
    data = hard_records(300) + b'9,"x"y\n' + hard_records(5)
    path = write_file(data)
    with pytest.raises(fieldwick.ParseError) as from_reader:
        list(fieldwick.reader(path))
    for n in (1, 5, 40):
        # The range that holds the failure runs to the end; reading it meets the failure.
        ranges = fieldwick.split_points(path, n)
        assert ranges[-1][1] == len(data) and ranges[-1][0] <= from_reader.value.byte
        with pytest.raises(fieldwick.ParseError) as from_range:
            list(fieldwick.reader(path, range=ranges[-1]))
        assert str(from_range.value) == str(from_reader.value)
    with pytest.raises(fieldwick.ParseError) as from_count:
        fieldwick.count(path, threads=3)
    assert str(from_count.value) == str(from_reader.value)
    assert from_count.value.kind == "byte_after_quote"


def test_empty_and_missing_files(write_file, tmp_path):
    path = write_file(b"")
    assert fieldwick.count(path) == (0, 0)
    assert fieldwick.split_points(path, 4) == []
    with pytest.raises(FileNotFoundError):
        fieldwick.count(str(tmp_path / "missing.csv"))
    with pytest.raises(ValueError):
        fieldwick.split_points(path, 0)


def outcome(fn):
    """What fn returns, or the place of the ParseError it raises."""
    try:
        return fn()
    except fieldwick.ParseError as e:
        return ("error", e.kind, e.byte, e.line, e.record, e.field)


@pytest.mark.parametrize("strict", [False, True])
@pytest.mark.parametrize("trim", [False, True])
def test_random_inputs_split_anywhere_read_back_as_one_pass(strict, trim, tmp_path):
    # Quotes, delimiters, spaces, CR and LF in every order: blocks that start inside quoted
    # fields, after a CR, on empty lines, inside a field that spans several blocks.
    rng = random.Random(2600 + 2 * strict + trim)
    path = str(tmp_path / "random.csv")
    opts = {"strict": strict, "trim": trim}
    for _ in range(150):
        data = bytes(rng.choice(b'a,"\r\n\n ') for _ in range(rng.randrange(0, 60)))
        with open(path, "wb") as f:
            f.write(data)
        whole = outcome(lambda: list(fieldwick.reader(path, **opts)))
        assert outcome(lambda: tuple(fieldwick.count(path, **opts))) == (
            whole if whole and whole[0] == "error" else
            (len(whole), sum(len(r) for r in whole))), data
        for n in (2, 3, 5, 17, 60):
            def by_ranges():
                return [rec for r in fieldwick.split_points(path, n, **opts)
                        for rec in fieldwick.reader(path, range=r, **opts)]
            assert outcome(by_ranges) == whole, (data, n)


def test_a_byte_order_mark_before_a_quoted_field(write_file):
    # The reader drops the mark; kept, it would make the quote malformed.
    data = b'\xef\xbb\xbf"id",x\n' + hard_records(30)[14:]
    path = write_file(data)
    whole = list(fieldwick.reader(path))
    assert whole[0] == ["id", "x"]
    assert fieldwick.count(path, threads=2) == (len(whole), sum(len(r) for r in whole))
    ranges = fieldwick.split_points(path, 8)
    assert [rec for r in ranges for rec in fieldwick.reader(path, range=r)] == whole
    with pytest.raises(fieldwick.ParseError):
        fieldwick.count(path, keep_bom=True)
