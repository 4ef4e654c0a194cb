#!/usr/bin/env bash
# The Debian package from end to end: build it (scripts/package.sh), check it with
# lintian and appstreamcli, install it with apt, use both programs from /usr/bin,
# then purge it and check that no file of it is left behind.
# Usage: tests/package/package_test.sh FIXTURE_DIR   (installs packages: root or sudo)
set -uo pipefail
fixtures=$(realpath "${1:?usage: package_test.sh FIXTURE_DIR}")
cd "$(dirname "$0")/../.." || exit 1
SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 -q "$@"; }

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAILED: $1" >&2; }
check() {  # check WHAT COMMAND...: passes when the command succeeds
    local what=$1; shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
    echo "package: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

work=$(mktemp -d)
server=
installed=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    # Never leave the package installed after a failure half-way.
    [ -n "$installed" ] && apt_get remove --purge -y quorvex >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# Build: the Release tree is reused, so a second run only repacks.
t0=$(date +%s)
if ! scripts/package.sh >"$work/package.log" 2>&1; then
    tail -30 "$work/package.log" >&2
    fail "scripts/package.sh builds the package"
    finish
fi
deb=$(tail -1 "$work/package.log")
echo "built $deb in $(($(date +%s) - t0)) s"
version=$(sed -n 's/^#define QV_VERSION "\(.*\)"$/\1/p' build/pkg/generated/version.h)
check "the package is named after the version ($version)" \
    test "$deb" = "build/quorvex_${version}_$(dpkg --print-architecture).deb"
check "the package's own version is $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
depends=$(dpkg-deb -f "$deb" Depends)
check "Depends has the libraries (libc6, libwebkit2gtk) and the media and font packages: $depends" \
    bash -c '[[ $1 == *libc6* && $1 == *libwebkit2gtk-4.1-0* && $1 == *gstreamer1.0-libav* && $1 == *fonts-noto-cjk* ]]' _ "$depends"

# Contents: every file a desktop, a shell and a manual reader look for.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
want=(/usr/bin/quorvex /usr/bin/quorvex-cli /usr/share/applications/quorvex.desktop
      /usr/share/icons/hicolor/scalable/apps/quorvex.svg /usr/share/metainfo/org.quorvex.Quorvex.metainfo.xml
      /usr/share/man/man1/quorvex.1.gz /usr/share/man/man1/quorvex-cli.1.gz
      /usr/share/bash-completion/completions/quorvex-cli /usr/share/doc/quorvex/json-reference.md
      /usr/share/doc/quorvex/copyright /usr/share/doc/quorvex/changelog.gz)
for png in platform/linux/icons/quorvex-*.png; do
    size=$(basename "$png" .png); size=${size#quorvex-}
    want+=("/usr/share/icons/hicolor/${size}x${size}/apps/quorvex.png")
done
if [ -e build/pkg/quorvex-open ]; then
    want+=(/usr/libexec/quorvex/quorvex-open)
    check "the disk opener's polkit action is in the package" grep -q '^/usr/share/polkit-1/actions/.*\.policy$' "$work/contents"
fi
missing=()
for f in "${want[@]}"; do grep -qxF "$f" "$work/contents" || missing+=("$f"); done
check "the package holds ${#want[@]} expected files (missing: ${missing[*]:-none})" test ${#missing[@]} -eq 0

# lintian: no error and no warning (the remaining informational tags are explained in the README).
if lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1; then
    pass "lintian finds no error or warning"
else
    cat "$work/lintian.out" >&2
    fail "lintian finds no error or warning"
fi
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
if appstreamcli validate --no-net "$work/tree/usr/share/metainfo/org.quorvex.Quorvex.metainfo.xml" >"$work/as.out" 2>&1 &&
   appstreamcli validate-tree --no-net "$work/tree" >>"$work/as.out" 2>&1; then
    pass "appstreamcli validates the metainfo file and the installed tree"
else
    cat "$work/as.out" >&2
    fail "appstreamcli validates the metainfo file and the installed tree"
fi

# Install with apt, noting what was on the machine before.
if dpkg-query -W -f='${Status}' quorvex 2>/dev/null | grep -q 'ok installed'; then
    apt_get remove --purge -y quorvex >/dev/null   # left by an earlier run that was killed
fi
snapshot() { find /usr /etc /opt -xdev -not -type d 2>/dev/null | LC_ALL=C sort; }
packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^ii/ {print $2}' | LC_ALL=C sort; }
snapshot >"$work/files.before"
packages >"$work/packages.before"
installed=1
if ! apt_get install -y "./$deb" >"$work/apt.out" 2>&1; then
    cat "$work/apt.out" >&2
    fail "apt installs the package"
    finish
fi
pass "apt installs the package"

# Both programs from /usr/bin.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
check "quorvex-cli --version says $version" test "$(/usr/bin/quorvex-cli --version)" = "quorvex-cli $version"
check "quorvex --version says $version" test "$(/usr/bin/quorvex --version)" = "quorvex $version"

# A scan of a fixture image lists every deleted file the image was made with.
if /usr/bin/quorvex-cli scan "$fixtures/exfat.img" --json --lang en >"$work/scan.json" 2>"$work/scan.err"; then
    awk -F'\t' '$2 == "deleted" && $3 == "file" {n = split($1, p, "/"); print p[n]}' \
        "$fixtures/exfat.img.manifest.tsv" | LC_ALL=C sort -u >"$work/deleted.want"
    jq -r '.files[] | select(.x) | .n' "$work/scan.json" | LC_ALL=C sort -u >"$work/deleted.got"
    lost=$(LC_ALL=C comm -23 "$work/deleted.want" "$work/deleted.got" | tr '\n' ' ')
    check "the scan of exfat.img lists its $(wc -l <"$work/deleted.want") deleted files as deleted (not found: ${lost:-none})" \
        test -s "$work/deleted.want" -a -z "$lost"
else
    cat "$work/scan.err" >&2
    fail "quorvex-cli scans exfat.img"
fi

# The program in browser mode serves its page and answers a command with the version.
coproc APP { exec /usr/bin/quorvex --browser 2>"$work/app.err"; }
server=$APP_PID
address=
while IFS= read -r -t 30 line <&"${APP[0]}"; do
    case $line in "Open this address in a browser: "*) address=${line#*: }; break ;; esac
done
if [ -z "$address" ]; then
    cat "$work/app.err" >&2
    fail "quorvex --browser prints the address of its page"
else
    page=$(curl -fsS --max-time 20 "$address")
    check "quorvex --browser serves its page at $address" grep -q '<title>[^<]*Quorvex</title>' <<<"$page"
    base=${address%%/\?t=*} token=${address##*t=}
    info=$(curl -fsS --max-time 20 -X POST -H 'Content-Type: application/json' -d '[]' "$base/call/appInfo?t=$token")
    check "the page's appInfo says version $version ($info)" test "$(jq -r .version <<<"$info")" = "$version"
    kill -TERM "$server"
    wait "$server"
    rc=$?
    server=
    check "quorvex ends cleanly on SIGTERM (exit $rc)" test "$rc" -eq 0
fi

check "man -w finds quorvex-cli(1)" test "$(man -w quorvex-cli)" = /usr/share/man/man1/quorvex-cli.1.gz
check "man -w finds quorvex(1)" test "$(man -w quorvex)" = /usr/share/man/man1/quorvex.1.gz
check "the manual page renders without warnings and lists the exit codes" \
    bash -c 'out=$(MANWIDTH=80 man --warnings quorvex-cli 2>&1 >/dev/null); [ -z "$out" ] && MANWIDTH=80 man quorvex-cli 2>/dev/null | grep -q "EXIT STATUS"'

# bash-completion finds the script by the command's name and offers the commands,
# the options of a command and the language codes.
complete_words() {
    bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        _completion_loader quorvex-cli
        fn=$(complete -p quorvex-cli | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        "$fn" quorvex-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' _ "$@"
}
check "completion offers the commands" test "$(complete_words quorvex-cli '')" = "devices image recover scan "
check "completion offers the --lang codes" test "$(complete_words quorvex-cli scan x.img --lang '')" = "de en es fr ja ko ru vi zh-CN zh-TW "
check "completion offers recover's options" bash -c '[[ $1 == *"--out "*"--min-q "* || $1 == *"--min-q "*"--out "* ]]' _ "$(complete_words quorvex-cli recover x.img --)"
check "completion offers the --cat words" test "$(complete_words quorvex-cli recover x.img --cat '')" = "archive document music other photo video "

check "the desktop entry starts a program on PATH" bash -c \
    'desktop-file-validate /usr/share/applications/quorvex.desktop >/dev/null 2>&1 || true
     exe=$(sed -n "s/^Exec=\([^ ]*\).*/\1/p" /usr/share/applications/quorvex.desktop); [ "$(command -v "$exe")" = /usr/bin/quorvex ]'

# Purge: no file of the package is left, and the machine's file list is as it was
# (files of packages that apt or someone else installed meanwhile aside).
apt_get remove --purge -y quorvex >"$work/purge.out" 2>&1 || cat "$work/purge.out" >&2
installed=
check "dpkg no longer knows the package" bash -c '! dpkg-query -W -f="\${Status}" quorvex 2>/dev/null | grep -q "ok installed"'
left=()
while read -r f; do [ -e "$f" ] || [ -L "$f" ] && [ ! -d "$f" ] && left+=("$f"); done <"$work/contents"
check "no file of the package is left (${left[*]:-none})" test ${#left[@]} -eq 0
snapshot >"$work/files.after"
packages >"$work/packages.after"
LC_ALL=C comm -13 "$work/packages.before" "$work/packages.after" | while read -r p; do dpkg -L "$p" 2>/dev/null; done |
    LC_ALL=C sort -u >"$work/files.others"
LC_ALL=C comm -3 "$work/files.before" "$work/files.after" | sed 's/^\t//' | LC_ALL=C sort -u |
    LC_ALL=C comm -23 - "$work/files.others" >"$work/files.changed"
check "the file list of /usr, /etc and /opt is as before the install ($(head -5 "$work/files.changed" | tr '\n' ' '))" \
    test ! -s "$work/files.changed"
finish
