#!/bin/bash
# Runs one fuzz target: run.sh <fuzz build dir> <target> <seconds> [libFuzzer options...]
# Corpus in <build>/corpus/<target> (make_seeds.sh fills it), findings in <build>/artifacts/<target>/.
set -euo pipefail
build=$(realpath "$1"); name=$2; secs=$3; shift 3
case $name in
  disc) len=80000 ;;
  chd) len=24000 ;;
  memcard) len=140000 ;;
  *) len=8192 ;;
esac
mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
cd "$build/artifacts/$name"
exec "$build/fuzz/fuzz_$name" "$build/corpus/$name" -max_total_time="$secs" -max_len=$len -timeout=10 \
  -rss_limit_mb=2048 -malloc_limit_mb=256 -close_fd_mask=3 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/$name/" "$@"
