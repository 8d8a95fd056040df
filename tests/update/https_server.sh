#!/usr/bin/env bash
# The update server of the tests under Wine, run on the Linux side (CTest
# fixtures): tests/support/update_server.py over HTTPS on 127.0.0.1, with a
# certificate from an authority of its own that only the tests trust.
#
#   https_server.sh start DIR   makes DIR/ca.pem and DIR/root (the files
#                               served), starts the server, writes its
#                               port to DIR/port
#   https_server.sh stop DIR    ends it
set -euo pipefail
(($# == 2)) || {
  echo "usage: https_server.sh start|stop DIR" >&2
  exit 2
}
dir=$2
case "$1" in
  start)
    "$0" stop "$dir"
    rm -rf -- "$dir"
    mkdir -p -- "$dir/root"
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$dir/server.ext"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 1 \
      -subj "/CN=Tarnlow test authority" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" \
      -subj "/CN=127.0.0.1" 2>/dev/null
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -CAcreateserial -out "$dir/server.pem" -days 1 -extfile "$dir/server.ext" 2>/dev/null
    server=$(dirname -- "$(readlink -f -- "$0")")/../support/update_server.py
    setsid python3 "$server" "$dir/root" "$dir/server.pem" "$dir/server.key" \
      >"$dir/port.new" 2>"$dir/server.log" </dev/null &
    echo $! >"$dir/pid"
    for _ in $(seq 1 100); do
      [[ -s "$dir/port.new" ]] && break
      sleep 0.1
    done
    [[ -s "$dir/port.new" ]] || {
      echo "https_server: the server did not start: $(cat "$dir/server.log")" >&2
      exit 1
    }
    mv -- "$dir/port.new" "$dir/port"
    ;;
  stop)
    if [[ -f "$dir/pid" ]]; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
      rm -f -- "$dir/pid"
    fi
    ;;
  *)
    echo "usage: https_server.sh start|stop DIR" >&2
    exit 2
    ;;
esac
