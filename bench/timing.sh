# The timing of whole processes for the comparison scripts, sourced by
# them: they set $bin (the build with tarnwick_time_run), $work (their
# directory, stderr.log in it), $runs and, for runs of tiny commands,
# $repeat.

# time_once OUTPUT COMMAND...: one run into OUTPUT (removed first, so that
# every program creates its file afresh); prints "nanoseconds peakKiB
# processorNanoseconds".
time_once() {
    local output=$1
    shift
    rm -rf "$output"
    local -a redirect=()
    if [[ $1 == ">" ]]; then
        shift
        redirect=(--stdout "$output")
    fi
    # The programs' own messages go to a log, shown when one fails.
    if ! "$bin/tarnwick_time_run" "${redirect[@]}" ${repeat:+--repeat "$repeat"} -- "$@" 2>>"$work/stderr.log"; then
        echo "compare.sh: failed: $*" >&2
        tail -n 5 "$work/stderr.log" >&2
        return 1
    fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run_case NAME then, per command, "LABEL|OUTPUT|COMMAND ARGS..." where
# COMMAND may begin with ">" to send standard output to OUTPUT. Leaves the
# medians in the associative arrays wall[LABEL] (ms), rss[LABEL] (KiB) and
# cpu[LABEL] (ms of processor time, user and system).
declare -A wall rss cpu
run_case() {
    local name=$1
    shift
    local -a cases=("$@")
    local entry label output command
    declare -A times=() peaks=() processors=()
    for entry in "${cases[@]}"; do
        IFS='|' read -r label output command <<<"$entry"
        # shellcheck disable=SC2086
        time_once "$output" $command >/dev/null
    done
    for ((run = 0; run < runs; ++run)); do
        for entry in "${cases[@]}"; do
            IFS='|' read -r label output command <<<"$entry"
            local result nanoseconds peak processor
            # shellcheck disable=SC2086
            result=$(time_once "$output" $command)
            read -r nanoseconds peak processor <<<"$result"
            times[$label]+="$nanoseconds "
            peaks[$label]+="$peak "
            processors[$label]+="$processor "
        done
    done
    for entry in "${cases[@]}"; do
        IFS='|' read -r label output command <<<"$entry"
        wall[$name/$label]=$(tr ' ' '\n' <<<"${times[$label]}" | grep . | median | awk '{ printf "%.1f", $1 / 1e6 }')
        rss[$name/$label]=$(tr ' ' '\n' <<<"${peaks[$label]}" | grep . | median)
        cpu[$name/$label]=$(tr ' ' '\n' <<<"${processors[$label]}" | grep . | median | awk '{ printf "%.1f", $1 / 1e6 }')
    done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
