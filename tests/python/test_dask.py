"""fieldwick.dask.read_csv on a LocalCluster of two worker processes."""

import io

import pandas as pd
import pytest

import fieldwick
import fieldwick.dask
from conftest import hard_records

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


def pandas_reads(data):
    return pd.read_csv(io.BytesIO(data), dtype=str, keep_default_na=False)


def test_quoted_line_feeds_give_pandas_rows(client, write_file):
    data = hard_records(200)
    path = write_file(data)
    frame = fieldwick.dask.read_csv(path, blocksize=300)
    assert frame.npartitions > 10
    assert len(frame) == len(pandas_reads(data)) == 200
    got = frame.compute().reset_index(drop=True)
    pd.testing.assert_frame_equal(got, pandas_reads(data))
    # Each partition holds the records that start in its block, in order, none twice.
    lengths = frame.map_partitions(len).compute().tolist()
    assert sum(lengths) == 200 and lengths.count(0) < len(lengths)


def test_fields_longer_than_blocks(client, write_file):
    # Blocks that lie wholly inside one quoted field hold no record start.
    data = b"k,v\n" + b"".join(b'%d,"%s"\n' % (i, b"x\n" * (i * 40)) for i in range(12))
    path = write_file(data)
    frame = fieldwick.dask.read_csv(path, blocksize=64)
    lengths = frame.map_partitions(len).compute().tolist()
    assert sum(lengths) == 12 and lengths.count(0) > len(lengths) // 2
    pd.testing.assert_frame_equal(frame.compute().reset_index(drop=True), pandas_reads(data))


def test_columns_are_str_and_dtype_converts(client, write_file):
    path = write_file(b"n,x\n1,a\n2,\n")
    frame = fieldwick.dask.read_csv(path, blocksize=4)
    assert list(frame.dtypes) == [object, object]
    assert frame.compute()["x"].tolist() == ["a", ""]
    typed = fieldwick.dask.read_csv(path, blocksize=4, dtype={"n": "int64"})
    assert typed.dtypes["n"] == "int64"
    assert typed["n"].sum().compute() == 3


def test_without_header_and_with_names(client, write_file):
    path = write_file(b'1,"a\nb"\n2,c\n')
    plain = fieldwick.dask.read_csv(path, header=False, blocksize=3).compute()
    assert list(plain.columns) == [0, 1] and plain[1].tolist() == ["a\nb", "c"]
    named = fieldwick.dask.read_csv(path, header=False, names=["k", "v"]).compute()
    assert named["k"].tolist() == ["1", "2"]


def test_parse_error_has_its_whole_file_place(client, write_file):
    data = hard_records(120) + b'9,"x"y,z\n' + hard_records(3)[14:]
    path = write_file(data)
    with pytest.raises(fieldwick.ParseError) as from_reader:
        list(fieldwick.reader(path))
    with pytest.raises(fieldwick.ParseError) as caught:
        len(fieldwick.dask.read_csv(path, blocksize=256))
    e, want = caught.value, from_reader.value
    assert (e.kind, e.byte, e.line, e.record, e.field) == (
        want.kind, want.byte, want.line, want.record, want.field)
    assert e.record == 121


def test_a_record_of_another_width(client, write_file):
    path = write_file(b"a,b\n1,2\n" + b"3,4\n" * 40 + b'"5\n",6,7\n8,9\n')
    with pytest.raises(fieldwick.ParseError) as caught:
        fieldwick.dask.read_csv(path, blocksize=32).compute()
    e = caught.value
    assert (e.kind, e.record, e.field, e.line, e.byte) == ("width", 42, 3, 43, 168)


def test_byte_order_mark_before_a_quoted_header(client, write_file):
    data = b'\xef\xbb\xbf"id",text,note\n' + hard_records(60)[14:]
    path = write_file(data)
    got = fieldwick.dask.read_csv(path, blocksize=200).compute()
    whole = list(fieldwick.reader(path))
    assert list(got.columns) == whole[0]
    assert got.values.tolist() == whole[1:]


def test_empty_file(client, write_file):
    frame = fieldwick.dask.read_csv(write_file(b""))
    assert len(frame) == 0 and list(frame.columns) == []
