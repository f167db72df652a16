# Sourced by the scripts that run the real quarn beside nginx: a run folder
# ($run, named after $bench_name) that goes, with both servers
# ($quarn_pid, $nginx_pid), when the script ends; and free loopback ports.
run=$(mktemp -d "/tmp/$bench_name.XXXXXX")
cleanup() {
    [ -n "$quarn_pid" ] && kill "$quarn_pid" 2>/dev/null && wait "$quarn_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
