#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests.
#   pg_cluster.sh start DIR   creates the cluster in DIR (once), starts it on a free 127.0.0.1
#                             port, writes its URL to DIR/url and prints it
#   pg_cluster.sh ensure DIR  the same, unless TINTORA_TEST_DATABASE_URL names a server already
#   pg_cluster.sh stop DIR    stops it (fast shutdown)
#   pg_cluster.sh kill DIR    stops it at once (immediate shutdown)
#   pg_cluster.sh remove DIR  stops it and removes DIR
# DIR holds the URL and the place of the cluster, which lives in a folder of its own under /tmp
# owned by the server's user: when run as root that is an unprivileged user (TINTORA_PG_USER,
# default nobody). The server is reached with a password (scram-sha-256) over TCP only.
set -euo pipefail
cmd="${1:?start|stop|kill|remove}"
dir="${2:?folder}"

bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[ -x "$bindir/initdb" ] || { echo "pg_cluster.sh: PostgreSQL server programs not found" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "${TINTORA_PG_USER:-nobody}" -- "$@"
  else
    "$@"
  fi
}

# A port in the ephemeral range that nothing answers on (bash's /dev/tcp, no other tool).
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$(( 20000 + RANDOM % 30000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  echo "pg_cluster.sh: no free port found" >&2
  exit 1
}

if [ "$cmd" = ensure ]; then
  [ -n "${TINTORA_TEST_DATABASE_URL:-}" ] && exit 0
  cmd=start
fi

case "$cmd" in
  start)
    mkdir -p "$dir"
    if [ ! -f "$dir/cluster" ]; then
      cluster="$(as_owner mktemp -d /tmp/tintora-pg.XXXXXX)"
      echo "$cluster" > "$dir/cluster"
      password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
      echo "$password" > "$dir/pw"
      as_owner sh -c "umask 077; cat > '$cluster/pw'" < "$dir/pw"
      as_owner "$bindir/initdb" -D "$cluster/data" -U tintora --auth=scram-sha-256 \
        --pwfile="$cluster/pw" --locale=C.UTF-8 --encoding=UTF8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    fi
    cluster="$(cat "$dir/cluster")"
    if as_owner "$bindir/pg_ctl" -D "$cluster/data" status >/dev/null 2>&1; then
      cat "$dir/url"
      exit 0
    fi
    # A restarted server keeps its port, so its URL stays good.
    [ -f "$dir/port" ] || free_port > "$dir/port"
    port="$(cat "$dir/port")"
    as_owner "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $cluster -c max_connections=200 -c fsync=off" \
      start >/dev/null || { as_owner cat "$cluster/server.log" >&2; exit 1; }
    url="postgresql://tintora:$(cat "$dir/pw")@127.0.0.1:$port/postgres"
    (umask 077; echo "$url" > "$dir/url")
    echo "$url"
    ;;
  stop|kill)
    [ -f "$dir/cluster" ] || exit 0
    cluster="$(cat "$dir/cluster")"
    mode=fast; [ "$cmd" = kill ] && mode=immediate
    as_owner "$bindir/pg_ctl" -D "$cluster/data" -m "$mode" -w stop >/dev/null 2>&1 || true
    ;;
  remove)
    "$0" stop "$dir"
    [ -f "$dir/cluster" ] && as_owner rm -rf "$(cat "$dir/cluster")"
    rm -rf "$dir"
    ;;
  *) echo "usage: pg_cluster.sh start|ensure|stop|kill|remove DIR" >&2; exit 2 ;;
esac
