#!/bin/sh
# A 1 MB file of a web folder through the running quarn's web interface
# beside nginx (one worker) serving the same file, under wrk with
# keep-alive on loopback: 10 connections (and 1), the two servers' rounds
# taken in turn (ROUNDS of each, DURATION long), medians reported. Goal: at
# least nginx's rate with 10 connections.
#
# quarn runs in a folder of its own with one web folder, /share, that needs
# no login (WebFolders AuthRequired=0), its definition written before the
# start. Before the rounds both servers must answer the file with the same
# bytes and 200.
# Everything runs on the cores CORES names (default 2-7; never 0-1, which
# are left for other timing work), nginx's worker on the processors quarn
# keeps to. Each server answers from one thread: nginx's one worker, and
# quarn's main loop, which serves every connection of its web interface
# (its other threads do lookups and stores, idle here).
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
bench_name=webfolder_get_vs_nginx
. bench/quarn_beside_nginx.sh
build_quarn

# quarn in a folder of its own, its web interface on loopback, with the
# folder /share served from share/; wrk's one address may hold every
# connection (by default a quarter, the rest refused).
chmod 711 "$run"
mkdir -p "$run/quarn/share" "$run/quarn/data/webfolders"
cp -r "$source_dir/webui" "$run/quarn/webui"
ln -s "$build/bin/quarn" "$run/quarn/quarn"
cp "$build/bin/quarn.cfgml" "$run/quarn/"
head -c 1048576 /dev/urandom >"$run/quarn/share/file.bin"
printf '<webfolder uid="share" login="0" enable="1" browse="1" uri="/share" name="Share" owner="Administrator" quota="0">\n\t<path>%s</path>\r\n</webfolder>\r\n' \
    "$run/quarn/share" >"$run/quarn/data/webfolders/share.dat"
quarn_port=$(free_port)
web_port=$(free_port)
printf '[Service]\nPort=%s\nHost=127.0.0.1\nCPUAffinity=0\n[WebUI]\nPort=%s\nHost=127.0.0.1\nConnections=128\nConnectionsPerAddress=128\n[WebFolders]\nAuthRequired=0\n' \
    "$quarn_port" "$web_port" >"$run/quarn/quarn.cfg"
(cd "$run/quarn" && exec taskset -c "$cores" ./quarn >/dev/null 2>&1) &
quarn_pid=$!
quarn_url="http://127.0.0.1:$web_port/share/file.bin"
wait_for "$quarn_url" 200

# nginx serves a copy of the file at the same path; its worker runs as
# another user and may read the copy, nothing else.
mkdir -m 755 "$run/www" "$run/www/share"
cp "$run/quarn/share/file.bin" "$run/www/share/file.bin"
chmod 644 "$run/www/share/file.bin"
start_nginx "location / { root $run/www; }"
nginx_url="http://127.0.0.1:$nginx_port/share/file.bin"
wait_for "$nginx_url"
pin_nginx_to_quarn
curl -s -D "$run/q.h" -o "$run/q.body" "$quarn_url"
curl -s -D "$run/n.h" -o "$run/n.body" "$nginx_url"
if ! cmp -s "$run/quarn/share/file.bin" "$run/q.body" || ! cmp -s "$run/quarn/share/file.bin" "$run/n.body" ||
    ! grep -q '^HTTP/1.1 200' "$run/q.h" || ! grep -q '^HTTP/1.1 200' "$run/n.h"; then
    echo "quarn and nginx do not answer the file alike:" >&2
    cat "$run/q.h" "$run/n.h" >&2
    exit 1
fi
if grep -qi '^connection: *close' "$run/q.h"; then quarn_keeps=no; else quarn_keeps=yes; fi

echo "file.bin: 1048576 bytes, quarn keeps connections: $quarn_keeps;" \
    "quarn on cpus $cpus, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for connections in 1 10; do
    threads=$([ "$connections" = 1 ] && echo 1 || echo 2)
    interleaved_rounds "$threads" "$connections" "$quarn_url" "$nginx_url"
    echo "connections=$connections quarn=$q nginx=$n ratio=$ratio rounds:$qs /$ns$notes"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
