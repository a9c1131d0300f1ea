#!/bin/sh
# Runs one fuzz target over its committed seeds.
# Usage: run_fuzz_target.sh TARGET SEEDS WORK [libFuzzer options...]
# WORK is emptied first; the inputs the run finds and any crash go there.
set -eu
target=$1
seeds=$2
work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/crashes"
exec "$target" -artifact_prefix="$work/crashes/" "$@" "$work/corpus" "$seeds"
