#!/usr/bin/env bash
# Builds the Rust peers offline from the crate sources that Debian's librust-csv-dev installs.
#
# Usage: bench/peers/rust/build.sh BUILD_DIR
# Cargo gets a home of its own inside BUILD_DIR whose config replaces the public registry with
# that folder, so nothing is fetched and the user's cargo setup is left alone. The lock file and
# the target folder stay in BUILD_DIR too. Prints the folder holding the programs.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:?usage: build.sh BUILD_DIR}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

registry=$(dpkg -L librust-csv-dev 2>/dev/null | grep -E '/csv-[0-9][^/]*$' | head -n 1 || true)
if [[ -z $registry ]]; then
    echo "librust-csv-dev is not installed" >&2
    exit 2
fi
registry=$(dirname "$registry")

export CARGO_HOME=$build_dir/cargo-home
mkdir -p "$CARGO_HOME"
cat >"$CARGO_HOME/config.toml" <<CONF
[source.crates-io]
replace-with = "debian"

[source.debian]
directory = "$registry"

[net]
offline = true
CONF

# The sources are copied so that Cargo.lock lands in the build folder, not in the repository.
rm -rf "$build_dir/src-copy"
mkdir -p "$build_dir/src-copy"
cp -r "$src_dir/Cargo.toml" "$src_dir/src" "$build_dir/src-copy/"
cargo build --release --offline --quiet \
    --manifest-path "$build_dir/src-copy/Cargo.toml" \
    --target-dir "$build_dir/target" >&2
echo "$build_dir/target/release"
