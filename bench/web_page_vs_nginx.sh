#!/bin/sh
# A logged-in page through the running quarn's web interface beside nginx
# (one worker) serving the same bytes, saved from one of quarn's answers,
# under wrk with keep-alive on loopback: 100 connections (and 1), the
# session cookie on every request, the two servers' rounds taken in turn
# (ROUNDS of each, DURATION long), medians reported. Goal: at least half
# nginx's rate with 100 connections.
#
# quarn runs in a folder of its own with the archive pages on (the archive
# page is the root of the tree), the shipped templates and one user, an
# archive administrator; curl logs in through the login form and keeps the
# "secureid" cookie. PAGE is the path asked for (default "/", the archive
# page). Before the rounds both servers must answer it with the same body
# and 200.
# Everything runs on the cores CORES names (default 2-7; never 0-1, which
# are left for other timing work), nginx's worker on the processors quarn
# keeps to. WEBUI holds further [WebUI] lines of quarn's configuration.
# Needs: apt-get install -y wrk nginx-light curl
# BUILD names the Release build folder (default build); it is configured
# and the programs built when missing.
set -e
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${BUILD:-build}
cores=${CORES:-2-7}
duration=${DURATION:-5s}
rounds=${ROUNDS:-3}
page=${PAGE:-/}
user=bench
password='Bench-Page-Pw1'
bench_name=web_page_vs_nginx
. bench/quarn_beside_nginx.sh
build_quarn
# The archive page asks the archive store, which quarn starts beside itself:
# without one every answer waits for the query on a worker and closes its
# connection.
if [ ! -x "$build/bin/ostrel" ] || [ ! -f "$build/bin/cfgml/ostrel.cfgml" ]; then
    taskset -c "$cores" cmake --build "$build" --target ostrel ostrel_descriptor -j3
fi

# quarn in a folder of its own with its archive store, its web interface on
# loopback with the archive pages on and the user in its user database;
# wrk's one address may hold every connection (by default a quarter, the
# rest refused).
chmod 711 "$run"
mkdir -p "$run/quarn/cfgml"
cp -r "$source_dir/webui" "$run/quarn/webui"
ln -s "$build/bin/quarn" "$run/quarn/quarn"
cp "$build/bin/quarn.cfgml" "$run/quarn/"
ln -s "$build/bin/ostrel" "$run/quarn/ostrel"
cp "$build/bin/cfgml/ostrel.cfgml" "$run/quarn/cfgml/"
printf '%s,%s,%s@bench.test,Bench User,\r\n' "$user" "$password" "$user" >"$run/quarn/users.csv"
(cd "$run/quarn" && taskset -c "$cores" ./quarn -importusers users.csv >/dev/null)
quarn_port=$(free_port)
web_port=$(free_port)
printf '[Service]\nPort=%s\nHost=127.0.0.1\nCPUAffinity=0\n[WebUI]\nPort=%s\nHost=127.0.0.1\nConnections=128\nConnectionsPerAddress=128\n%s\n[Archiver]\nWebUIEnable=1\n[Administrator]\nEmailAddressList=%s@bench.test\n' \
    "$quarn_port" "$web_port" "$WEBUI" "$user" >"$run/quarn/quarn.cfg"
(cd "$run/quarn" && exec taskset -c "$cores" ./quarn >/dev/null 2>&1) &
quarn_pid=$!
quarn_url="http://127.0.0.1:$web_port$page"
# Before a login the page answers with the login form.
wait_for "$quarn_url" 200

# The login through the form; the cookie it sets goes with every request.
curl -s -c "$run/cookies" -o /dev/null --data "TWK_USER=$user&TWK_PASS=$password" "http://127.0.0.1:$web_port/"
session=$(awk '$6 == "secureid" { print $7 }' "$run/cookies")
[ -n "$session" ] || { echo "quarn set no session cookie at the login" >&2; exit 1; }
cookie="Cookie: secureid=$session"
curl -s -D "$run/q.h" -o "$run/page.html" -H "$cookie" "$quarn_url"
grep -q '^HTTP/1.1 200' "$run/q.h" || { echo "quarn does not answer $page after the login:" >&2; cat "$run/q.h" >&2; exit 1; }
type=$(sed -n 's/^[Cc]ontent-[Tt]ype: *\([^\r]*\).*/\1/p' "$run/q.h")
if grep -qi '^connection: *close' "$run/q.h"; then quarn_keeps=no; else quarn_keeps=yes; fi

# nginx serves the saved page at the same path; its worker runs as another
# user and may read the copy, nothing else.
mkdir -m 755 "$run/www"
cp "$run/page.html" "$run/www/page.html"
chmod 644 "$run/www/page.html"
# The type as quarn sends it, not by the file's ending.
start_nginx "location / { root $run/www; types { } default_type \"${type:-text/html}\"; try_files /page.html =404; }"
nginx_url="http://127.0.0.1:$nginx_port$page"
wait_for "$nginx_url"
pin_nginx_to_quarn
# Both answer the page with the same body, quarn's again as the first.
curl -s -o "$run/q.body" -H "$cookie" "$quarn_url"
curl -s -D "$run/n.h" -o "$run/n.body" -H "$cookie" "$nginx_url"
if ! cmp -s "$run/page.html" "$run/q.body" || ! cmp -s "$run/page.html" "$run/n.body" ||
    ! grep -q '^HTTP/1.1 200' "$run/n.h"; then
    echo "quarn and nginx do not answer $page alike:" >&2
    cat "$run/q.h" "$run/n.h" >&2
    exit 1
fi

echo "$page: $(wc -c <"$run/page.html") bytes, type ${type:-?}, quarn keeps connections: $quarn_keeps;" \
    "quarn on cpus $cpus, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for connections in 1 100; do
    threads=$([ "$connections" = 1 ] && echo 1 || echo 2)
    interleaved_rounds "$threads" "$connections" "$quarn_url" "$nginx_url" -H "$cookie"
    echo "connections=$connections quarn=$q nginx=$n ratio=$ratio rounds:$qs /$ns$notes"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
