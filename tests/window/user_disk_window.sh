#!/usr/bin/env bash
# The desktop window run by an ordinary user (uid 65534) under a virtual X
# server: a loop disk it may not open is opened through udisks2 (a stand-in
# daemon on a private system bus), scanned through the page and its deleted
# files saved; the saved files belong to that user.
# Usage: user_disk_window.sh QUORVEX UDISKS_MOCK IMAGE OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root (loop devices, another user)"; exit 0; }

wait_for() {
    local file=$1 secs=$2 re=$3 i
    for ((i = 0; i < secs * 10; i++)); do
        grep -Eq -- "$re" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

if [ "${1:-}" = --inside ]; then
    shift
    app=$1 mock=$2 image=$3 out=$4
    work=$(mktemp -d) pids=() dev=
    cleanup() {
        for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
        wait 2>/dev/null || true
        [ -n "$dev" ] && losetup -d "$dev"
        rm -rf "$work"
    }
    trap cleanup EXIT
    chmod 755 "$work"
    dev=$(losetup --find --show --read-only "$image")
    cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
CONF
    dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=1 >"$work/bus.addr" 2>/dev/null &
    pids+=($!)
    wait_for "$work/bus.addr" 20 '^unix:' || fail "the private system bus did not start"
    chmod 777 "$work/bus"
    export DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$work/bus.addr")
    "$mock" --device "$dev" --answer allow >"$work/mock.out" &
    pids+=($!)
    wait_for "$work/mock.out" 20 '^ready$' || fail "the udisks2 stand-in did not start"

    mkdir -p "$work/home" "$work/dest"
    chown 65534:65534 "$work/home" "$work/dest"
    sed -e "s|@DEV@|$dev|" -e "s|@DEST@|$work/dest|" "$here/user_disk.js" >"$work/user.js"
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home" XDG_CACHE_HOME="$work/home/cache" \
        XDG_CONFIG_HOME="$work/home/config" QV_OPENER=/nonexistent QV_TEST_SCRIPT="$work/user.js" \
        ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$here/ubsan.supp \
        "$app" >"$work/app.out" 2>"$work/app.err" &
    pids+=($!)
    wait_for "$work/app.out" 180 '^QV_TEST_(RESULT|ERROR)' || { cat "$work/app.err" >&2; fail "the window script did not finish"; }
    grep -q '^QV_TEST_RESULT' "$work/app.out" || fail "$(grep QV_TEST_ERROR "$work/app.out")"
    import -window root "$out/window-user-disk.png"
    result=$(sed -n 's/^QV_TEST_RESULT //p' "$work/app.out")
    grep -q '^OpenDevice r$' "$work/mock.out" || fail "the device was not asked of udisks2: $(cat "$work/mock.out")"
    node - "$result" <<'JS'
const r = JSON.parse(process.argv[2]);
const problems = [];
const check = (ok, what) => { if (!ok) problems.push(what + ": " + JSON.stringify(r)); };
check(r.info && r.info.admin === true, "the badge's answer is not Administrator");
check(r.listed, "the loop disk is not listed");
check(r.results && r.found > 0, "the scan did not reach its results");
check(r.saveDone && r.save && r.save.ok > 0 && r.save.fail === 0 && r.err === "", "the save");
if (problems.length) { console.error("FAIL: " + problems.join("; ")); process.exit(1); }
console.log("window as uid 65534: scanned " + r.found + " files through udisks2, saved " + r.save.ok);
JS
    others=$(find "$work/dest" -mindepth 1 ! -uid 65534 | head -3)
    [ -z "$others" ] || fail "saved files not owned by the user: $others"
    [ "$(find "$work/dest" -type f | wc -l)" -gt 1 ] || fail "nothing saved"
    exit 0
fi

app=$(realpath "$1") mock=$(realpath "$2") image=$(realpath "$3") out=$4
mkdir -p "$out"
# -ac: the user the program runs as has no key to the root's X authority file.
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96 -ac" bash "$0" --inside "$app" "$mock" "$image" "$(realpath "$out")"
