#!/usr/bin/env bash
# Export server against nginx, both serving the same 50 MB library file on loopback with sendfile:
# wrk with 16 connections for DURATION seconds per round, ROUNDS rounds alternating the two;
# medians of throughput, requests per second and latency percentiles, and the ratios.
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
ours_pid= nginx_pid=
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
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
nginx_port=$(free_port)

coproc OURS { exec "$serve" "$work/exports" "$file" "$ours_port"; }
ours_pid=$OURS_PID
read -r ready <&"${OURS[0]}"
[ "$ready" = ready ] || { echo "export server did not start" >&2; exit 1; }

mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /download/db { alias $file; default_type application/json; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/download/db" && break; sleep 0.1; done

# Both must serve the same bytes.
cmp -s "$file" <(curl -sf "http://127.0.0.1:$ours_port/download/db") || { echo "export server: body differs" >&2; exit 1; }
cmp -s "$file" <(curl -sf "http://127.0.0.1:$nginx_port/download/db") || { echo "nginx: body differs" >&2; exit 1; }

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
done
rss=$(awk '/VmHWM/ {print $2 / 1024}' "/proc/$ours_pid/status")

python3 - "$work/ours.txt" "$work/nginx.txt" "$rounds" "$duration" "$rss" <<'PY'
import statistics, sys
def load(path):
    rows = [list(map(float, line.split())) for line in open(path) if line.strip()]
    return [statistics.median(col) for col in zip(*rows)]
ours, ref = load(sys.argv[1]), load(sys.argv[2])
print(f"50 MB file, 16 connections, loopback, median of {sys.argv[3]} rounds of {sys.argv[4]} s:")
for i, name in enumerate(["requests/s", "MB/s", "latency p50 ms", "latency p99 ms"]):
    print(f"  {name:15} export server {ours[i]:10.1f}   nginx {ref[i]:10.1f}   ratio {ours[i] / ref[i]:.2f}")
print(f"  export server peak RSS {float(sys.argv[5]):.1f} MiB")
PY
