import os
from typing import IO, Any, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

_Path = Union[str, "os.PathLike[str]"]
_Source = Union[_Path, bytes, bytearray, memoryview, IO[bytes]]
_Byte = Union[str, bytes]

class ParseError(ValueError):
    kind: str
    byte: int
    line: int
    record: int
    field: int
    def __init__(self, message: str, kind: str, byte: int, line: int, record: int,
                 field: int) -> None: ...

class Counts(NamedTuple):
    records: int
    fields: int

# A path to a compressed file (gzip, BGZF, zstd, xz, bzip2, told by its first bytes) is read
# decoded; a bad stream raises OSError, a range of one ValueError. Bytes and file objects stay
# as they are.
class reader:
    def __init__(self, source: _Source, delimiter: _Byte = ",", quote: _Byte = '"',
                 strict: bool = True, trim: bool = False,
                 range: Optional[Tuple[int, int]] = None, raw: bool = False,
                 keep_bom: bool = False) -> None: ...
    def __iter__(self) -> Iterator[List[Any]]: ...
    def __next__(self) -> List[Any]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "reader": ...
    def __exit__(self, *exc: object) -> bool: ...

def count(path: _Path, threads: Optional[int] = None, delimiter: _Byte = ",",
          quote: _Byte = '"', strict: bool = True, trim: bool = False,
          keep_bom: bool = False) -> Counts: ...

def split_points(path: _Path, n: int, delimiter: _Byte = ",", quote: _Byte = '"',
                 strict: bool = True, trim: bool = False,
                 keep_bom: bool = False) -> List[Tuple[int, int]]: ...

class writer:
    def __init__(self, file: Union[_Path, IO[str], IO[bytes]], delimiter: _Byte = ",",
                 quote: _Byte = '"', quoting: str = "minimal",
                 lineterminator: str = "\n") -> None: ...
    def writerow(self, row: Iterable[Any]) -> None: ...
    def writerows(self, rows: Iterable[Iterable[Any]]) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "writer": ...
    def __exit__(self, *exc: object) -> bool: ...
