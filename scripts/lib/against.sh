# The receive figures of this tree against another revision's, for scripts/bench --against.
# shellcheck shell=bash
# Expects ROOT, JOBS, seconds and runs, and a display with a window manager.

# Builds the revision's program with this tree's benchmark code in build/against-<rev>, so that
# the two differ in the program alone. Prints the folder.
build_against() {
    local rev dir
    rev=$(git -C "$ROOT" rev-parse --short "$1^{commit}") || return 1
    dir=$ROOT/build/against-$rev
    if [ ! -f "$dir/.unpacked" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        git -C "$ROOT" archive "$rev" | tar -x -C "$dir"
        touch "$dir/.unpacked"
    fi
    rm -rf "$dir/bench"
    cp -r "$ROOT/bench" "$dir/bench"
    {
        (cd "$dir" && cmake --preset bench >/dev/null &&
            cmake --build --preset bench -j "$JOBS" --target bench_receive bench_send) 2>&1 | only_rebuilt
    } >&2
    echo "$dir"
}

# The n least busy cores over a second, by /proc/stat, comma-separated in order.
idle_cores() {
    local n=$1 before after
    before=$(grep '^cpu[0-9]' /proc/stat)
    sleep 1
    after=$(grep '^cpu[0-9]' /proc/stat)
    paste <(echo "$before") <(echo "$after") |
        awk -v n="$n" '{ h = NF / 2; busy0 = 0; busy1 = 0
                         for (i = 2; i <= h; i++) if (i != 5 && i != 6) busy0 += $i
                         for (i = h + 2; i <= NF; i++) if (i - h != 5 && i - h != 6) busy1 += $i
                         print busy1 - busy0, substr($1, 4) }' |
        sort -n | head -n "$n" | awk '{ print $2 }' | paste -sd,
}

