#!/bin/sh
# quarn's whole per-message spam check beside spamd (spamc for each
# message) and beside rspamd (HTTP /checkv2 for each message) on the same
# 1,000 generated messages of 2-200 KB, each side one message at a time,
# batches of 100 taken in turn (bench/spam_check_vs_spamd.cpp). Prints
# messages per second, quarn's rate over each peer's and the 99th
# percentile per message, with the load average before and after. Goal: at
# least 10 times spamd's rate and a 99th percentile of at most 20 ms.
#
# Both peers run on loopback with the network tests off (see
# bench/spam_peers.sh); quarn's check has the linked pages in its cache.
# Everything runs on the cores CORES names (default 2-7; never 0-1). BUILD
# names the Release build folder (default build-bench); it is configured
# with the benchmarks and the program built when needed.
set -e
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
cores=${CORES:-2-7}
bench_name=spam_check_vs_spamd
. bench/spam_peers.sh
build_spam_bench
start_spamd
start_rspamd

echo "spamd $(spamd --version | sed -n 's/.*version //p' | head -1), rspamd $(rspamd -v | sed -n 's/.*version //p' | head -1);" \
    "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
QUARN_SPAMD_PORT=$spamd_port QUARN_RSPAMD_PORT=$rspamd_port taskset -c "$cores" nice \
    "$build/bin/bench_spam_check_vs_spamd" --benchmark_filter=CheckBeside \
    --benchmark_out="$run/report.json" --benchmark_out_format=json >"$run/bench.out" 2>&1 || {
    cat "$run/bench.out" >&2
    exit 1
}
for peer in spamd rspamd; do
    name=BM_CheckBeside$( [ "$peer" = spamd ] && echo Spamd || echo Rspamd)
    echo "$peer: quarn $(bench_counter "$name" quarn_per_s "$run/report.json") messages/s," \
        "$peer $(bench_counter "$name" "${peer}_per_s" "$run/report.json") messages/s," \
        "ratio $(bench_counter "$name" ratio "$run/report.json");" \
        "p99 quarn $(bench_counter "$name" quarn_p99_ms "$run/report.json") ms," \
        "$peer $(bench_counter "$name" "${peer}_p99_ms" "$run/report.json") ms;" \
        "spam found: quarn $(bench_counter "$name" quarn_spam_share "$run/report.json")," \
        "$peer $(bench_counter "$name" "${peer}_spam_share" "$run/report.json");" \
        "pages not cached: $(bench_counter "$name" pages_uncached "$run/report.json")," \
        "messages held back: $(bench_counter "$name" not_ready "$run/report.json")"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
