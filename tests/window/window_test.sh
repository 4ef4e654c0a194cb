#!/usr/bin/env bash
# Quorvex as a desktop window under a virtual X server: the window's title and
# size, the page's start-up commands answered through the binding, a scan of a
# fixture image driven through the page up to its results screen, every preview
# media format playing and a PDF shown inline, a GTK file chooser, screenshots
# of each, a clean end on SIGTERM, the emptied web view profile, and browser
# mode when there is no display.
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
    local p=$1 rc=0
    kill -TERM "$p"
    wait "$p" || rc=$?
    pid=
    [ "$rc" -eq 0 ] || fail "quorvex ended with status $rc after SIGTERM"
}

# GTK, fontconfig and WebKit keep allocations until exit that are not ours;
# ubsan.supp says why one check is left out for JavaScriptCore.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$here/ubsan.supp

# A FAT image holding two-second clips in every format the preview plays, and
# the PDF $2 (made by LibreOffice for the fixture images).
make_media_image() {
    local dir=$1 ff=(ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2)
    local video=(-f lavfi -i testsrc=size=160x120:rate=10:duration=2)
    ( cd "$dir"
      "${ff[@]}" "${video[@]}" -map 1:v -map 0:a -c:v libx264 -pix_fmt yuv420p -c:a aac clip.mp4
      "${ff[@]}" "${video[@]}" -map 1:v -map 0:a -c:v libvpx -c:a libvorbis clip.webm
      "${ff[@]}" -c:a libmp3lame tone.mp3
      "${ff[@]}" -c:a pcm_s16le tone.wav
      "${ff[@]}" -c:a aac tone.m4a
      "${ff[@]}" -c:a libvorbis tone.ogg
      cp "$2" report.pdf
      # A page in a file of no known type: run in a frame of the window, its
      # script would reach for the commands and tell the page it ran.
      printf '%s\n' '<!doctype html><html><body><script>' \
        'try { window.webkit.messageHandlers.qv.postMessage(JSON.stringify({id: 1, name: "stopTask", args: []})); } catch (e) {}' \
        'parent.postMessage("ran", "*");</script></body></html>' >hostile.dat
      mkfs.fat -C media.img 8192 >/dev/null
      mcopy -i media.img clip.mp4 clip.webm tone.mp3 tone.wav tone.m4a tone.ogg report.pdf hostile.dat :: )
}

