"""The Python blocks of README.md, cut out of it and run as scripts on a small data.csv."""

import os
import re
import subprocess
import sys

import pytest

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
BLOCKS = re.findall(r"^```python\n(.*?)^```", open(README).read(), re.S | re.M)
DATA = b'name,n\nAnn,1\n"Bo\nB",2\nCy,3\n'

# What each block prints, in order, in part.
WANT = [
    ["{'name': 'Ann', 'n': '1'}", "{'name': 'Bo\\nB', 'n': '2'}",
     "Counts(records=4, fields=8)", "[['name', 'n'], ['Ann', '1']]"],
    ["byte_after_quote 29 3 2 1"],
    ["3 6"],
]


def test_every_block_is_checked():
    assert len(BLOCKS) == len(WANT)


@pytest.mark.parametrize("i", range(len(WANT)))
def test_readme_block_runs(i, tmp_path):
    (tmp_path / "data.csv").write_bytes(DATA)
    script = tmp_path / f"block{i}.py"
    script.write_text(BLOCKS[i])
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    for text in WANT[i]:
        assert text in done.stdout, done.stdout
    if i == 0:
        assert fieldwick_rows(tmp_path / "out.csv") == [["name", "note"],
                                                        ["Ann", 'said "hi",\nthen left']]


def fieldwick_rows(path):
    import fieldwick
    return list(fieldwick.reader(str(path)))
