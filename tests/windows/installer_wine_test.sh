#!/usr/bin/env bash
# The installer run silently under wine in a fresh prefix: it refuses Windows
# 7; on Windows 10 it puts the files under Program Files\Quorvex, the
# Start-menu entries and the uninstall entry in place, and its uninstaller
# takes them away again while a file of the user's own in that folder stays.
# Without DIST_DIR the programs are small placeholder files: this shows what the
# installer and uninstaller do. With DIST_DIR (the Windows build's folder of the real
# programs) both installed programs are also started from where they were put.
# Usage: installer_wine_test.sh PACKAGING_WINDOWS_DIR VERSION WORK_DIR [DIST_DIR]
set -euo pipefail
pkg=$1
version=$2
work=$3
real=${4:-}
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
failed=0
fail() { echo "FAIL $*" >&2; failed=1; }
. "$(dirname "${BASH_SOURCE[0]}")/page_program.sh"

# The installed quorvex.exe in browser mode, started from where the installer put it:
# it prints its address, serves its page to the token it printed and answers a command
# with its version; then it is stopped.
installed_page_program() {
    if ! page_program_start "$work/quorvex.err" wine "C:\\Program Files\\Quorvex\\quorvex.exe" --browser; then
        fail "the installed quorvex.exe printed no address: $(tr -d '\r' <"$work/quorvex.err" | tail -5)"
    else
        local addr=$PAGE_ADDR token=$PAGE_TOKEN page info
        # Read whole first: grep -q stops at the first match, and under pipefail curl's cut-off write would count.
        page=$(curl -fsS "$addr/?t=$token") || fail "the installed quorvex.exe did not serve its page"
        grep -q '<html' <<<"$page" || fail "the installed quorvex.exe served no page"
        info=$(curl -fsS -X POST -H 'Content-Type: application/json' -d '[]' "$addr/call/appInfo?t=$token") ||
            fail "the installed quorvex.exe refused appInfo"
        [ "$(jq -r .version <<<"$info")" = "$version" ] || fail "the installed quorvex.exe answered appInfo with '$info'"
        [ "$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '[]' "$addr/call/appInfo?t=wrong")" = 403 ] ||
            fail "the installed quorvex.exe answered a wrong token"
    fi
    page_program_stop
    # Only this test's own prefix: whatever the program left running there ends with it.
    wineserver -k 2>/dev/null || true
    wineserver -w
}

dist=$work/dist
mkdir -p "$dist/licences"
if [ -n "$real" ]; then
    cp -r "$real/." "$dist/"
else
    printf 'placeholder window program\n' >"$dist/quorvex.exe"
    printf 'placeholder command line\n' >"$dist/quorvex-cli.exe"
    printf '# Quorvex\n' >"$dist/README.md"
    printf 'zlib licence\n' >"$dist/licences/zlib.txt"
fi
printf 'Hangul name\n' >"$dist/licences/라이선스.txt"
bash "$pkg/make_installer.sh" "$dist" "$version" "$work/quorvex-setup.exe" >/dev/null

wine wineboot -i >/dev/null 2>&1
wineserver -w
c=$WINEPREFIX/drive_c
inst="$c/Program Files/Quorvex"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvex"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex'

# Windows 7 is refused, and nothing is installed.
wine winecfg /v win7
wineserver -w
if wine "$work/quorvex-setup.exe" /S; then fail "the installer ran on Windows 7"; fi
wineserver -w
[ -e "$inst" ] && fail "the refused install left $inst"

wine winecfg /v win10
wineserver -w
wine "$work/quorvex-setup.exe" /S || fail "the silent install ended with $?"
wineserver -w
(cd "$dist" && find . -type f | sed 's|^\./||'; echo uninstall.exe) | sort >"$work/wanted"
(cd "$inst" && find . -type f | sed 's|^\./||') | sort >"$work/installed"
diff -u "$work/wanted" "$work/installed" || fail "the installed files differ from the programs' folder"
cmp -s "$dist/licences/라이선스.txt" "$inst/licences/라이선스.txt" || fail "a Hangul name was not installed as it is"
[ -f "$menu/Quorvex.lnk" ] || fail "no Start-menu entry"
[ -f "$menu/Uninstall Quorvex.lnk" ] || fail "no Start-menu entry for the uninstaller"
reg=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
grep -q "DisplayVersion *REG_SZ *$version\$" <<<"$reg" || fail "the uninstall entry has no version $version"
grep -q 'UninstallString *REG_SZ *"C:\\Program Files\\Quorvex\\uninstall.exe"' <<<"$reg" || fail "the uninstall entry does not name the uninstaller"
if [ -n "$real" ]; then
    got=$(wine "C:\\Program Files\\Quorvex\\quorvex-cli.exe" --version 2>&1 | tr -d '\r') || fail "the installed quorvex-cli.exe did not start"
    [ "$got" = "quorvex-cli $version" ] || fail "the installed quorvex-cli.exe said '$got'"
    wineserver -w
    installed_page_program
fi

mkdir "$inst/my files"
printf 'mine\n' >"$inst/my files/notes.txt"
# The uninstaller copies itself away and returns; wineserver -w waits for it to end.
wine "C:\\Program Files\\Quorvex\\uninstall.exe" /S || fail "the silent uninstall ended with $?"
wineserver -w
left=$(cd "$inst" && find . -type f | sed 's|^\./||' | sort)
[ "$left" = "my files/notes.txt" ] || fail "after uninstalling, the folder holds: $left"
[ -e "$menu" ] && fail "the Start-menu folder stayed"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry stayed"

# The last query started a server of its own; it writes the prefix as it ends.
wineserver -w
[ $failed -eq 0 ] && echo "installer under wine OK" && rm -rf "$work"
exit $failed
