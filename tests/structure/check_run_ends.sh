#!/usr/bin/env bash
# Checks that the run has one way out: in the run's folders (queue/,
# journal/, main/, kept/) nothing ends the program (framework/run_end.cpp
# does, with the end they hand back), no range check of the run's data
# raises (the rewrite's check of the buffer bound its callers keep stays the
# run time's own), and every file variable's operation hands its result back
# (Check::Off) to a caller that returns it as a Step.
# Usage: check_run_ends.sh [source root].
set -u
cd "${1:-$(dirname "$0")/../..}" || exit 2
status=0
folders="queue journal main kept"
sources() {  # the run's sources matching the patterns given
    for folder in $folders; do
        for pattern in "$@"; do
            for file in "$folder"/$pattern; do [ -e "$file" ] && echo "$file"; done
        done
    done
}
ends='\b(NormalExit|FatalExit|FatalExitFromCaller|FatalEnd|RefuseSymbolicLink|EndProcess|CheckRange|CheckByte|CheckWord|CheckInteger|CheckIndex|EnsureIoOk)\('
while IFS= read -r hit; do
    echo "$hit: ends the program outside framework/run_end.cpp"
    status=1
done < <(grep -nE "$ends" $(sources '*.cpp' '*.h') | grep -v '^[^:]*:[0-9]*: *//' |
    grep -vE '^main/rewrite\.cpp:[0-9]+: +CheckRange\(record\.textLength, 0, ')
operations='\.(Reset|Rewrite|Append|Read|ReadSome|Write|Seek|Sync|StartWriteBack|Close|Erase|Rename|WriteThrough)\('
while IFS= read -r hit; do
    echo "$hit: a file operation with the automatic check"
    status=1
done < <(grep -nE "$operations" $(sources '*.cpp') | grep -v 'Check::Off' | grep -v 'Step ')
while IFS= read -r hit; do
    echo "$hit: a file query with the automatic check"
    status=1
done < <(grep -nE '\.(Size|Position|Eof|DateTime)\(\)' $(sources '*.cpp'))
[ "$status" = 0 ] && echo "run ends: only framework/run_end.cpp ends the run"
exit "$status"
