#!/bin/sh
# Runs a fuzz target with its output in a log: one summary line when it passes, the whole log
# (with the crash report) when it fails. Usage: summarize.sh PATH LOG COMMAND...
path=$1
log=$2
shift 2
"$@" >"$log" 2>&1
status=$?
# 77: the processor cannot take the path, and the test is skipped.
if [ "$status" -eq 77 ]; then
  echo "fuzz $path: skipped, this processor cannot take the path"
  exit 77
fi
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "fuzz $path: FAILED with status $status (log: $log)"
  exit "$status"
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
corpus=$(grep -o 'corp: [0-9]*' "$log" | tail -n 1 | sed 's/corp: //')
echo "fuzz $path: ${runs:-?} inputs in ${seconds:-?} s, corpus of ${corpus:-?}, no difference from the character loop"
