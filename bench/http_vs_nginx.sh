#!/bin/sh
# Requests per second of the HTTP server's trivial handler beside nginx with
# one worker, both under wrk with keep-alive and 100 connections on loopback.
# Needs: apt-get install -y wrk nginx-light
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_SANITIZE=OFF \
    -DQUARN_BENCH=ON >/dev/null
cmake --build build-release --target bench_http_server -j3
# The server empties temp/http under its working folder.
mkdir -p build-release/bench-run
cd build-release/bench-run
../bin/bench_http_server "$@"
