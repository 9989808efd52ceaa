"""fieldwick.writer: what it writes reads back as the same rows."""

import io

import pytest

import fieldwick

ROWS = [
    ["plain", "two words", ""],
    ["a,b", 'say "hi"', "line\nfeed", "cr\r\nlf"],
    [" lead", "trail\t", "naïve"],
    [""],
    ["", ""],
]


@pytest.mark.parametrize("quoting", ["minimal", "all"])
@pytest.mark.parametrize("delimiter,quote", [(",", '"'), (";", "'"), ("\t", '"')])
def test_rows_read_back_the_same(quoting, delimiter, quote):
    out = io.BytesIO()
    w = fieldwick.writer(out, delimiter=delimiter, quote=quote, quoting=quoting)
    w.writerows(ROWS)
    w.writerow(["after"])
    back = list(fieldwick.reader(out.getvalue(), delimiter=delimiter, quote=quote))
    assert back == ROWS + [["after"]]
    back_trimmed = list(fieldwick.reader(out.getvalue(), delimiter=delimiter, quote=quote,
                                         trim=True))
    assert back_trimmed == ROWS + [["after"]]


def test_what_minimal_quoting_writes():
    out = io.StringIO()
    w = fieldwick.writer(out)
    w.writerow(["a", "b,c", None, 3, 1.5, b"raw", 'q"x', " s"])
    w.writerow([""])
    w.writerow([])
    assert out.getvalue() == 'a,"b,c",,3,1.5,raw,"q""x"," s"\n""\n\n'


def test_quoting_all_and_line_terminator():
    out = io.StringIO()
    fieldwick.writer(out, quoting="all", lineterminator="\r\n").writerow(["a", ""])
    assert out.getvalue() == '"a",""\r\n'


def test_a_path_is_opened_and_closed(tmp_path):
    path = tmp_path / "out.csv"
    with fieldwick.writer(path) as w:
        w.writerows([["x", "y"], ["1", "2"]])
    assert path.read_bytes() == b"x,y\n1,2\n"


def test_a_bad_row_leaves_the_rows_before_it():
    out = io.StringIO()
    w = fieldwick.writer(out)

    class Unprintable:
        def __str__(self):
            raise RuntimeError("no text")

    with pytest.raises(RuntimeError):
        w.writerows([["ok"], ["half", Unprintable()], ["never"]])
    assert out.getvalue() == "ok\n"
    with pytest.raises(TypeError):
        w.writerow(5)
    with pytest.raises(ValueError):
        fieldwick.writer(out, quoting="sometimes")


def test_a_full_device_raises():
    with open("/dev/full", "wb", buffering=0) as full:
        with pytest.raises(OSError):
            fieldwick.writer(full).writerow(["x"])
