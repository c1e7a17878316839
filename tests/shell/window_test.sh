#!/usr/bin/env bash
# The splash window under wine64 on an X server (run it under xvfb-run): progress drawn where
# the layout puts it, the second-copy message, the hand-off's exact command line with the mutex
# already released, and closing the window. Screenshots go to ARTEFACTS.
# Usage: window_test.sh BUILD_DIR ARTEFACTS [SERVER_PORT]
set -uo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"; artefacts=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
res=$source_dir/shell/res
prefix=$build/wineprefix-shell
# The target systems' code page is 936: strings from the resources reach MessageBoxA in it.
wine() { LC_ALL=zh_CN.UTF-8 "$source_dir/cmake/wine-run" "$prefix" "$@"; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
launch_pid=
holder_pid=
cleanup() {
    if [ -n "$launch_pid" ]; then kill "$launch_pid" 2>/dev/null; fi
    if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null; fi
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/app" "$artefacts"

# The program fetches its configuration from the update server's port. Hold that port with a
# listener that never answers, so that no server there starts an update run meanwhile (a busy
# port is waited for).
port=${3:-8080}
python3 - "$port" "$work/holding" <<'PY' &
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
deadline = time.time() + 240
while True:
    try:
        s.bind(("127.0.0.1", int(sys.argv[1])))
        break
    except OSError:
        if time.time() > deadline:
            sys.exit(1)
        time.sleep(0.5)
s.listen(16)
open(sys.argv[2], "w").close()
held = []
s.settimeout(300)
while True:
    try:
        held.append(s.accept()[0])
    except OSError:
        break
PY
holder_pid=$!
for _ in $(seq 1 500); do
    [ -f "$work/holding" ] && break
    kill -0 "$holder_pid" 2>/dev/null || break
    sleep 0.5
done
[ -f "$work/holding" ] || { echo "FAIL: port $port stayed busy"; exit 1; }
cp "$build/shell/autoupdate.exe" "$build/shell/TlmLauncher.exe" "$work/app/"
probe="$build/shell/shell_probe.exe"
app="$work/app/autoupdate.exe"
record="$work/app/TlmLauncher.record"

# Starts autoupdate.exe with the parameter's exact bytes; waits until its window shows.
start_app() {
    printf '%s' "$1" > "$work/param"
    : > "$work/launch.out"
    wine "$probe" launch "$app" "$work/param" > "$work/launch.out" 2>"$work/launch.err" &
    launch_pid=$!
    for _ in $(seq 1 600); do
        grep -q '^pid\|^no window\|^start failed' "$work/launch.out" && break
        sleep 0.1
    done
    grep -q '^pid' "$work/launch.out"
}

# Waits for the program's end; prints its exit code.
app_exit() {
    for _ in $(seq 1 300); do
        grep -q '^exit' "$work/launch.out" && break
        sleep 0.1
    done
    wait "$launch_pid" 2>/dev/null
    launch_pid=
    # Wine reports a crash on the program's error output.
    if grep -qi 'unhandled' "$work/launch.err"; then
        echo crashed
        return
    fi
    sed -n 's/^exit //p' "$work/launch.out"
}

screenshot() {
    sleep 0.5
    import -window root "$artefacts/$1"
    echo "screenshot: $artefacts/$1"
}

# "R G B" of a pixel.
pixel() {
    convert "$1" -format "%[fx:round(255*p{$2,$3}.r)] %[fx:round(255*p{$2,$3}.g)] %[fx:round(255*p{$2,$3}.b)]" info:
}
# The colour an image's pixel shows over black (the X server shows the picture's premultiplied
# colours, as no compositor blends it with what lies below).
image_pixel() {
    convert "$1" -background black -flatten -format "%[fx:round(255*p{$2,$3}.r)] %[fx:round(255*p{$2,$3}.g)] %[fx:round(255*p{$2,$3}.b)]" info:
}
near() {
    local a=($1) b=($2)
    for i in 0 1 2; do
        local d=$(( ${a[$i]} - ${b[$i]} ))
        [ ${d#-} -le 24 ] || return 1
    done
}
expect_pixel() {  # WHAT SCREENSHOT X Y IMAGE IX IY
    local got want
    got=$(pixel "$2" "$3" "$4")
    want=$(image_pixel "$5" "$6" "$7")
    if near "$got" "$want"; then pass "$1 ($got)"; else fail "$1: pixel ($3,$4) is $got, expected $want"; fi
}

# --- first copy, with a parameter of blanks and quotation marks
param='--zone=3 "Player One"  x\y "'
start_app "$param" || { fail "the window did not appear: $(cat "$work/launch.out" "$work/launch.err")"; exit 1; }
pass "window shown"
read -r _ left top right bottom _ client _ < <(wine "$probe" rect)
[ $((right - left)) -eq 520 ] && [ $((bottom - top)) -eq 380 ] && pass "window 520 x 380" ||
    fail "window is $((right - left)) x $((bottom - top))"

# Mid-transfer: 4 packages, the second at 50 %.
wine "$probe" post 2 $(( (4 << 16) | 2 ))
wine "$probe" post 3 50
shot="$artefacts/window-mid-transfer.png"
screenshot window-mid-transfer.png
x0=$(( (client - 360) / 2 + 5 ))
fill1=114
fill2=112
expect_pixel "logo" "$shot" $((left + 68 + 120)) $((top + 60)) "$res/logo.png" 120 60
expect_pixel "logo title" "$shot" $((left + 68 + 200)) $((top + 50)) "$res/logo.png" 200 50
expect_pixel "overall trough rim" "$shot" $((left + x0 + 180)) $((top + 170 + 2)) "$res/overall_frame.png" 180 2
expect_pixel "overall trough channel beyond the tip" "$shot" $((left + x0 + 28 + fill1 + 60)) $((top + 183)) "$res/overall_frame.png" $((28 + fill1 + 60)) 13
expect_pixel "overall fill" "$shot" $((left + x0 + 28 + fill1 / 2)) $((top + 182)) "$res/overall_fill.png" 100 2
expect_pixel "package trough rim" "$shot" $((left + x0 + 40 + 140)) $((top + 195 + 2)) "$res/package_frame.png" 140 2
expect_pixel "package fill" "$shot" $((left + x0 + 67 + fill2 / 2)) $((top + 204)) "$res/package_fill.png" 50 1
expect_pixel "package channel beyond the fill" "$shot" $((left + x0 + 67 + fill2 + 20)) $((top + 204)) "$res/package_frame.png" $((27 + fill2 + 20)) 9
# The progress label "进度: 2 / 4    50%" lies in its band below the bars: some light pixels.
light=$(convert "$shot" -crop "360x26+$((left + x0))+$((top + 218))" +repage -colorspace gray \
    -threshold 60% -format '%[fx:int(mean*w*h)]' info:)
[ "$light" -gt 40 ] && pass "progress label drawn ($light light pixels)" || fail "no progress label ($light light pixels)"

# A second copy: the message, then exit 0; the first copy stays.
wine "$probe" second "$app" > "$work/second.out" 2>&1
grep -qx 'caption ERROR' "$work/second.out" && pass "second copy: caption ERROR" ||
    fail "second copy: $(cat "$work/second.out")"
grep -qx 'text 程序不允许多开' "$work/second.out" && pass "second copy: string 107" ||
    fail "second copy text: $(cat "$work/second.out")"
grep -qx 'exit 0' "$work/second.out" && pass "second copy exits with 0" ||
    fail "second copy exit: $(cat "$work/second.out")"
wine "$probe" rect > /dev/null && ! grep -q '^exit' "$work/launch.out" && pass "first copy undisturbed" ||
    fail "first copy gone"

# The last package at 100 %, then the hand-off.
wine "$probe" post 2 $(( (4 << 16) | 4 ))
wine "$probe" post 3 100
screenshot window-complete.png
rm -f "$record"
wine "$probe" post 0 0
code=$(app_exit)
[ "$code" = 0 ] && pass "exit 0 after the hand-off" || fail "exit code after the hand-off: $code"
for _ in $(seq 1 100); do [ -f "$record" ] && break; sleep 0.1; done
expected=$(printf 'cmdline:TlmLauncher.exe %s\nmutex:free' "$param")
if [ "$(cat "$record" 2>/dev/null)" = "$expected" ]; then
    pass "launcher command line exact, mutex released"
else
    fail "launcher record: $(cat "$record" 2>/dev/null | od -c | head -5)"
fi

# No parameter: the launcher's command line is the name alone.
start_app "" || fail "second start did not show the window"
rm -f "$record"
wine "$probe" post 0 0
code=$(app_exit)
for _ in $(seq 1 100); do [ -f "$record" ] && break; sleep 0.1; done
[ "$(cat "$record" 2>/dev/null)" = "$(printf 'cmdline:TlmLauncher.exe\nmutex:free')" ] &&
    [ "$code" = 0 ] && pass "no parameter: TlmLauncher.exe alone" ||
    fail "no parameter: exit $code, record $(cat "$record" 2>/dev/null)"

# Closing the window (the system menu's close, as Alt+F4 gives): exit 0, no launcher.
for how in syscommand wm_close; do
    start_app "p" || { fail "start for closing ($how)"; continue; }
    rm -f "$record"
    wine "$probe" post 2 $(( (3 << 16) | 1 ))
    wine "$probe" post 3 7
    wine "$probe" close "$( [ $how = syscommand ] && echo syscommand)"
    code=$(app_exit)
    sleep 0.5
    [ "$code" = 0 ] && [ ! -f "$record" ] && pass "closed by $how: exit 0, launcher not started" ||
        fail "closed by $how: exit $code, record $( [ -f "$record" ] && echo present || echo absent)"
done

echo "window_test: $failures failures"
[ $failures -eq 0 ]
