#!/usr/bin/env bash
# The installer script compiles with makensis and installs exactly the files of
# the programs' folder, under their own names, with an uninstaller that
# removes those files. The programs here are small placeholder files: this
# checks the script's syntax and its installed file list only, not that the
# programs run (that is the installer's run under wine with the real programs).
# Usage: installer_script_test.sh PACKAGING_WINDOWS_DIR VERSION
set -euo pipefail
pkg=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*" >&2; failed=1; }

dist=$work/dist
mkdir -p "$dist/licences"
printf 'placeholder window program\n' >"$dist/quorvex.exe"
printf 'placeholder command line\n' >"$dist/quorvex-cli.exe"
printf '# Quorvex\n' >"$dist/README.md"
printf 'zlib licence\n' >"$dist/licences/zlib.txt"
# A name NSIS would otherwise read as a variable, and one beyond ASCII.
printf 'odd name\n' >"$dist/licences/라이선스 \$PLUGINSDIR.txt"

out=$work/out/quorvex-setup.exe
QV_NSIS_FILES=$work/files.nsh bash "$pkg/make_installer.sh" "$dist" "$version" "$out" >/dev/null

[ "$(head -c 2 "$out")" = MZ ] || fail "the installer is not a Windows program"
7z l "$out" | grep -q 'NSIS-3 Unicode' || fail "7z does not read an NSIS 3 Unicode installer"

# The installed files: the folder's files plus the uninstaller, nothing else.
7z l -slt "$out" | sed -n 's/^Path = //p' | grep -v '^\$PLUGINSDIR/' | grep -vxF "$out" | sort >"$work/listed"
(cd "$dist" && find . -type f | sed 's|^\./||'; echo uninstall.exe) | sort >"$work/wanted"
diff -u "$work/wanted" "$work/listed" || fail "the installed file list differs"

# Each file's content is the one in the folder.
mkdir "$work/x"
7z x -o"$work/x" "$out" >/dev/null
while IFS= read -r f; do
    [ "$f" = uninstall.exe ] && continue
    cmp -s "$dist/$f" "$work/x/$f" || fail "$f is not installed as it is in the folder"
done <"$work/wanted"

# The uninstaller deletes each installed file by name and removes folders only when empty.
while IFS= read -r f; do
    [ "$f" = uninstall.exe ] && continue
    w=${f//\//\\}
    w=${w//\$/\$\$}
    grep -qxF "    Delete \"\$INSTDIR\\$w\"" "$work/files.nsh" || fail "the uninstaller does not delete $f"
done <"$work/wanted"
grep -qxF '    RMDir "$INSTDIR\licences"' "$work/files.nsh" || fail "the licences folder is not removed"
grep -q 'RMDir /r' "$pkg/quorvex.nsi" "$work/files.nsh" && fail "a recursive removal could take the user's own files"
grep -q '^RequestExecutionLevel admin$' "$pkg/quorvex.nsi" || fail "the installer does not ask for administrator rights"
grep -q 'InstallDir "$PROGRAMFILES64\\Quorvex"' "$pkg/quorvex.nsi" || fail "not installed under the 64-bit Program Files"

# A folder without both programs, or a malformed version, makes no installer.
rm "$dist/quorvex-cli.exe"
if bash "$pkg/make_installer.sh" "$dist" "$version" "$work/bad.exe" 2>"$work/err"; then
    fail "an installer was made without quorvex-cli.exe"
fi
grep -q 'quorvex-cli.exe is missing' "$work/err" || fail "the refusal does not name the missing program"
[ -e "$work/bad.exe" ] && fail "a refused run left an installer"
printf 'x' >"$dist/quorvex-cli.exe"
bash "$pkg/make_installer.sh" "$dist" 1.0 "$work/bad.exe" 2>/dev/null && fail "a version of two parts was taken"

[ $failed -eq 0 ] && echo "installer script OK"
exit $failed
