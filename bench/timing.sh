# The timing of the benches that run two commands in turn, several rounds
# (sourced: . bench/timing.sh). They set $runs and $best_of first.
#   times="$times $(seconds my_run)"   ...   compare velmora-cli "$times" dd "$dd_times" 2

# The median and the best of the first $best_of of a list of times ($1 on stdin).
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
best() { tr ' ' '\n' | grep . | head -n "$best_of" | sort -n | head -n 1; }
# $1 / $2, two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
seconds() {  # the wall time of "$@" in seconds
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}

# Prints the best of the first $best_of and the median of the $runs times of
# NAME ($1, times $2) against OTHER ($3, times $4), with the bound ($5) of
# the best's ratio, and then both lists; the best's ratio goes in $best_ratio.
compare() {
  best_a=$(echo "$2" | best)
  best_b=$(echo "$4" | best)
  median_a=$(echo "$2" | median)
  median_b=$(echo "$4" | median)
  best_ratio=$(ratio "$best_a" "$best_b")
  echo "  best of $best_of: $1 $best_a s / $3 $best_b s = $best_ratio (bound $5)"
  echo "  median of $runs: $1 $median_a s / $3 $median_b s = $(ratio "$median_a" "$median_b")"
  printf '  %-12s%s\n' "$1:" "$2" "$3:" "$4"
}
