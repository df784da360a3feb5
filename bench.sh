#!/usr/bin/env bash
# Builds Release in build-bench/, runs every benchmark in bench/ and prints one
# table of figures beside their floors; the table also goes into
# docs/PERFORMANCE.md. BENCH_QUICK=1 gives a shorter run.
set -euo pipefail
cd "$(dirname "$0")"
# Only the table goes to standard output; everything else to standard error.
scripts/install-deps.sh >&2
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWHORL_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >&2

results=build-bench/results
rm -rf "$results"
mkdir -p "$results"

# Ours first, in the order of the table; then any other benchmark in bench/.
order=(simulation draw post program startup)
for f in bench/*_bench.cpp; do
  name=$(basename "$f" _bench.cpp)
  [[ " ${order[*]} " == *" $name "* ]] || order+=("$name")
done

files=()
start=$(date +%s)
for name in "${order[@]}"; do
  exe=build-bench/bench/${name}_bench
  [ -x "$exe" ] || continue
  echo "running ${name}_bench ..." >&2
  t0=$(date +%s)
  # A benchmark that fails still leaves its rows; the table says what is missing.
  if ! "$exe" --benchmark_format=json >"$results/$name.json" 2>"$results/$name.log"; then
    echo "  ${name}_bench failed, see $results/$name.log" >&2
  fi
  echo "  $(( $(date +%s) - t0 )) s" >&2
  if jq -e '.benchmarks' "$results/$name.json" >/dev/null 2>&1; then files+=("$results/$name.json"); fi
done
total=$(( $(date +%s) - start ))
if [ ${#files[@]} -eq 0 ]; then
  echo "no benchmark produced results; see $results/*.log" >&2
  exit 1
fi

table=$results/table.md
{
  jq -rs '
    (map(.context) | add) as $c
    | "Measured \($c.date) on \($c.host_name): \($c.num_cpus) cores, "
      + "\($c.engine_threads // "?") engine threads, OpenGL renderer \($c.gl_renderer // "unknown"); "
      + "load average at the start of each program: "
      + (map(.context.load_avg[0] // 0 | . * 10 | round / 10 | tostring) | join(", ")) + "."' "${files[@]}"
  if [ "${BENCH_QUICK:-0}" != 0 ]; then how='a quick run (`BENCH_QUICK=1 ./bench.sh`)'; else how='a full run (`./bench.sh`)'; fi
  echo "Figures of $how that took ${total} s."
  echo
  bench/report.sh "${files[@]}"
} >"$table"
cat "$table"

# The table replaces what stands between the two markers of docs/PERFORMANCE.md.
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
