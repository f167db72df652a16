#!/bin/sh
# Two comparisons with nginx (one worker) under wrk with keep-alive on
# loopback:
# 1. the HTTP server's trivial handler (bench_http_server) with 100
#    connections;
# 2. static files through the running quarn's web interface (its page tree's
#    "css" and "img" handlers below "settings"): a 4 KB style sheet and a
#    40 KB GIF, beside nginx serving the same folder, with 1 and 100
#    connections, the two servers' rounds taken in turn (ROUNDS of each,
#    DURATION long), medians reported. Goal: at least 1.0x nginx.
# Everything runs on the cores CORES names (default 2-7; never 0-1, which
# are left for other timing work), nginx's worker on the processors quarn
# keeps to. STATIC_ONLY=1 skips the first comparison; WEBUI holds further
# [WebUI] lines of quarn's configuration.
# Needs: apt-get install -y wrk nginx-light curl
# BUILD names the Release build folder (default build-release); it is
# configured and the programs built when missing.
set -e
cd "$(dirname "$0")/.."
build=${BUILD:-build-release}
cores=${CORES:-2-7}
duration=${DURATION:-5s}
rounds=${ROUNDS:-3}
bench_name=http_vs_nginx
. bench/quarn_beside_nginx.sh
if [ -z "$STATIC_ONLY" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_SANITIZE=OFF -DQUARN_BENCH=ON >/dev/null
    taskset -c "$cores" cmake --build "$build" --target bench_http_server -j3
    # The server empties temp/http under its working folder.
    mkdir -p "$build/bench-run"
    (cd "$build/bench-run" && taskset -c "$cores" ../bin/bench_http_server "$@")
fi

build_quarn

# The files both servers serve: a 4 KB style sheet and a 40 KB GIF (a real
# image of that size: python3 writes its header and uncompressed-looking
# data blocks).
chmod 711 "$run"
mkdir -p "$run/quarn/webui/wwwroot/css" "$run/quarn/webui/wwwroot/img"
python3 - "$run/quarn/webui/wwwroot" <<'PY'
import sys
root = sys.argv[1]
rule = "p.rule%04d { margin: 0 0 1em 0; color: #336699; }\n"
css = "".join(rule % i for i in range(200))[:4096]
open(root + "/css/bench.css", "w").write(css)
# A 190x190 GIF of 8-bit codes, written as raw LZW runs that restart
# before the code table fills: about 40 KB.
width = height = 190
out = bytearray(b"GIF89a" + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\xf7\x00\x00")
out += bytes((i * 7 % 256 for i in range(768)))
out += b"," + b"\x00\x00\x00\x00" + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00\x08"
codes = []
pixels = [(x * 31 + y * 17) % 256 for y in range(height) for x in range(width)]
for i, p in enumerate(pixels):
    if i % 250 == 0:
        codes.append(256)
    codes.append(p)
codes.append(257)
bits = 0
nbits = 0
data = bytearray()
for c in codes:
    bits |= c << nbits
    nbits += 9
    while nbits >= 8:
        data.append(bits & 255)
        bits >>= 8
        nbits -= 8
if nbits:
    data.append(bits & 255)
for i in range(0, len(data), 255):
    block = data[i:i + 255]
    out += bytes([len(block)]) + block
out += b"\x00;"
open(root + "/img/bench.gif", "wb").write(out)
PY
chmod -R a+rX "$run/quarn/webui"
ls -l "$run/quarn/webui/wwwroot/css/bench.css" "$run/quarn/webui/wwwroot/img/bench.gif" | awk '{print $5, $9}'

# quarn in a folder of its own, its web interface on loopback with the
# archive pages on (the tree then has a root, and the static files hang
# below its "settings" page), its send and receive limits out of the way
# (nginx has none) and wrk's one address let hold every connection (by
# default an address holds a quarter of them, and the rest are refused).
quarn_port=$(free_port)
web_port=$(free_port)
ln -s "$build/bin/quarn" "$run/quarn/quarn"
cp "$build/bin/quarn.cfgml" "$run/quarn/"
printf '[Service]\nPort=%s\nHost=127.0.0.1\nCPUAffinity=0\n[WebUI]\nPort=%s\nHost=127.0.0.1\nConnections=128\nConnectionsPerAddress=128\nMaxSendBPS=2000000000\nMaxRecvBPS=2000000000\n%s\n[Archiver]\nWebUIEnable=1\n' \
    "$quarn_port" "$web_port" "$WEBUI" >"$run/quarn/quarn.cfg"
(cd "$run/quarn" && exec taskset -c "$cores" ./quarn >/dev/null 2>&1) &
quarn_pid=$!
quarn_base="http://127.0.0.1:$web_port/settings"
wait_for "$quarn_base/css/bench.css"

start_nginx "location /settings/ { alias $run/quarn/webui/wwwroot/; }"
nginx_base="http://127.0.0.1:$nginx_port/settings"
wait_for "$nginx_base/css/bench.css"
pin_nginx_to_quarn
# Both must answer with the same bytes on a kept connection.
for file in css/bench.css img/bench.gif; do
    curl -s -D "$run/q.h" -o "$run/q.body" "$quarn_base/$file"
    curl -s -D "$run/n.h" -o "$run/n.body" "$nginx_base/$file"
    if ! cmp -s "$run/q.body" "$run/n.body" || ! grep -q '^HTTP/1.1 200' "$run/q.h" ||
        grep -qi '^connection: *close' "$run/q.h" "$run/n.h"; then
        echo "quarn and nginx do not answer $file alike on a kept connection:" >&2
        cat "$run/q.h" "$run/n.h" >&2
        exit 1
    fi
done

echo "static files: quarn on cpus $cpus, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for file in css/bench.css img/bench.gif; do
    for connections in 1 100; do
        threads=$([ "$connections" = 1 ] && echo 1 || echo 2)
        interleaved_rounds "$threads" "$connections" "$quarn_base/$file" "$nginx_base/$file"
        echo "$file connections=$connections quarn=$q nginx=$n ratio=$ratio rounds:$qs /$ns$notes"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
