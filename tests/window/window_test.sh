#!/usr/bin/env bash
# Quorvex as a desktop window under a virtual X server: the window's title and
# size, the page's start-up commands answered through the binding, a scan of a
# fixture image driven through the page up to its results screen, screenshots
# of the start and results screens, a clean end on SIGTERM, the emptied web
# view profile, and browser mode when there is no display.
# Usage: window_test.sh QUORVEX IMAGE OUTDIR   (screenshots go to OUTDIR)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to $2 seconds for the extended regex $3 in file $1.
wait_for() {
    local file=$1 secs=$2 re=$3 i
    for ((i = 0; i < secs * 10; i++)); do
        grep -Eq -- "$re" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Sends SIGTERM to the program we started and expects it to end cleanly.
stop_app() {
    local pid=$1 rc=0
    kill -TERM "$pid"
    wait "$pid" || rc=$?
    [ "$rc" -eq 0 ] || fail "quorvex ended with status $rc after SIGTERM"
}

# GTK, fontconfig and WebKit keep allocations until exit that are not ours.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

inside() {
    local app=$1 image=$2 out=$3
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export HOME=$work/home XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
    mkdir -p "$HOME" "$XDG_CACHE_HOME/Quorvex/webview/old" "$XDG_CONFIG_HOME"
    echo stale > "$XDG_CACHE_HOME/Quorvex/webview/old/cookie"

    # 1. The start screen: title, size, start-up commands, screenshot.
    QV_LOG=1 "$app" >"$work/start.out" 2>"$work/start.err" &
    local pid=$!
    wait_for "$work/start.err" 30 'quorvex: devices -> ok' ||
        { cat "$work/start.err" >&2; fail "the page's start-up commands were not answered"; }
    for cmd in appInfo getLang getDict langs; do
        grep -q "quorvex: $cmd -> ok" "$work/start.err" || fail "start-up command $cmd not answered"
    done
    grep -q "Open this address in a browser" "$work/start.out" && fail "the window run printed the browser-mode address"
    [ -e "$XDG_CACHE_HOME/Quorvex/webview/old" ] && fail "the web view profile of an earlier run is still there"
    local info width height
    info=$(xwininfo -name Quorvex) || fail "no window titled Quorvex"
    width=$(awk '/Width:/ {print $2}' <<<"$info")
    height=$(awk '/Height:/ {print $2}' <<<"$info")
    # 1280 x 800 at 96 dpi: 94 % of the width and 90 % of the height, under the caps.
    [ "$width" = 1203 ] && [ "$height" = 720 ] || fail "window is ${width}x$height, expected 1203x720"
    sleep 1.5
    import -window root "$out/window-start.png"
    stop_app "$pid"
    echo "window: Quorvex ${width}x$height; start-up commands answered"

    # 2. A scan through the page, up to its results screen.
    sed "s|@IMAGE@|$image|" "$here/results_screen.js" >"$work/scan.js"
    QV_LOG=1 QV_TEST_SCRIPT=$work/scan.js "$app" >"$work/scan.out" 2>"$work/scan.err" &
    pid=$!
    wait_for "$work/scan.out" 120 '^QV_TEST_(RESULT|ERROR)' ||
        { cat "$work/scan.err" >&2; fail "the scan script did not finish"; }
    grep -q '^QV_TEST_RESULT' "$work/scan.out" || fail "$(grep QV_TEST_ERROR "$work/scan.out")"
    import -window root "$out/window-results.png"
    stop_app "$pid"
    sed -n 's/^QV_TEST_RESULT //p' "$work/scan.out" >"$out/window-results.json"
    python3 - "$out/window-results.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
problems = []
def check(ok, what):
    if not ok: problems.append(what)
check(all(r["bound"].values()), "commands not bound before the page's script: %s" % r["bound"])
check(r["info"].get("version") == "1.0.0" and not r["info"].get("browser"), "appInfo %s" % r["info"])
check(r.get("noScan") == "No scan results", "preview before a scan rejected with %r" % r.get("noScan"))
check(r.get("badArgs") is True, "a call with missing arguments did not reject with a text")
check(r["results"] is True, "the results screen did not appear")
check(r["notices"] >= 1, "the end-of-task notice never reached the page")
p = r["progress"]
check(p["kind"] == "scan" and not p["running"] and p["err"] == "" and p["found"] > 0, "progress %s" % p)
check(r["summary"] and r["summary"]["total"] > 0, "summary %s" % r["summary"])
check(r["order"] == [0, 1, 2, 3, 4], "calls answered out of order: %s" % r["order"])
check(r["stayed"] is True, "the window navigated away from the page's origin")
if problems:
    sys.exit("FAIL: " + "; ".join(problems))
print("window: scan through the page found %d files, results screen shown" % p["found"])
PY
}

if [ "${1:-}" = --inside ]; then
    shift
    inside "$@"
    exit 0
fi

app=$(realpath "$1")
image=$(realpath "$2")
out=$3
mkdir -p "$out"
out=$(realpath "$out")
[ -f "$image" ] || fail "fixture image $image missing"

# Without a display: browser mode with a one-line notice.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
    "$app" >"$work/b.out" 2>"$work/b.err" &
pid=$!
wait_for "$work/b.out" 20 '^Open this address in a browser: http://127\.0\.0\.1:[0-9]+/\?t=[0-9a-f]{32}$' ||
    { cat "$work/b.err" >&2; fail "no browser-mode address without a display"; }
grep -q "no display" "$work/b.err" || fail "no notice of the fallback to browser mode"
[ "$(wc -l <"$work/b.err")" -eq 1 ] || fail "the fallback notice is not one line: $(cat "$work/b.err")"
stop_app "$pid"
echo "no display: browser mode with a one-line notice"

xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" bash "$0" --inside "$app" "$image" "$out"
echo "screenshots: $out/window-start.png $out/window-results.png"
