#!/usr/bin/env bash
# python.sh [--size-mb N] [--workers N] [--runs N] [--blocksize B]
#
# The Python module against Dask's reader, pandas and Python's csv module (python_bench.py):
# builds the module in build/ at the top of the tree (Release), installs with apt-get only the
# packages that are missing, keeps the generated files in build-bench/ for the next run, and
# prints Markdown. Debian's interpreter is used: its packages hold Dask and pandas.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3

need=()
for pkg in pybind11-dev python3-dev python3-dask python3-distributed python3-pandas; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target fieldwick_python >/dev/null
mkdir -p "$root/build-bench"
PYTHONPATH="$root/build/python" PYTHONDONTWRITEBYTECODE=1 \
  "$python" "$root/bench/python_bench.py" --dir "$root/build-bench" "$@"
