#!/usr/bin/env bash
# Builds Release in build-bench/, runs every benchmark in bench/ on all cores,
# then the whole-program ones again on two cores (taskset -c 0,1 with
# LP_NUM_THREADS=2 for llvmpipe), and prints the tables of figures beside
# their floors; they also go into docs/PERFORMANCE.md. BENCH_QUICK=1 gives a
# shorter run; BENCH_SMALL=0 leaves out the two-core pass.
set -euo pipefail
cd "$(dirname "$0")"
# Only the tables go to standard output; everything else to standard error.
scripts/install-deps.sh test >&2
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWHORL_TESTS=OFF >/dev/null
cmake --build build-bench -j "${CMAKE_BUILD_PARALLEL_LEVEL:-${JOBS:-$(nproc)}}" >&2

results=build-bench/results
rm -rf "$results"
mkdir -p "$results/all" "$results/small"

# The whole program first, in the order of the table; then any other benchmark in bench/.
order=(program window memory filters simulation sim_step startup)
for f in bench/*_bench.cpp; do
  name=$(basename "$f" _bench.cpp)
  [[ " ${order[*]} " == *" $name "* ]] || order+=("$name")
done
# What runs again on two cores: the whole program, and the filters it runs.
small_order=(program window memory filters)

# run_one OUT_DIR NAME PREFIX...: runs one benchmark under the prefix command
# and adds its JSON to `files` when it holds results.
run_one() {
  local out=$1 name=$2; shift 2
  local exe=build-bench/bench/${name}_bench
  [ -x "$exe" ] || return 0
  echo "running ${name}_bench ${*:+under $* }..." >&2
  local t0; t0=$(date +%s)
  # A benchmark that fails or hangs still leaves its rows; the table says what is missing.
  if ! "$@" timeout --kill-after=10 900 "$exe" --benchmark_format=json >"$out/$name.json" 2>"$out/$name.log"; then
    echo "  ${name}_bench failed, see $out/$name.log" >&2
  fi
  echo "  $(( $(date +%s) - t0 )) s" >&2
  if jq -e '.benchmarks' "$out/$name.json" >/dev/null 2>&1; then files+=("$out/$name.json"); fi
}

# header FILES...: one line naming the machine and the run.
header() {
  jq -rs '
    (map(.context) | add) as $c
    | "Measured \($c.date) on \($c.host_name): \($c.usable_cores // $c.num_cpus) of \($c.num_cpus) cores usable, "
      + "\($c.engine_threads // "?") engine threads, LP_NUM_THREADS \($c.lp_num_threads // "default"), "
      + "back end \($c.backend // "?"), OpenGL renderer \($c.gl_renderer // "unknown"); "
      + "load average at the start of each program: "
      + (map(.context.load_avg[0] // 0 | . * 10 | round / 10 | tostring) | join(", ")) + "."' "$@"
}

if [ "${BENCH_QUICK:-0}" != 0 ]; then how='a quick run (`BENCH_QUICK=1 ./bench.sh`)'; else how='a full run (`./bench.sh`)'; fi
table=$results/table.md

files=()
start=$(date +%s)
for name in "${order[@]}"; do run_one "$results/all" "$name" env; done
all_files=("${files[@]}")
all_s=$(( $(date +%s) - start ))

small_files=()
small_s=0
small_note=""
if [ "${BENCH_SMALL:-1}" = 0 ]; then
  small_note="left out (BENCH_SMALL=0)."
elif ! command -v taskset >/dev/null || [ "$(nproc)" -lt 3 ]; then
  small_note="left out: this machine has $(nproc) cores (or no taskset), so the table above is the small machine's."
else
  files=()
  start=$(date +%s)
  for name in "${small_order[@]}"; do run_one "$results/small" "$name" taskset -c 0,1 env LP_NUM_THREADS=2; done
  small_files=("${files[@]}")
  small_s=$(( $(date +%s) - start ))
fi

if [ ${#all_files[@]} -eq 0 ]; then
  echo "no benchmark produced results; see $results/*/*.log" >&2
  exit 1
fi

{
  echo "### All cores"
  echo
  header "${all_files[@]}"
  echo "Figures of $how; this part took ${all_s} s."
  echo
  bench/report.sh "${all_files[@]}"
  echo
  echo "### Two cores (\`taskset -c 0,1\`, \`LP_NUM_THREADS=2\`)"
  echo
  if [ ${#small_files[@]} -gt 0 ]; then
    header "${small_files[@]}"
    echo "The whole-program benchmarks and the filters again; this part took ${small_s} s."
    echo
    bench/report.sh "${small_files[@]}"
  else
    echo "${small_note:-No results: see $results/small/*.log.}"
  fi
} >"$table"
cat "$table"

# The tables replace what stands between the two markers of docs/PERFORMANCE.md.
doc=docs/PERFORMANCE.md
begin='<!-- bench.sh writes the table below; edits between these lines are lost -->'
end='<!-- end of the table -->'
if [ ! -f "$doc" ] || ! grep -qF -- "$begin" "$doc"; then
  printf '# Performance\n\n%s\n%s\n' "$begin" "$end" >>"$doc"
fi
awk -v begin="$begin" -v end="$end" -v table="$table" '
  $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }' "$doc" >"$doc.new"
mv "$doc.new" "$doc"

# The page in headless Chromium, when the web site is built (WEB_BUILD_ONLY=1 ./web.sh);
# its table goes by hand into the section "In a browser" of docs/PERFORMANCE.md.
if [ -f build-web/site/index.html ]; then
  tests/web/setup.sh >&2
  echo
  echo "### In a browser (\`node bench/web_bench.mjs\`)"
  echo
  node bench/web_bench.mjs || echo "the browser benchmark failed; see above" >&2
fi
