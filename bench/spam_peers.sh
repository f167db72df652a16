# Sourced by the scripts that set quarn's spam check beside spamd and rspamd:
# the run folder and free ports of quarn_beside_nginx.sh ($bench_name names
# the folder), the Release build of the check's benchmark, and both peers on
# loopback with configurations of their own in the run folder, every network
# test off, stopped when the script ends. Needs: apt-get install -y spamd
# spamc rspamd python3 curl
. bench/quarn_beside_nginx.sh
stop_spam_peers() {
    [ -n "$spamd_pid" ] && kill "$spamd_pid" 2>/dev/null && wait "$spamd_pid" 2>/dev/null
    [ -n "$rspamd_pid" ] && kill "$rspamd_pid" 2>/dev/null && wait "$rspamd_pid" 2>/dev/null
    cleanup
}
trap stop_spam_peers EXIT
chmod 755 "$run"

# Configures the Release build folder $build with the benchmarks when it
# has none and builds the check's benchmark there; $build is made absolute.
build_spam_bench() {
    if ! grep -q '^QUARN_BENCH:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_SANITIZE=OFF -DQUARN_BENCH=ON \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    fi
    taskset -c "$cores" nice cmake --build "$build" --target bench_spam_check_vs_spamd -j3 >/dev/null
    build=$(cd "$build" && pwd)
}

# The options that make a peer drop root for a user of its own when run
# as root ($1 the user's option and name), nothing otherwise.
as_user() {
    [ "$(id -u)" = 0 ] && echo "$@"
}

# Writes spamd's site configuration in $run/spamassassin: Debian's, with the
# lines $1 added (default: Bayes neither used nor learnt from the checked
# mail; it has no trained database: the default gives the same scores, and
# auto-learning would change them from one round to the next).
spamd_config() {
    mkdir -p "$run/spamassassin"
    cp -r /etc/spamassassin/. "$run/spamassassin/"
    printf "${1:-use_bayes 0\nbayes_auto_learn 0\n}" >>"$run/spamassassin/local.cf"
    chmod -R a+rX "$run/spamassassin"
}

# Starts spamd on a free loopback port ($spamd_port, $spamd_pid) with the
# default rules, local tests only (-L: no DNS, no network checks), no user
# configuration, and the site configuration of spamd_config with the lines
# $1. Waits until spamc's ping is answered (about 60 seconds at most).
start_spamd() {
    spamd_port=$(free_port)
    spamd_config "${1:-}"
    # shellcheck disable=SC2046
    taskset -c "$cores" spamd -L -x $(as_user -u nobody) --siteconfigpath="$run/spamassassin" \
        --listen="127.0.0.1:$spamd_port" -s "$run/spamd.log" >"$run/spamd.out" 2>&1 &
    spamd_pid=$!
    for _ in $(seq 600); do
        spamc -d 127.0.0.1 -p "$spamd_port" -K >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "spamd does not answer on port $spamd_port:" >&2
    tail -5 "$run/spamd.out" "$run/spamd.log" >&2
    exit 1
}

# Starts rspamd on a free loopback port ($rspamd_port, its normal worker,
# one process; $rspamd_pid) with the shipped configuration but folders of
# its own, the controller and proxy on other free loopback ports, the
# modules that ask DNS or other servers off (block lists, SPF, DKIM, DMARC,
# ARC, fuzzy hashes, AS numbers, e-mail and phishing lists, host
# resolution), and every other name asked of an address where nothing
# answers. Waits until /ping answers (about 120 seconds at most: it compiles
# its expressions first).
start_rspamd() {
    rspamd_port=$(free_port)
    conf="$run/rspamd"
    mkdir -p "$conf/local.d" "$conf/override.d" "$conf/db" "$conf/run" "$conf/log"
    printf 'bind_socket = "127.0.0.1:%s";\ncount = 1;\n' "$rspamd_port" >"$conf/local.d/worker-normal.inc"
    printf 'bind_socket = "127.0.0.1:%s";\n' "$(free_port)" >"$conf/local.d/worker-controller.inc"
    printf 'bind_socket = "127.0.0.1:%s";\n' "$(free_port)" >"$conf/local.d/worker-proxy.inc"
    printf 'dns {\n  nameserver = ["127.0.0.1:1"];\n  timeout = 0.2s;\n  retransmits = 1;\n}\n' \
        >"$conf/local.d/options.inc"
    for module in rbl spf dkim dmarc arc fuzzy_check asn emails phishing hfilter; do
        echo 'enabled = false;' >"$conf/override.d/$module.conf"
    done
    [ "$(id -u)" = 0 ] && chown -R _rspamd:_rspamd "$conf/db" "$conf/run" "$conf/log"
    # shellcheck disable=SC2046
    taskset -c "$cores" rspamd -f -c /etc/rspamd/rspamd.conf $(as_user -u _rspamd -g _rspamd) \
        --var "LOCAL_CONFDIR=$conf" --var "DBDIR=$conf/db" --var "RUNDIR=$conf/run" \
        --var "LOGDIR=$conf/log" >"$run/rspamd.out" 2>&1 &
    rspamd_pid=$!
    for _ in $(seq 1200); do
        [ "$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$rspamd_port/ping")" = 200 ] &&
            return 0
        sleep 0.1
    done
    echo "rspamd does not answer on port $rspamd_port:" >&2
    tail -5 "$run/rspamd.out" >&2
    exit 1
}

# The counter $2 of the benchmark run $1 in the JSON report $3.
bench_counter() {
    python3 -c 'import json, sys
for run in json.load(open(sys.argv[3]))["benchmarks"]:
    if run["name"].startswith(sys.argv[1]):
        if "error_message" in run:
            sys.exit(run["error_message"])
        value = run[sys.argv[2]]
        print("%.0f" % value if abs(value) >= 100 else "%.3g" % value)' "$1" "$2" "$3"
}
