"""Shared fixtures: inputs written to files in pytest's temporary folder."""

import contextlib
import os
import threading

import pytest


@pytest.fixture
def write_file(tmp_path):
    """write_file(bytes) -> path of a new file holding them."""
    count = [0]

    def write(data, name=None):
        count[0] += 1
        path = tmp_path / (name or f"input{count[0]}.csv")
        path.write_bytes(data)
        return str(path)

    return write


@contextlib.contextmanager
def fed_pipe(folder, data):
    """A named pipe in folder, as a path, that a thread writes data into once it is opened."""
    fifo = str(folder / "pipe")
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as f:
            f.write(data)

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        yield fifo
    finally:
        writer.join()


# Records whose quoted fields hold line feeds, CR LF pairs, delimiters and doubled quotes, with
# empty lines between: what cuts at raw line feeds get wrong.
def hard_records(n):
    out = bytearray(b"id,text,note\r\n")
    for i in range(n):
        if i % 3 == 0:
            out += b'%d,"line one\nline ""two""\n, three",x\n' % i
        elif i % 3 == 1:
            out += b'%d,plain,"a,b"\r\n\n' % i
        else:
            out += b'%d,"\n\n",\n' % i
    return bytes(out)
