#!/usr/bin/env bash
# Export server against nginx, both serving the same 50 MB library file on loopback with sendfile:
# wrk with 16 connections for DURATION seconds per round, ROUNDS rounds alternating the servers;
# medians of throughput, requests per second and latency percentiles, and the ratios. nginx runs
# twice: with a worker per core (its default here) and with two workers, as many threads as the
# program's run time gives its sockets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZELVIC_BENCH_BUILD:-$root/out/bench}
serve=$out/bench/zelvic_bench_export_server
rounds=${ROUNDS:-5}
duration=${DURATION:-10}
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "export-server: $tool is missing (scripts/debian-packages.txt)" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
ours_pid= nginx_pids=()
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null
  for p in "${nginx_pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A 50 MB exchange-file-like JSON text (valid UTF-8, mostly ASCII).
mkdir -p "$work/exports"
file=$work/exports/sync-database.json
python3 - "$file" <<'PY'
import json, sys
row = {"trackId": "track-0123abcd", "title": "Café del Mar – Ágæt", "album": "Sigur Rós", "duration": 312.5}
out = open(sys.argv[1], "w", encoding="utf-8")
out.write('{"version":53,"tracks":[')
size, i = 0, 0
while size < 50 * 1024 * 1024 - 200:
    row["trackId"] = "track-%08x" % i
    text = ("," if i else "") + json.dumps(row, ensure_ascii=False)
    out.write(text)
    size += len(text.encode())
    i += 1
out.write("]}")
PY
chmod 644 "$file"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ours_port=$(free_port)

coproc OURS { exec "$serve" "$work/exports" "$file" "$ours_port"; }
ours_pid=$OURS_PID
read -r ready <&"${OURS[0]}"
[ "$ready" = ready ] || { echo "export server did not start" >&2; exit 1; }
cmp -s "$file" <(curl -sf "http://127.0.0.1:$ours_port/download/db") || { echo "export server: body differs" >&2; exit 1; }

start_nginx() {  # <name> <worker_processes>; sets $port
  local dir=$work/$1
  port=$(free_port)
  mkdir -p "$dir/logs"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes $2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port;
    location = /download/db { alias $file; default_type application/json; }
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" </dev/null >/dev/null 2>&1 &
  nginx_pids+=($!)
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/download/db" && break; sleep 0.1; done
  cmp -s "$file" <(curl -sf "http://127.0.0.1:$port/download/db") || { echo "nginx: body differs" >&2; exit 1; }
}
start_nginx nginx auto
nginx_port=$port
start_nginx nginx2 2
nginx2_port=$port

# wrk's figures as "requests/s MB/s p50_ms p99_ms".
run_wrk() {
  wrk -t4 -c16 -d"${duration}s" --latency "http://127.0.0.1:$1/download/db" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    function mb(v) { if (v ~ /GB$/) return v * 1024; if (v ~ /MB$/) return v + 0; if (v ~ /KB$/) return v / 1024; return v }
    $1 == "50%" { p50 = ms($2) } $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rps = $2 } $1 == "Transfer/sec:" { tput = mb($2) }
    END { printf "%s %s %s %s\n", rps, tput, p50, p99 }'
}

for _ in $(seq "$rounds"); do
  run_wrk "$ours_port" >>"$work/ours.txt"
  run_wrk "$nginx_port" >>"$work/nginx.txt"
  run_wrk "$nginx2_port" >>"$work/nginx2.txt"
done
rss=$(awk '/VmHWM/ {print $2 / 1024}' "/proc/$ours_pid/status")

python3 - "$work" "$rounds" "$duration" "$rss" <<'PY'
import statistics, sys
def load(name):
    rows = [list(map(float, line.split())) for line in open(f"{sys.argv[1]}/{name}.txt") if line.strip()]
    return [statistics.median(col) for col in zip(*rows)]
ours, ref, ref2 = load("ours"), load("nginx"), load("nginx2")
print(f"50 MB file, 16 connections, loopback, median of {sys.argv[2]} rounds of {sys.argv[3]} s:")
for i, name in enumerate(["requests/s", "MB/s", "latency p50 ms", "latency p99 ms"]):
    print(f"  {name:15} export server {ours[i]:8.1f} | nginx {ref[i]:8.1f} (ratio {ours[i] / ref[i]:.2f})"
          f" | nginx, 2 workers {ref2[i]:8.1f} (ratio {ours[i] / ref2[i]:.2f})")
print(f"  export server peak RSS {float(sys.argv[4]):.1f} MiB")
PY
