# Step times and test counts for scripts/run-tests.sh and scripts/build-windows.sh (sourced).
#
# `step NAME` ends the step that is running (if any) and starts NAME (with $TW_STEP_SUFFIX after
# it, to tell a step run in the background); `step_end` ends it. Each
# ended step appends "NAME<TAB>seconds" to $TW_STEP_LOG, which the outermost script creates and
# whose table it prints when it ends (steps of a script started from it, even in the background,
# land in the same file). `count_ctest TREE DIR` and `count_gtest_log WHAT LOG...` say how many
# tests a tree ran, and append that line to $TW_STEP_LOG.counts for the summary as well.

tw_step_name=
tw_step_start=0

step_end() {
  if [ -n "$tw_step_name" ] && [ -n "${TW_STEP_LOG:-}" ]; then
    printf '%s\t%s\n' "$tw_step_name" $((SECONDS - tw_step_start)) >>"$TW_STEP_LOG"
  fi
  tw_step_name=
}

step() {
  step_end
  tw_step_name=$1${TW_STEP_SUFFIX:-}
  tw_step_start=$SECONDS
  echo "== $1"
}

# The GoogleTest programs' own tally in a log: the last run of each test program (a test that
# ctest ran again after a failure counts once), read from ctest's LastTest.log or from plain
# program output (one program per file).
tw_gtest_tally() {
  awk '
    FNR == 1 { name = "" }
    /^[0-9]+\/[0-9]+ Test: / { name = $3 }
    /^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\./ {
      key = (name == "" ? FILENAME : name); ran[key] = $2
    }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below:/ {
      key = (name == "" ? FILENAME : name); skipped[key] = $4
    }
    END {
      for (k in ran) { programs++; total += ran[k] }
      for (k in skipped) skip += skipped[k]
      printf "%d GoogleTest tests in %d programs (%d of them skipped)", total, programs, skip
    }' "$@"
}

count_note() {
  echo "-- tests: $1"
  if [ -n "${TW_STEP_LOG:-}" ]; then echo "$1" >>"$TW_STEP_LOG.counts"; fi
}

# count_ctest TREE DIR [ctest options...]: the ctest entries of a build tree (those the options
# select) and the GoogleTest tests they ran.
count_ctest() {
  local what=$1 dir=$2 entries tally log=$2/Testing/Temporary/LastTest.log
  shift 2
  [ -f "$log" ] || return 0
  # Before ctest -N, which writes a LastTest.log of its own.
  tally=$(tw_gtest_tally "$log")
  entries=$(ctest --test-dir "$dir" -N "$@" | awk '/^Total Tests:/ { print $3 }')
  count_note "$what: $entries ctest entries, $tally"
}

# count_gtest_log WHAT LOG...: the GoogleTest tests that programs run by hand ran, one log each.
count_gtest_log() {
  local what=$1
  shift
  count_note "$what: $(tw_gtest_tally "$@")"
}

# The table of step times, and the test counts, at the end of the outermost script.
print_step_times() {
  step_end
  [ -f "${TW_STEP_LOG:-}" ] || return 0
  echo "== step times (wall clock)"
  awk -F '\t' '{ printf "  %-48s %5d s  %3d:%02d\n", $1, $2, $2 / 60, $2 % 60 }' "$TW_STEP_LOG"
  if [ -f "$TW_STEP_LOG.counts" ]; then
    echo "== tests run"
    sed 's/^/  /' "$TW_STEP_LOG.counts"
  fi
}
