#!/usr/bin/env bash
# Starts the Tintora service on a free loopback port, runs the browser tests against it with the
# system's Chromium, and stops the service. Usage: tests/browser/run.sh <path to tintora>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tintora="${1:?usage: run.sh <path to tintora>}"

if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm install --no-audit --no-fund --silent)
fi

port="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
log="$(mktemp -t tintora-browser-service.XXXXXX)"
# The service gets a temporary folder of its own, so the tests can look into its upload folder.
service_tmp="$(mktemp -d -t tintora-browser-tmp.XXXXXX)"
export TINTORA_TEST_UPLOADS="$service_tmp/textile_qc_uploads"
# ... and a project folder whose thesis runs stay out of the source tree.
root="$(cd "$here/../.." && pwd)"
mkdir -p "$service_tmp/project"
for part in templates static installer desktop; do ln -s "$root/$part" "$service_tmp/project/$part"; done
export TINTORA_TEST_PROJECT="$service_tmp/project"
# Profiles and history go to a data folder of its own too, not the user's.
XDG_DATA_HOME="$service_tmp/data" TMPDIR="$service_tmp" TINTORA_PROJECT_DIR="$service_tmp/project" "$tintora" serve --host 127.0.0.1 --port "$port" >"$log" 2>&1 &
service=$!
cleanup() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  rm -f "$log"
  rm -rf "$service_tmp"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  if node -e 'require("http").get(process.argv[1],r=>process.exit(r.statusCode===200?0:1)).on("error",()=>process.exit(1))' \
      "http://127.0.0.1:$port/"; then
    break
  fi
  if ! kill -0 "$service" 2>/dev/null; then
    echo "the service stopped before it answered:"; cat "$log"
    echo "0 passed, 1 failed"
    exit 1
  fi
  sleep 0.1
done

status=0
node "$here/run_tests.mjs" "http://127.0.0.1:$port" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- service log (last 40 lines) ---"
  tail -n 40 "$log"
fi
exit "$status"
