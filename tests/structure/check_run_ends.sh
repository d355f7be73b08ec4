#!/usr/bin/env bash
# Checks that the run has one way out: in main/ only run_end.cpp ends the
# program, no range check of the run's data raises (the rewrite's check of
# the buffer bound its callers keep stays the run time's own), and every
# file variable's operation hands its result back (Check::Off) to a caller
# that returns it as a Step.
# Usage: check_run_ends.sh [source root].
set -u
cd "${1:-$(dirname "$0")/../..}" || exit 2
status=0
ends='\b(NormalExit|FatalExit|FatalExitFromCaller|FatalEnd|RefuseSymbolicLink|EndProcess|CheckRange|CheckByte|CheckWord|CheckInteger|CheckIndex|EnsureIoOk)\('
while IFS= read -r hit; do
    echo "$hit: ends the program outside main/run_end.cpp"
    status=1
done < <(grep -nE "$ends" main/*.cpp main/*.h | grep -v '^main/run_end\.cpp:' | grep -v '^[^:]*:[0-9]*: *//' |
    grep -vE '^main/rewrite\.cpp:[0-9]+: +CheckRange\(record\.textLength, 0, ')
operations='\.(Reset|Rewrite|Append|Read|ReadSome|Write|Seek|Sync|StartWriteBack|Close|Erase|Rename|WriteThrough)\('
while IFS= read -r hit; do
    echo "$hit: a file operation with the automatic check"
    status=1
done < <(grep -nE "$operations" main/*.cpp | grep -v 'Check::Off' | grep -v 'Step ')
while IFS= read -r hit; do
    echo "$hit: a file query with the automatic check"
    status=1
done < <(grep -nE '\.(Size|Position|Eof|DateTime)\(\)' main/*.cpp)
[ "$status" = 0 ] && echo "run ends: only main/run_end.cpp ends the run"
exit "$status"
