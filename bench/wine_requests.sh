#!/bin/sh
# The requests to the Wine server that one file costs each way of copying: the Windows
# bench copies N and then 3N files with one side alone under WINEDEBUG=+server; the
# requests between its two marks are counted, and the difference of each count, over
# 2N, is what a file adds (what a batch or cmd's start costs once cancels out). The
# server serves one request at a time, for every thread of every program.
# Usage: bench/wine_requests.sh BENCH.exe [N] [COPIES_AT_ONCE]   (WINEPREFIX as for Wine)
set -eu
bench=$1
files=${2:-100}
atOnce=${3:-0}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # side, files: the requests of one run, by name
    "$wineserver" -w
    WINEDEBUG=+server LC_ALL=C.UTF-8 "$wine" "$bench" --files "$2" --only "$1" \
        --copies-at-once "$atOnce" >/dev/null 2>"$work/trace"
    "$wineserver" -w
    awk '/create_event\(.*namecopy-bench-mark/ { on = !on; next } on' "$work/trace" |
        grep -oE '^[0-9a-f]+: [a-z_]+\( ' | sed 's/^[0-9a-f]*: //; s/( $//' |
        sort | uniq -c | awk '{ print $2, $1 }' | sort
}

for side in ours copyfile cmd; do
    count "$side" "$files" >"$work/few"
    count "$side" $((3 * files)) >"$work/many"
    echo "$side: requests a file"
    join -a 2 -e 0 -o 0,1.2,2.2 "$work/few" "$work/many" |
        awk -v n=$((2 * files)) '{ d = ($3 - $2) / n; total += d; if (d >= 0.05) printf "  %-24s %5.2f\n", $1, d }
                                 END { printf "  %-24s %5.2f\n", "(all)", total }'
done
