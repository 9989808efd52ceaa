"""fieldwick.reader: records from every kind of source, errors with their place, ranges."""

import io
import os
import pickle
import threading

import pytest

import fieldwick

from conftest import fed_pipe

# (input, reader options, records)
CASES = [
    (b"a,b\n1,2\n", {}, [["a", "b"], ["1", "2"]]),
    (b"a,b\n1,2", {}, [["a", "b"], ["1", "2"]]),
    (b"a,b\r\n\r\n\n1,2\r\n", {}, [["a", "b"], ["1", "2"]]),
    (b'"x\ny",2\n"a""b",""\n', {}, [["x\ny", "2"], ['a"b', ""]]),
    (b'"a,b\r\nc"\n', {}, [["a,b\r\nc"]]),
    (b"a,\n,\n", {}, [["a", ""], ["", ""]]),
    (b" a ,\tb \n", {}, [[" a ", "\tb "]]),
    (b" a ,\tb \n", {"trim": True}, [["a", "b"]]),
    (b"a\tb\t\n", {"delimiter": "\t"}, [["a", "b", ""]]),
    (b"a;'b;c'\n", {"delimiter": ";", "quote": "'"}, [["a", "b;c"]]),
    (b'ab"c,"x"y\n', {"strict": False}, [['ab"c', 'x"y\n']]),
    (b'"open', {"strict": False}, [["open"]]),
    (b"\xef\xbb\xbfname\n", {}, [["name"]]),
    (b"\xef\xbb\xbfname\n", {"keep_bom": True}, [["\ufeffname"]]),
    ("naïve,日本\n".encode(), {}, [["naïve", "日本"]]),
    (b"", {}, []),
    (b"\n\n", {}, []),
]


class TrickleFile:
    """A binary file object whose read() gives a few bytes at a time, as a pipe may."""

    def __init__(self, data):
        self._data, self._at = data, 0

    def read(self, n=-1):
        take = min(n, 1 + self._at % 3)
        piece = self._data[self._at:self._at + take]
        self._at += len(piece)
        return piece


@pytest.mark.parametrize("data,opts,want", CASES)
@pytest.mark.parametrize("source", ["bytes", "bytearray", "path", "BytesIO", "trickle"])
def test_records_from_every_source(data, opts, want, source, write_file):
    make = {
        "bytes": lambda: fieldwick.reader(data, **opts),
        "bytearray": lambda: fieldwick.reader(bytearray(data), **opts),
        "path": lambda: fieldwick.reader(write_file(data), **opts),
        "BytesIO": lambda: fieldwick.reader(io.BytesIO(data), **opts),
        "trickle": lambda: fieldwick.reader(TrickleFile(data), **opts),
    }[source]
    assert list(make()) == want


@pytest.mark.parametrize("data,opts,want", CASES)
@pytest.mark.parametrize("block", [1, 2, 5])
def test_records_cut_into_tiny_blocks(data, opts, want, block):
    assert list(fieldwick.reader(data, _block_size=block, **opts)) == want


def test_raw_gives_bytes_and_takes_any_encoding():
    assert list(fieldwick.reader(b'\xff,"a\nb"\n', raw=True)) == [[b"\xff", b"a\nb"]]
    with pytest.raises(UnicodeDecodeError):
        list(fieldwick.reader(b"\xff,a\n"))


def test_next_and_iteration_share_one_position():
    r = fieldwick.reader(b"1\n2\n3\n")
    assert next(r) == ["1"]
    assert list(r) == [["2"], ["3"]]
    with pytest.raises(StopIteration):
        next(r)


# (input, options, kind, byte, line, record, field, records read before the error)
ERRORS = [
    (b'a,b\n1,x"y\n', {}, "quote_in_field", 7, 2, 1, 1, 1),
    (b'a,b\n1,"x" y\n', {}, "byte_after_quote", 9, 2, 1, 1, 1),
    (b'a,b\n1,"x"  "\n', {"trim": True}, "byte_after_quote", 11, 2, 1, 1, 1),
    (b'a\n"x\ny"z\n', {}, "byte_after_quote", 7, 3, 1, 0, 1),
    (b'a,b\n\n1,"open\n\n', {}, "unterminated", 14, 5, 1, 1, 1),
    (b'"x"y', {}, "byte_after_quote", 3, 1, 0, 0, 0),
]


@pytest.mark.parametrize("data,opts,kind,byte,line,record,field,before", ERRORS)
@pytest.mark.parametrize("block", [1, 3, 1 << 16])
def test_errors_tell_their_place_after_the_records_before(data, opts, kind, byte, line, record,
                                                           field, before, block):
    r = fieldwick.reader(data, _block_size=block, **opts)
    got = []
    with pytest.raises(fieldwick.ParseError) as caught:
        for rec in r:
            got.append(rec)
    e = caught.value
    assert (e.kind, e.byte, e.line, e.record, e.field) == (kind, byte, line, record, field)
    assert len(got) == before
    assert isinstance(e, ValueError)
    assert f"line {line}" in str(e)


