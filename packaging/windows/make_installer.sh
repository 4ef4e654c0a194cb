#!/usr/bin/env bash
# Makes quorvex-setup.exe with makensis (Debian package nsis) from the folder of
# built Windows programs.
# Usage: make_installer.sh DIST_DIR VERSION OUT.exe
#   DIST_DIR holds quorvex.exe, quorvex-cli.exe, the README (README.md or
#   README.txt) and the licences under licences/; everything in it is installed
#   under Program Files\Quorvex, and the uninstaller removes exactly those files.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 DIST_DIR VERSION OUT.exe" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
dist=$(cd "$1" && pwd)
version=$2
out=$(realpath -m "$3")

fail() { echo "make_installer.sh: $*" >&2; exit 1; }
command -v makensis >/dev/null || fail "makensis is missing (Debian package nsis)"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version '$version' is not of the form 1.2.3"
for f in quorvex.exe quorvex-cli.exe; do
    [ -f "$dist/$f" ] || fail "$dist/$f is missing"
done
compgen -G "$dist/README*" >/dev/null || fail "no README in $dist"
[ -n "$(find "$dist/licences" -type f 2>/dev/null | head -1)" ] || fail "no licences in $dist/licences"
[ -e "$dist/uninstall.exe" ] && fail "$dist/uninstall.exe would be overwritten by the uninstaller"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program's icon, from the PNGs wherever the platform folder keeps them.
icons=
for d in "$here/../../platform/linux/icons"; do
    [ -f "$d/quorvex-256.png" ] && { icons=$d; break; }
done
[ -n "$icons" ] || fail "the program's icon PNGs were not found"
bash "$here/make_icon.sh" "$work/quorvex.ico" "$icons"

# NSIS text: "$" is written "$$"; a double quote cannot occur in a Windows name.
nsisText() {
    local s=$1
    [[ $s == *'"'* || $s == *$'\n'* ]] && fail "a name NSIS cannot hold: $s"
    printf '%s' "${s//\$/\$\$}"
}
winPath() { local s=$1; printf '%s' "${s//\//\\}"; }

mkdir "$work/src"
n=0
{
    echo '!macro QV_INSTALL_FILES'
    while IFS= read -r -d '' dir; do
        rel=${dir#"$dist"}
        echo "    SetOutPath \"\$INSTDIR$(nsisText "$(winPath "$rel")")\""
        while IFS= read -r -d '' file; do
            # Compiled in under a plain name (makensis takes a source path as
            # written), installed under its own.
            n=$((n + 1))
            ln -s "$file" "$work/src/$n"
            echo "    File \"/oname=$(nsisText "$(basename "$file")")\" \"$work/src/$n\""
        done < <(find "$dir" -mindepth 1 -maxdepth 1 -type f -print0 | sort -z)
    done < <(find "$dist" -type d -print0 | sort -z)
    echo '    SetOutPath "$INSTDIR"'
    echo '!macroend'
    echo '!macro QV_UNINSTALL_FILES'
    while IFS= read -r -d '' file; do
        echo "    Delete \"\$INSTDIR\\$(nsisText "$(winPath "${file#"$dist"/}")")\""
    done < <(find "$dist" -type f -print0 | sort -z)
    # Deepest folders first, each removed only when empty.
    while IFS= read -r -d '' dir; do
        echo "    RMDir \"\$INSTDIR\\$(nsisText "$(winPath "${dir#"$dist"/}")")\""
    done < <(find "$dist" -mindepth 1 -type d -print0 | sort -rz)
    echo '!macroend'
} >"$work/files.nsh"

mkdir -p "$(dirname "$out")"
makensis -V2 -INPUTCHARSET UTF8 -DQV_VERSION="$version" -DQV_FILES="$work/files.nsh" -DQV_ICON="$work/quorvex.ico" \
    -DQV_OUT="$work/installer.exe" "$here/quorvex.nsi"
# QV_NSIS_FILES=path keeps the generated file list (the tests read it).
[ -n "${QV_NSIS_FILES:-}" ] && cp "$work/files.nsh" "$QV_NSIS_FILES"
mv "$work/installer.exe" "$out"
echo "$out"
