# Sourced by the Windows tests that start quorvex.exe in browser mode under wine.
# page_program_start ERR_FILE COMMAND... starts it and reads its output as it comes,
# until the line with its address (no fixed wait: the read returns when the program
# writes or ends; at most 120 s a line). Sets PAGE_PID, PAGE_ADDR (http://127.0.0.1:N)
# and PAGE_TOKEN; returns 1 when the program ended or fell silent without an address.
# page_program_stop stops it by its process id.
page_program_start() {
    local err=$1 line
    shift
    PAGE_ADDR= PAGE_TOKEN=
    exec 7< <(exec "$@" 2>"$err")
    PAGE_PID=$!
    while IFS= read -r -t 120 line <&7; do
        if [[ $line =~ (http://127\.0\.0\.1:[0-9]+)/\?t=([0-9A-Za-z]+) ]]; then
            PAGE_ADDR=${BASH_REMATCH[1]} PAGE_TOKEN=${BASH_REMATCH[2]}
            return 0
        fi
    done
    return 1
}

page_program_stop() {
    [ -n "${PAGE_PID:-}" ] || return 0
    kill "$PAGE_PID" 2>/dev/null || true
    exec 7<&-
    PAGE_PID=
}