inside() {
    local app=$1 image=$2 out=$3
    work=$(mktemp -d)
    pid=
    # On a failure, end the program this test started before removing its files.
    trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
    export HOME=$work/home XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
    mkdir -p "$HOME" "$XDG_CACHE_HOME/Quorvex/webview/old" "$XDG_CONFIG_HOME"
    echo stale > "$XDG_CACHE_HOME/Quorvex/webview/old/cookie"

    # 1. The start screen: title, size, start-up commands, screenshot.
    QV_LOG=1 "$app" >"$work/start.out" 2>"$work/start.err" &
    pid=$!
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
    local version
    version=$("$app" --version | sed -n 's/^quorvex //p')
    node - "$out/window-results.json" "$version" <<'JS'
const r = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
const problems = [];
const check = (ok, what) => { if (!ok) problems.push(what); };
const show = (v) => JSON.stringify(v);
check(Object.values(r.bound).every(Boolean), "commands not bound before the page's script: " + show(r.bound));
check(r.info.version === process.argv[3] && r.info.version !== "" && !r.info.browser, "appInfo " + show(r.info));
check(r.noScan === "No scan results", "preview before a scan rejected with " + show(r.noScan));
check(r.badArgs === true, "a call with missing arguments did not reject with a text");
check(r.results === true, "the results screen did not appear");
check(r.notices >= 1, "the end-of-task notice never reached the page");
const p = r.progress;
check(p.kind === "scan" && !p.running && p.err === "" && p.found > 0, "progress " + show(p));
check(r.summary && r.summary.total > 0, "summary " + show(r.summary));
check(show(r.order) === "[0,1,2,3,4]", "calls answered out of order: " + show(r.order));
check(r.stayed === true, "the window navigated away from the page's origin");
if (problems.length) { console.error("FAIL: " + problems.join("; ")); process.exit(1); }
console.log("window: scan through the page found " + p.found + " files, results screen shown");
JS

    # 3. Every media format the preview offers plays in the window; a PDF shows inline.
    mkdir -p "$work/media"
    local pdf
    pdf=$(dirname "$image")/media.cache/report.pdf
    [ -f "$pdf" ] || fail "fixture PDF $pdf missing"
    make_media_image "$work/media" "$pdf"
    sed "s|@IMAGE@|$work/media/media.img|" "$here/media_preview.js" >"$work/media.js"
    QV_LOG=1 QV_TEST_SCRIPT=$work/media.js "$app" >"$work/media.out" 2>"$work/media.err" &
    pid=$!
    wait_for "$work/media.out" 120 '^QV_TEST_(RESULT|ERROR)' ||
        { cat "$work/media.err" >&2; fail "the media script did not finish"; }
    grep -q '^QV_TEST_RESULT' "$work/media.out" || fail "$(grep QV_TEST_ERROR "$work/media.out")"
    # (The program itself calls stopTask when its window closes: look before that.)
    grep -q "quorvex: stopTask" "$work/media.err" && fail "a found file in a frame ran stopTask"
    # Below the viewer's toolbar: dark pixels of the document's text. A viewer
    # kept from running (a sandbox without scripts) shows grey or a bare box;
    # a working one draws the text seconds after the frame has loaded on a
    # busy machine, so screenshots are taken until it shows, for a minute at most.
    local ink=0 i
    for ((i = 0; i < 120; i++)); do
        import -window root "$out/window-pdf.png"
        ink=$(convert "$out/window-pdf.png" -crop 900x560+$(( (1280 - 1203) / 2 ))+$(( (800 - 720) / 2 + 40 )) +repage \
            -colorspace gray -threshold 40% -negate -format '%[fx:round(mean*w*h)]' info:)
        [ "$ink" -gt 500 ] && break
        sleep 0.5
    done
    stop_app "$pid"
    sed -n 's/^QV_TEST_RESULT //p' "$work/media.out" >"$out/window-media.json"
    # The PDF frame (900 x 600 at the page's top left, inside the centred window)
    # must not show the magenta behind it, and must hold dark text on light paper.
    local frame
    frame=$(convert "$out/window-pdf.png" -crop 900x600+$(( (1280 - 1203) / 2 ))+$(( (800 - 720) / 2 )) +repage \
        -format '%[fx:mean.g] %[fx:minima.g]' info:)
    node - "$out/window-media.json" "$frame" "$ink" <<'JS'
const r = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
const [greenMean, greenMin] = process.argv[3].split(" ").map(Number);
const ink = Number(process.argv[4]);
const problems = [];
const show = (v) => JSON.stringify(v);
for (const name of ["clip.mp4", "clip.webm", "tone.mp3", "tone.wav", "tone.m4a", "tone.ogg"]) {
    const got = r[name];
    if (!got || got.state !== "playing" || !(got.duration > 1.5)) problems.push(name + " does not play: " + show(got));
}
for (const name of ["clip.mp4", "clip.webm"])
    if (!r[name] || r[name].size !== "160x120") problems.push(name + " shows no picture: " + show(r[name]));
if (!r["report.pdf"] || r["report.pdf"].kind !== "pdf") problems.push("the PDF was not previewed as a PDF: " + show(r["report.pdf"]));
if (!(greenMean > 0.5 && greenMin < 0.3))
    problems.push("the PDF frame shows no document (green mean " + greenMean + ", min " + greenMin + ")");
if (!(ink > 500)) problems.push("the PDF frame shows no text of the document (" + ink + " dark pixels)");
const h = r["hostile.dat"];
if (!h || h.ran || h.handlerInPage || h.handlerInFrame || /html|xml/.test(h.type))
    problems.push("a found page ran or the commands' handler was within reach: " + show(h));
if (problems.length) { console.error("FAIL: " + problems.join("; ")); process.exit(1); }
console.log("window: mp4, webm, mp3, wav, m4a and ogg play; the PDF shows inline; a found page stays inert");
JS

    # 4. A system dialog: the disk-image chooser opens over the window with its
    # title, and SIGTERM while it is open still ends the program cleanly.
    echo 'window.__qvPick = pickImage(); return "asked";' >"$work/dialog.js"
    QV_LOG=1 QV_TEST_SCRIPT=$work/dialog.js "$app" >"$work/dialog.out" 2>"$work/dialog.err" &
    pid=$!
    wait_for "$work/dialog.out" 60 '^QV_TEST_RESULT' || { cat "$work/dialog.err" >&2; fail "the dialog script did not run"; }
    local i
    for ((i = 0; i < 100; i++)); do
        xwininfo -name "Open disk image" >/dev/null 2>&1 && break
        sleep 0.1
    done
    xwininfo -name "Open disk image" >/dev/null 2>&1 || fail "no file chooser titled 'Open disk image'"
    sleep 0.5
    import -window root "$out/window-dialog.png"
    stop_app "$pid"
    grep -q "quorvex: pickImage -> ok" "$work/dialog.err" || fail "pickImage did not answer when the window closed"
    echo "window: the disk-image chooser opens; SIGTERM with it open ends cleanly"

    # 5. --browser keeps to browser mode even with a display: no window.
    "$app" --browser >"$work/browser.out" 2>"$work/browser.err" &
    pid=$!
    wait_for "$work/browser.out" 20 '^Open this address in a browser: ' || fail "--browser printed no address"
    sleep 1
    xwininfo -name Quorvex >/dev/null 2>&1 && fail "--browser opened a window"
    stop_app "$pid"
    echo "window: --browser serves without a window"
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
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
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
echo "screenshots: $out/window-{start,results,pdf,dialog}.png"
