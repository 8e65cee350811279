# Shared by scripts/fuzz-smoke and scripts/fuzz-random (sourced, not run):
# the fuzzer's build and the report of a failed run.

# Builds the libFuzzer target with AddressSanitizer and UBSan in the folder
# `fuzz_build`, guided by coverage or not (ON/OFF, see tests/fuzz/CMakeLists.txt).
# K4950_BUILD_JOBS sets the parallel jobs (default: every core).
fuzz_build_target() {
  local guided=$2
  fuzz_binary="$fuzz_build/k4950_fuzz_transfer"
  if ! command -v clang++-14 >/dev/null; then
    echo "$1: clang++-14 is missing (scripts/setup installs clang-14 and libclang-rt-14-dev)" >&2
    exit 1
  fi
  cmake -S . -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DK4950_FUZZ=ON -DK4950_FUZZ_GUIDED="$guided" -DK4950_SANITIZE=address -DK4950_BUILD_GUI=OFF \
    >"$fuzz_build.configure.log" 2>&1 ||
    { cat "$fuzz_build.configure.log" >&2; exit 1; }
  cmake --build "$fuzz_build" -j"${K4950_BUILD_JOBS:-$(nproc)}" --target k4950_fuzz_transfer \
    >"$fuzz_build/build.log" 2>&1 ||
    { grep -E "error|Error" "$fuzz_build/build.log" | head -30 >&2
      echo "$1: build failed (see $fuzz_build/build.log)" >&2; exit 1; }
  rm -f "$fuzz_build"/crash-* "$fuzz_build"/timeout-* "$fuzz_build"/oom-* "$fuzz_build"/leak-*
}

# After libFuzzer ended with `status`: the figures, and on failure what broke
# and how to replay it. Returns the status to exit with.
fuzz_report() {
  local name=$1 status=$2 log=$3
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log" || true
  if [ "$status" -eq 0 ]; then
    echo "$name: passed: no crash, hang or broken rule"
    return 0
  fi
  echo "$name: FAILED (libFuzzer exit status $status)" >&2
  grep -E 'broken:|ERROR:|SUMMARY:|hung|^  (port|content|reactions|stream)|^(upload|download)' \
    "$log" >&2 || tail -40 "$log" >&2
  local artifact
  for artifact in "$fuzz_build"/crash-* "$fuzz_build"/timeout-* "$fuzz_build"/oom-* "$fuzz_build"/leak-*; do
    [ -e "$artifact" ] || continue
    echo "$name: replay with: $fuzz_binary $artifact" >&2
    echo "$name: once fixed, keep it as a seed: add it to tests/fuzz/make-corpus" >&2
  done
  return 1
}