def test_parse_error_survives_pickling():
    with pytest.raises(fieldwick.ParseError) as caught:
        list(fieldwick.reader(b'a\nb"\n'))
    back = pickle.loads(pickle.dumps(caught.value))
    assert type(back) is fieldwick.ParseError
    assert (back.kind, back.byte, back.line, back.record, back.field, str(back)) == (
        "quote_in_field", 3, 2, 1, 0, str(caught.value))


def test_error_message_names_the_file(write_file):
    path = write_file(b'a\nb"\n')
    with pytest.raises(fieldwick.ParseError, match="input.*line 2"):
        list(fieldwick.reader(path))


def test_bad_sources_and_settings(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        fieldwick.reader(str(tmp_path / "missing.csv"))
    assert caught.value.filename.endswith("missing.csv")
    with pytest.raises(IsADirectoryError):
        fieldwick.reader(tmp_path)
    with pytest.raises(TypeError):
        fieldwick.reader(io.StringIO("a,b\n"))
    with pytest.raises(TypeError):
        fieldwick.reader(42)
    for bad in [{"delimiter": ""}, {"delimiter": ";;"}, {"quote": "\n"}, {"delimiter": '"'},
                {"delimiter": "é"}]:
        with pytest.raises(ValueError):
            fieldwick.reader(b"", **bad)
    with pytest.raises(ValueError):
        fieldwick.reader(b"a", range=(0, 1))


def test_a_named_pipe_is_read_as_it_comes(tmp_path):
    with fed_pipe(tmp_path, b'a,"b\nc"\n' * 50000) as fifo:
        assert list(fieldwick.reader(fifo)) == [["a", "b\nc"]] * 50000


def test_a_reader_refuses_a_second_thread_while_it_parses():
    asked, go_on = threading.Event(), threading.Event()

    class Waiting:
        def __init__(self):
            self.data = [b"a\n", b"b\n", b""]

        def read(self, n):
            if len(self.data) == 2:
                asked.set()
                go_on.wait(10)
            return self.data.pop(0)

    r = fieldwick.reader(Waiting(), _block_size=2)
    assert next(r) == ["a"]
    got = []
    first = threading.Thread(target=lambda: got.extend(r))
    first.start()
    assert asked.wait(10)
    with pytest.raises(RuntimeError, match="another thread"):
        next(r)
    go_on.set()
    first.join()
    assert got == [["b"]]


def test_a_failing_file_object_raises_its_own_error():
    class Broken:
        def read(self, n):
            raise OSError(5, "device gone")

    with pytest.raises(OSError, match="device gone"):
        list(fieldwick.reader(Broken()))


def test_context_manager_closes_the_file(write_file):
    path = write_file(b"a\nb\n" * 1000)
    open_files = lambda: len(os.listdir("/proc/self/fd"))
    before = open_files()
    with fieldwick.reader(path, _block_size=4) as r:
        assert next(r) == ["a"]
        assert open_files() == before + 1
    assert open_files() == before
    assert list(r) == [["b"]]  # what was parsed before the close, and no more


@pytest.mark.parametrize("block", [1, 7, 1 << 16])
def test_ranges_read_exactly_the_records_that_start_in_them(block, write_file):
    from conftest import hard_records
    data = hard_records(12)
    path = write_file(data)
    whole = list(fieldwick.reader(path))
    # Cut anywhere split_points may cut: after each line feed at a record start (empty lines
    # make cuts at which no record starts).
    cuts = [b for b, _ in fieldwick.split_points(path, len(data))] + [len(data)]
    assert len(cuts) > len(whole)
    read = lambda b, e: list(fieldwick.reader(path, range=(b, e), _block_size=block))
    for i, b in enumerate(cuts):
        for e in cuts[i:]:
            assert read(0, b) + read(b, e) + read(e, len(data)) == whole, (b, e)


def test_a_range_ending_inside_a_record_keeps_that_record(write_file):
    path = write_file(b'a\n"b\nc"\nd\n')
    assert list(fieldwick.reader(path, range=(0, 4))) == [["a"], ["b\nc"]]
    assert list(fieldwick.reader(path, range=(0, 2))) == [["a"]]
    assert list(fieldwick.reader(path, range=(2, 2))) == []


def test_error_in_a_range_has_its_place_in_the_whole_file(write_file):
    path = write_file(b'h\n"1\n"\n2\n3"\n')
    starts = [b for b, _ in fieldwick.split_points(path, 100, strict=False)]
    with pytest.raises(fieldwick.ParseError) as caught:
        list(fieldwick.reader(path, range=(starts[-1], 20)))
    e = caught.value
    assert (e.kind, e.byte, e.line, e.record, e.field) == ("quote_in_field", 10, 5, 3, 0)
