#!/usr/bin/env bash
# Turns the JSON of Google Benchmark runs into one Markdown table, in the
# order the files are given. Rows that carry a figure and a floor (see
# bench/support.h) get a ratio and their target; any other benchmark is
# listed with its time. "Met" gives the distance to the target: the ratio or
# the figure over its limit for costs, the limit over the figure for a rate
# that must reach it; below 1 is met.
#
#   bench/report.sh results/a.json results/b.json ... > table.md
set -euo pipefail

# One tab-separated line a benchmark: title, unit, kind, figure, floor,
# ratio, goal, target, error.
rows() {
  jq -r '
    .benchmarks[]
    | select((.run_type // "iteration") == "iteration")
    | if (.error_occurred // false) then
        [.name, "", "error", 0, 0, 0, 0, 0, (.error_message // "failed")]
      elif ((.label // "") | test("\\|")) then
        (.label | split("|")) as $l
        | [$l[0], $l[1], $l[2], .figure, .floor, .ratio, .goal, .target, ""]
      else
        [.name, .time_unit, "time", .real_time, 0, 0, 0, 0, ""]
      end
    | map(tostring) | @tsv' "$@"
}

rows "$@" | awk -F '\t' '
function num(v) {
  v += 0
  if (v == 0) return "0"
  if (v >= 100 || v <= -100) return sprintf("%.0f", v)
  if (v >= 10 || v <= -10) return sprintf("%.1f", v)
  if (v >= 1 || v <= -1) return sprintf("%.2f", v)
  return sprintf("%.3g", v)
}
BEGIN {
  print "| measure | figure | floor | ratio | target | met |"
  print "|---|---|---|---|---|---|"
}
{
  title = $1; unit = $2; kind = $3; figure = $4; flr = $5; ratio = $6; goal = $7; target = $8; err = $9
  if (kind == "error") { printf "| %s | not measured: %s | | | | |\n", title, err; next }
  if (kind == "time") { printf "| %s | %s %s | | | | |\n", title, num(figure), unit; next }
  rtext = (ratio > 0) ? num(ratio) "×" : "—"
  if (goal == 1) {
    ttext = "ratio ≤ " num(target) "×"
    d = ratio / target
    met = (ratio <= target) ? "yes" : "no"
  } else if (goal == 2) {
    ttext = "≤ " num(target) " " unit
    d = figure / target
    met = (figure <= target) ? "yes" : "no"
  } else if (goal == 3) {
    ttext = "≥ " num(target) " " unit
    d = (figure > 0) ? target / figure : 0
    met = (figure >= target) ? "yes" : "no"
  } else {
    ttext = "—"; met = "—"
  }
  # On the limit, two digits would hide which side of it the figure is.
  if (goal >= 1 && goal <= 3 && num(d) == num(1)) {
    d3 = sprintf("%.3f", d)
    if (goal == 1) rtext = sprintf("%.3f×", ratio)
  } else d3 = num(d)
  if (goal >= 1 && goal <= 3) met = met ": " d3 "× the limit"
  printf "| %s | %s %s | %s %s | %s | %s | %s |\n", title, num(figure), unit, num(flr), unit, rtext, ttext, met
}'
