"""The exception the parser raises, kept in a module of its own so that the extension can
create it and pickle can find it again in another process (a Dask worker's error reaches the
client that way)."""

_REASONS = {
    "quote_in_field": "quote inside an unquoted field",
    "byte_after_quote": "unexpected byte after a closing quote",
    "unterminated": "quoted field not closed at the end of the input",
}


class ParseError(ValueError):
    """Malformed CSV under strict reading, or a record of the wrong width.

    The attributes give the place in the whole input: ``kind`` (``"quote_in_field"``,
    ``"byte_after_quote"``, ``"unterminated"`` or ``"width"``), ``byte`` (0-based offset of
    the failing byte; the input's size for ``"unterminated"``; the record's first byte for
    ``"width"``), ``line`` (1-based), ``record`` and ``field`` (0-based, a header counting as
    record 0; for ``"width"`` the number of fields the record has).
    """

    def __init__(self, message, kind, byte, line, record, field):
        super().__init__(message, kind, byte, line, record, field)
        self.kind = kind
        self.byte = byte
        self.line = line
        self.record = record
        self.field = field

    def __str__(self):
        return self.args[0]


def make(name, kind, byte, line, record, field, want=None):
    """The ParseError for this place, with its message; ``want`` is the width expected."""
    where = f"{name}: " if name else ""
    if kind == "width":
        text = f"record {record} has {field} fields, not {want}"
    else:
        text = _REASONS.get(kind, kind)
    return ParseError(f"{where}line {line}, record {record}, field {field} (byte {byte}): {text}"
                      if kind != "width" else f"{where}line {line} (byte {byte}): {text}",
                      kind, byte, line, record, field)
