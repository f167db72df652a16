#!/bin/sh
# Requests per second of the real quarn answering GETSTATUS to a Basic
# login on its administration port, beside nginx with one worker serving
# the same bytes and keeping its connections alive, under wrk on loopback
# with 1 and with 100 keep-alive connections, the two servers one after
# the other in the same run. Everything runs on cores 2-7 (cores 0 and 1
# are left for other timing work), and nginx's worker on the processors
# quarn keeps to: by default (CPUAffinity=1) quarn runs on one processor,
# and on a shared machine a server kept to one busy processor waits for it
# at every request, whichever server it is. Before the rounds nginx must
# answer with quarn's bytes, 200 and a kept connection. Goals: 0.5 of
# nginx with 1 connection, 0.8 with 100.
#
# wrk's connections all come from one address, which quarn's defaults let
# hold only a quarter of the administration server's connections: the rest
# are refused as they come. The rounds run once with the defaults and once
# with the limits raised for the flood and every processor of 2-7 for
# quarn (ConnectionsPerAddress, Connections and CPUAffinity set by TUNED,
# "[Service]" lines; empty skips the tuned run).
#
# Needs: apt-get install -y wrk nginx-light curl
# BUILD names the Release build folder (default build-release); it is
# configured and the programs built when missing.
set -e
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${BUILD:-build-release}
duration=${DURATION:-5s}
tuned=${TUNED-'Connections=128
ConnectionsPerAddress=128
CPUAffinity=0'}
password='Bench-Pw1'
bench_name=admin_vs_nginx
. bench/quarn_beside_nginx.sh
build_quarn

wait_port() {
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    exit 1
}

# quarn in a folder of its own, with the administration port on loopback
# and the further [Service] lines of $1.
start_quarn() {
    quarn_port=$(free_port)
    rm -rf "$run/quarn"
    mkdir -p "$run/quarn"
    ln -s "$build/bin/quarn" "$run/quarn/quarn"
    cp "$build/bin/quarn.cfgml" "$run/quarn/"
    printf '[Service]\nPort=%s\nHost=127.0.0.1\n%s\n[Administrator]\nPassword=%s\n' "$quarn_port" "$1" \
        "$password" >"$run/quarn/quarn.cfg"
    (cd "$run/quarn" && exec taskset -c 2-7 ./quarn >/dev/null 2>&1) &
    quarn_pid=$!
    wait_port "$quarn_port"
    url="http://127.0.0.1:$quarn_port/?ACTION=GETSTATUS"
}

auth="Authorization: Basic $(printf 'Administrator:%s' "$password" | base64)"
start_quarn ""

# The same bytes from nginx: the body and its type as quarn sends them.
curl -s -D "$run/headers" -o "$run/status.xml" -H "$auth" "$url"
grep -q '^HTTP/1.1 200' "$run/headers" || { echo "quarn refused the login:" >&2; cat "$run/headers" >&2; exit 1; }
type=$(sed -n 's/^[Cc]ontent-[Tt]ype: *\([^;\r]*\).*/\1/p' "$run/headers")
if grep -qi '^connection: *close' "$run/headers"; then quarn_keeps=no; else quarn_keeps=yes; fi
# nginx's worker runs as another user: it may pass through the run folder
# and read the copy of the body, nothing else.
chmod 711 "$run"
mkdir -m 755 "$run/www"
cp "$run/status.xml" "$run/www/status.xml"
chmod 644 "$run/www/status.xml"
start_nginx "location / { root $run/www; types { } default_type ${type:-text/xml}; try_files /status.xml =404; }"
wait_port "$nginx_port"
# The reference must answer the same request with the same bytes, and keep
# its connection: one that fails and closes measures something else.
nginx_url="http://127.0.0.1:$nginx_port/?ACTION=GETSTATUS"
curl -s -D "$run/nginx.headers" -o "$run/nginx.body" "$nginx_url"
if ! grep -q '^HTTP/1.1 200' "$run/nginx.headers" || ! cmp -s "$run/status.xml" "$run/nginx.body" ||
    grep -qi '^connection: *close' "$run/nginx.headers"; then
    echo "nginx does not answer GETSTATUS with quarn's bytes on a kept connection:" >&2
    cat "$run/nginx.headers" "$run/nginx.body" >&2
    exit 1
fi

rounds() {
    pin_nginx_to_quarn
    for connections in 1 100; do
        threads=$([ "$connections" = 1 ] && echo 1 || echo 2)
        rate "$threads" "$connections" "$url" -H "$auth"
        q=$requests q_errors=$errors
        rate "$threads" "$connections" "$nginx_url" -H "$auth"
        n=$requests n_errors=$errors
        ratio=$(python3 -c "print(f'{float(\"$q\" or 0) / float(\"$n\" or 1):.3f}')")
        echo "$1 cpus=$cpus connections=$connections quarn=$q nginx=$n ratio=$ratio${q_errors:+ (quarn: $q_errors)}${n_errors:+ (nginx: $n_errors)}"
    done
}

echo "GETSTATUS body: $(wc -c <"$run/status.xml") bytes, type ${type:-?}, quarn keeps connections: $quarn_keeps"
rounds default
if [ -n "$tuned" ]; then
    stop_quarn
    start_quarn "$tuned"
    rounds "tuned ($(echo "$tuned" | tr '\n' ' '| sed 's/ $//'))"
fi