compare_receive() {
    local rev other cores rx tx rates rate run who line
    rev=$(git -C "$ROOT" rev-parse --short "$1^{commit}")
    other=$(build_against "$1")
    cores=$(idle_cores 4)
    rx=$(echo "$cores" | cut -d, -f1,2)
    tx=$(echo "$cores" | cut -d, -f3,4)
    rates=1000,20000,50000,100000,150000,200000,300000
    [ "$runs" -gt 1 ] || rates=1000,20000,100000
    local results
    results=$(mktemp)
    # One receiver alone: prints its "@" lines, tagged with whose build it was.
    receive() {
        local tag=$1 dir=$2 only=$3 rate=$4 run=$5
        taskset -c "$rx" "$dir/build/bench/bench/bench_receive" --only "$only" --rates "$rate" --runs 1 \
            --seconds "$seconds" --sender "$dir/build/bench/bench/bench_send" --sender-cpus "$tx" |
            awk -v tag="$tag" -v run="$run" '$1 == "@" { $1 = tag; $4 = run; print; fflush() }' >>"$results"
    }

    echo "== Receiving, this tree ($(git -C "$ROOT" rev-parse --short HEAD)$(git -C "$ROOT" diff --quiet HEAD || echo +changes)) against $rev, ${seconds} s per rate"
    taskset -c "$rx" "$ROOT/build/bench/bench/bench_wake"
    echo "receiver on cores $rx, sender on cores $tx (the least busy at the start); $(uptime | sed 's/.*load/load/')"
    echo "each receiver alone, with its own sender process; this tree and $rev take turns, each going first every other time"
    echo
    # Which build goes first alternates, so that whatever a run leaves to the next (the X
    # server's memory, for one) does not always fall on the same build.
    local turn=0
    for rate in ${rates//,/ }; do
        local n=1
        [ "$rate" != 20000 ] || n=$runs
        for ((run = 1; run <= n; run++)); do
            if ((turn++ % 2 == 0)); then
                receive this "$ROOT" window "$rate" "$run"
                receive "$rev" "$other" window "$rate" "$run"
            else
                receive "$rev" "$other" window "$rate" "$run"
                receive this "$ROOT" window "$rate" "$run"
            fi
            if ((run == 1)); then
                receive bare "$ROOT" bare "$rate" 1
                receive socat "$ROOT" socat "$rate" 1
            fi
        done
    done
    # Idle: the server running, nothing arriving.
    local idle_this idle_other
    idle_this=$(taskset -c "$rx" "$ROOT/build/bench/bench/bench_receive" --only window --rates '' --idle "$seconds" |
        awk '/^idle/ { sub("%", "", $7); print $7 }')
    idle_other=$(taskset -c "$rx" "$other/build/bench/bench/bench_receive" --only window --rates '' --idle "$seconds" |
        awk '/^idle/ { sub("%", "", $7); print $7 }')

    awk -v rev="$rev" -v idleThis="$idle_this" -v idleOther="$idle_other" '
        # tag receiver rate run sent got ms/1k p50 p99 key99 kdrops load ontime
        { key = $1 SUBSEP $3; whole = ($5 == $6 && $13 == "ontime")
          n[key]++; if (!whole) broken[key] = 1
          pct[key, $4] = $5 ? 100 * $6 / $5 : 0; ms[key, $4] = $7
          p50[key, $4] = $8; p99[key, $4] = $9; key99[key, $4] = $10; load[key, $4] = $12
          if (!($3 in seen)) { seen[$3] = 1; order[++rates] = $3 }
          if ($1 != "this" && $1 != "bare" && $1 != "socat") other = $1 }
        function cell(who, rate, run) {
            k = who SUBSEP rate
            if (!((k, run) in pct)) return sprintf("%7s %6s %6s %6s %6s", "-", "-", "-", "-", "-")
            return sprintf("%6.2f%% %6.1f %6.1f %6.0f %6.2f", pct[k, run], ms[k, run], p50[k, run], p99[k, run], key99[k, run])
        }
        function ratio(a, b) { return b > 0 ? sprintf("%5.2f", a / b) : "    -" }
        END {
            printf "%-7s %-3s | %-38s | %-38s | %-14s | %-14s | %-11s | %4s\n", "", "", \
                "  this tree", "  " rev, "  bare loop", "  socat", " this/" rev, ""
            printf "%-7s %-3s | %7s %6s %6s %6s %6s | %7s %6s %6s %6s %6s | %7s %6s | %7s %6s | %5s %5s | %4s\n", \
                "rate/s", "run", "logged", "ms/1k", "p50us", "p99us", "key99", "logged", "ms/1k", "p50us", "p99us", "key99", \
                "got", "ms/1k", "got", "ms/1k", "lgd", "cpu", "load"
            for (i = 1; i <= rates; i++) {
                r = order[i]
                for (run = 1; run <= n["this" SUBSEP r] || run <= n[rev SUBSEP r]; run++) {
                    b = (run == 1) ? sprintf("%6.2f%% %6.1f", pct["bare" SUBSEP r, 1], ms["bare" SUBSEP r, 1]) : sprintf("%7s %6s", "", "")
                    so = (run == 1) ? sprintf("%6.2f%% %6.1f", pct["socat" SUBSEP r, 1], ms["socat" SUBSEP r, 1]) : sprintf("%7s %6s", "", "")
                    printf "%-7s %-3d | %s | %s | %s | %s | %s %s | %4.1f\n", r, run, cell("this", r, run), cell(rev, r, run), b, so, \
                        ratio(pct["this" SUBSEP r, run], pct[rev SUBSEP r, run]), ratio(ms["this" SUBSEP r, run], ms[rev SUBSEP r, run]), \
                        load["this" SUBSEP r, run]
                }
            }
            for (i = 1; i <= rates; i++) {
                r = order[i]
                if (!(("this" SUBSEP r) in broken) && n["this" SUBSEP r]) bestThis = r + 0
                if (!((rev SUBSEP r) in broken) && n[rev SUBSEP r]) bestOther = r + 0
                if (!(("bare" SUBSEP r) in broken) && n["bare" SUBSEP r]) bestBare = r + 0
                if (!(("socat" SUBSEP r) in broken) && n["socat" SUBSEP r]) bestSocat = r + 0
            }
            printf "\nhighest loss-free rate (every run whole, sender on time): this tree %d/s, %s %d/s, bare loop %d/s, socat %d/s\n", \
                bestThis, rev, bestOther, bestBare, bestSocat
            printf "ratio to the bare loop: this tree %s, %s %s\n", ratio(bestThis, bestBare), rev, ratio(bestOther, bestBare)
            printf "idle, server running: this tree %s%% of a core, %s %s%%\n", idleThis, rev, idleOther
        }' "$results"
    echo "$(uptime | sed 's/.*load/load/')"
    rm -f "$results"
}
