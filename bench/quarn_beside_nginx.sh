# Sourced by the scripts that run the real quarn beside nginx: a run folder
# ($run, named after $bench_name) that goes, with both servers
# ($quarn_pid, $nginx_pid), when the script ends; free loopback ports;
# nginx with one worker; and wrk's rounds on the cores $cores names
# (default 2-7), each $duration long.
run=$(mktemp -d "/tmp/$bench_name.XXXXXX")
# Stops quarn ($quarn_pid) and says so when it did not end cleanly, or had
# ended already: a quarn that died shows otherwise only as empty rounds.
stop_quarn() {
    [ -n "$quarn_pid" ] || return 0
    if kill "$quarn_pid" 2>/dev/null; then
        quarn_status=0
        wait "$quarn_pid" || quarn_status=$?
        [ "$quarn_status" = 0 ] || echo "quarn stopped with exit status $quarn_status" >&2
    else
        quarn_status=0
        wait "$quarn_pid" || quarn_status=$?
        echo "quarn had ended by itself (exit status $quarn_status)" >&2
    fi
    quarn_pid=
}
cleanup() {
    stop_quarn
    [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
cores=${cores:-2-7}
case ",$cores," in
    *,0,* | *,1,* | *,0-* | *,1-*) echo "CORES must leave out cores 0 and 1" >&2; exit 1 ;;
esac
duration=${duration:-5s}

# Configures the Release build folder $build and builds quarn and its
# descriptor there when either is missing; $build is made absolute.
build_quarn() {
    if [ ! -x "$build/bin/quarn" ] || [ ! -f "$build/bin/quarn.cfgml" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_SANITIZE=OFF >/dev/null
        taskset -c "$cores" cmake --build "$build" --target quarn quarn_descriptor -j3
    fi
    build=$(cd "$build" && pwd)
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts nginx with one worker that keeps its connections, on a free
# loopback port ($nginx_port, $nginx_pid), on the cores $cores names; $1
# holds its server's further lines (the locations).
start_nginx() {
    nginx_port=$(free_port)
    cat >"$run/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $run/nginx.pid;
error_log $run/error.log;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    access_log off;
    keepalive_requests 100000;
    keepalive_timeout 75s;
    server {
        listen 127.0.0.1:$nginx_port;
        $1
    }
}
CONF
    taskset -c "$cores" nginx -p "$run" -c "$run/nginx.conf" &
    nginx_pid=$!
}

# Puts nginx's worker on the processors quarn keeps to ($cpus), once it
# answers.
pin_nginx_to_quarn() {
    cpus=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$quarn_pid/status")
    for worker in $(pgrep -P "$nginx_pid"); do
        taskset -pc "$cpus" "$worker" >/dev/null
    done
}

# Waits until the URL $1 answers with status $2 (default 200), further curl
# arguments after them; gives up after about 30 seconds.
wait_for() {
    wait_url=$1
    wait_status=${2:-200}
    shift
    [ $# -gt 0 ] && shift
    for _ in $(seq 300); do
        [ "$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' "$@" "$wait_url")" = "$wait_status" ] && return 0
        sleep 0.1
    done
    echo "$wait_url does not answer $wait_status" >&2
    exit 1
}

# wrk's requests a second ($requests), and its socket errors and non-2xx
# answers ($errors): threads $1, connections $2, URL $3, further wrk
# arguments after them.
rate() {
    rate_threads=$1
    rate_connections=$2
    rate_url=$3
    shift 3
    taskset -c "$cores" wrk -t"$rate_threads" -c"$rate_connections" -d"$duration" "$@" "$rate_url" \
        >"$run/wrk.out" 2>&1 || true
    requests=$(sed -n 's/^Requests\/sec: *//p' "$run/wrk.out")
    errors=$(sed -n 's/^ *Socket errors: *//p; s/^ *Non-2xx or 3xx responses: *\(.*\)/non-2xx \1/p' "$run/wrk.out" |
        tr '\n' ' ')
}

median() {
    python3 -c 'import statistics, sys; print(f"{statistics.median(float(v or 0) for v in sys.argv[1:]):.0f}")' "$@"
}

# Ends the script when quarn is gone, with its exit status.
quarn_alive() {
    if [ -z "$quarn_pid" ] || kill -0 "$quarn_pid" 2>/dev/null; then
        return 0
    fi
    stop_quarn
    exit 1
}

# $rounds rounds of wrk (threads $1, connections $2) on quarn's URL $3 and
# nginx's URL $4 in turn, the first server alternating by round; further
# wrk arguments after them. Sets $q and $n (the medians), $ratio, the
# rounds' figures $qs and $ns, and $notes (errors and non-2xx answers).
interleaved_rounds() {
    round_threads=$1
    round_connections=$2
    round_quarn=$3
    round_nginx=$4
    shift 4
    qs= ns= notes=
    for round in $(seq "${rounds:-3}"); do
        if [ $((round % 2)) = 1 ]; then order="quarn nginx"; else order="nginx quarn"; fi
        for side in $order; do
            if [ "$side" = quarn ]; then
                rate "$round_threads" "$round_connections" "$round_quarn" "$@"
                quarn_alive
                qs="$qs $requests"
            else
                rate "$round_threads" "$round_connections" "$round_nginx" "$@"
                ns="$ns $requests"
            fi
            [ -n "$errors" ] && notes="$notes ($side: $errors)"
        done
    done
    q=$(median $qs)
    n=$(median $ns)
    ratio=$(python3 -c "print(f'{float(\"$q\") / max(float(\"$n\"), 1):.3f}')")
}
