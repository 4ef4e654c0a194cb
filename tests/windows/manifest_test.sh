#!/usr/bin/env bash
# The Windows programs' manifests as the build configures them: well-formed
# XML, and each setting present under the namespace Windows reads it from (a
# setting under the wrong namespace is silently ignored).
# Usage: manifest_test.sh GENERATED_DIR VERSION_QUAD
set -euo pipefail
dir=$1
version=$2
failed=0

# value FILE ELEMENT NAMESPACE [ATTRIBUTE]: the element's text, or its attribute.
value() {
    local sel="//*[local-name()='$2' and namespace-uri()='$3']"
    if [ -n "${4:-}" ]; then sel="$sel/@$4"; fi
    xmllint --xpath "string($sel)" "$1"
}
expect() {  # expect FILE WHAT WANTED ELEMENT NAMESPACE [ATTRIBUTE]
    local got
    got=$(value "$1" "$4" "$5" "${6:-}")
    if [ "$got" != "$3" ]; then
        echo "FAIL $(basename "$1"): $2 is '$got', expected '$3'" >&2
        failed=1
    fi
}

asm1=urn:schemas-microsoft-com:asm.v1
asm3=urn:schemas-microsoft-com:asm.v3
compat=urn:schemas-microsoft-com:compatibility.v1
ws2005=http://schemas.microsoft.com/SMI/2005/WindowsSettings
ws2016=http://schemas.microsoft.com/SMI/2016/WindowsSettings
ws2019=http://schemas.microsoft.com/SMI/2019/WindowsSettings
win10='{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'

for m in quorvex.exe.manifest quorvex-cli.exe.manifest; do
    f=$dir/$m
    xmllint --noout "$f" || { echo "FAIL $m is not well-formed XML" >&2; failed=1; continue; }
    expect "$f" "the root" 1.0 assembly "$asm1" manifestVersion
    expect "$f" "the version" "$version" assemblyIdentity "$asm1" version
    expect "$f" "the supported system" "$win10" supportedOS "$compat" Id
    expect "$f" "the active code page" UTF-8 activeCodePage "$ws2019"
    expect "$f" "long paths" true longPathAware "$ws2016"
done

app=$dir/quorvex.exe.manifest
expect "$app" "the execution level" requireAdministrator requestedExecutionLevel "$asm3" level
expect "$app" "the DPI awareness" PerMonitorV2 dpiAwareness "$ws2016"
expect "$app" "the older DPI setting" true/pm dpiAware "$ws2005"
cc="//*[local-name()='dependentAssembly']/*[local-name()='assemblyIdentity' and @name='Microsoft.Windows.Common-Controls']"
for pair in version=6.0.0.0 publicKeyToken=6595b64144ccf1df type=win32; do
    got=$(xmllint --xpath "string($cc/@${pair%%=*})" "$app")
    [ "$got" = "${pair#*=}" ] || { echo "FAIL the common controls' ${pair%%=*} is '$got'" >&2; failed=1; }
done

# The command line runs in the caller's console with the caller's rights.
cli=$dir/quorvex-cli.exe.manifest
expect "$cli" "the execution level" asInvoker requestedExecutionLevel "$asm3" level

[ $failed -eq 0 ] && echo "manifests OK"
exit $failed
