#!/usr/bin/env bash
# Keys typed after a restart reach the box that had the focus, under a real window manager.
#
# The program runs on a private X display (Xvfb, display number chosen by Xvfb itself) with the
# openbox window manager, against its own simulated crate service on a free loopback port, in a
# temporary working folder. Real pointer and key events (xdotool), as a user gives them: channel 1
# at 1000 Hz, "Старт", then ROUNDS times: type a new voltage into channel 1's voltage box and
# press Return, which restarts generation behind the wait box; the next value is typed once the
# service has logged the start of the previous one and the wait box has gone. The service answers
# each configuration late (config-delay-ms), so that the wait box shows on every restart. Judged
# by the service's recordings: every typed value must have played, and the box must have shown
# on every restart.
#
# Usage: tst_restartfocus.sh TERVANE CRATESIM [WIDTHxHEIGHT [ROUNDS [click]]]
#   click: click the voltage box before each round as well (default: the focus stays there).
# Exit status 0 passed, 1 failed, 77 skipped (Xvfb, openbox or xdotool missing). RESTARTFOCUS_KEEP=1
# keeps the work folder. RESTARTFOCUS_DELAY_MS: the service's delay per configuration (default 350,
# well above the 150 ms a restart lasts before its wait box shows; near 150 the box shows just as
# the restart ends, the hardest case for the focus).
# The figures go to standard output ("lost N of ROUNDS").
set -uo pipefail
tervane=$(realpath "$1")
cratesim=$(realpath "$2")
screen=${3:-1366x768}
rounds=${4:-50}
click_each=${5:-}

for tool in Xvfb openbox xdotool xprop xwininfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tst_restartfocus.XXXXXX")
xvfb_pid=
wm_pid=
service_pid=
program_pid=

stop_pid() { # pid: SIGTERM, then SIGKILL if it has not gone within 10 s
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

spy_pid=
cleanup() {
    stop_pid "$spy_pid"
    stop_pid "$program_pid"
    stop_pid "$service_pid"
    stop_pid "$wm_pid"
    stop_pid "$xvfb_pid"
    if [ "${RESTARTFOCUS_KEEP:-0}" = 1 ]; then
        echo "work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "FAIL: $*"
    for log in service.log program.log; do
        [ -f "$work/$log" ] && { echo "--- $log (end)"; tail -n 20 "$work/$log"; }
    done
    exit 1
}

wait_until() { # seconds what command...: polls the command until it succeeds
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $end ] || fail "timed out waiting for $what"
        sleep 0.05
    done
}

# --- the display and the window manager -----------------------------------------------------
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_known() { grep -q '^[0-9]' "$work/display"; }
wait_until 20 "the X display" display_known
export DISPLAY=:$(head -n 1 "$work/display")
# openbox reads and writes nothing of the user's: its folders are in the work folder.
mkdir -p "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home XDG_CACHE_HOME=$work/home \
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 20 "the window manager" wm_running

# --- the crate service: one crate with the 8-output module, slow configurations --------------
cat >"$work/cratesim.conf" <<EOF
[service]
record-seconds = 0.01
config-delay-ms = ${RESTARTFOCUS_DELAY_MS:-350}

[crate VRT-0001]
[slot 2]
serial = D8A10213
EOF
"$cratesim" --port 0 --config "$work/cratesim.conf" --record "$work/recordings" \
    >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
port_known() { grep -q '^port ' "$work/service.out"; }
wait_until 20 "the crate service" port_known
port=$(awk '/^port / { print $2; exit }' "$work/service.out")

service_count() { # pattern: lines of the service's log that match
    grep -c -- "$1" "$work/service.log" 2>/dev/null || true
}

# --- the program ------------------------------------------------------------------------------
mkdir -p "$work/program"
(cd "$work/program" && unset QT_QPA_PLATFORM && LC_ALL=C.UTF-8 VRT_SERVICE_PORT=$port \
    exec "$tervane") >"$work/program.log" 2>&1 &
program_pid=$!
window=
find_window() {
    window=$(xdotool search --all --onlyvisible --pid "$program_pid" --name '^VRD8_lomi - ' \
        2>/dev/null | head -n 1)
    [ -n "$window" ]
}
wait_until 30 "the main window" find_window
framed() { xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '= '; }
wait_until 20 "the window manager's frame" framed
read -r left _ top _ < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed -e 's/.*= *//' -e 's/,/ /g')
[ -n "${RESTARTFOCUS_NOMOVE:-}" ] || xdotool windowmove "$window" "$left" "$top"
# The module is current once slot 2 has been opened twice: by the search, then by the selection.
selected() { [ "$(service_count 'VRT-0001 slot 2: opened by')" -ge 2 ]; }
wait_until 30 "the module to be selected" selected
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 1

# Client-area places in the main window: channel 1's voltage box and the start button.
voltage_box=(90 526)
start_button=(480 226)

click() { # x y
    xdotool mousemove --window "$window" "$1" "$2" click 1
}

# The window manager's list of the windows it manages, one line per change: a box shown even for
# a moment is managed, and so listed, before it goes.
stdbuf -oL xprop -root -spy _NET_CLIENT_LIST >"$work/clients" 2>/dev/null &
spy_pid=$!
lines() { wc -l <"$work/clients"; }
others_listed() { # from line: a line since then lists a window besides the main window
    tail -n +"$1" "$work/clients" | grep -q ','
}
only_main() { tail -n 1 "$work/clients" | grep -qv ','; }

starts() { service_count ': start ring'; }

# Waits until the service has logged start number $1, the wait box has shown (from spy line $2
# on) and gone again; seen_box tells whether it showed. False when the start did not come
# within 10 s.
seen_box=0
await_start() {
    local wanted=$1 from=$2 end=$((SECONDS + 10))
    seen_box=0
    while [ "$(starts)" -lt "$wanted" ]; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.02
    done
    end=$((SECONDS + 5))
    until others_listed "$from"; do
        [ $SECONDS -lt $end ] || break
        sleep 0.02
    done
    others_listed "$from" && seen_box=1
    wait_until 10 "the wait box to go after start $wanted" only_main
    return 0
}

type_value() { # text: replaces the focused box's text
    xdotool key ctrl+a
    xdotool type --delay 20 -- "$1"
}

# Channel 1: 100 mV at 1000 Hz, then "Старт".
click "${voltage_box[@]}"
type_value 100
xdotool key Tab
type_value 1000
xdotool key Tab
# The search's zeroing of the outputs started the module once already.
started=$(starts)
from=$(lines)
click "${start_button[@]}"
await_start $((started + 1)) "$from" || fail "generation did not start"
started=$((started + 1))
click "${voltage_box[@]}"

# The rounds. Distinct values, 101..699 mV (13 and 599 are coprime).
expected=(100)
lost_rounds=0
boxes_missed=0
for ((i = 1; i <= rounds; i++)); do
    value=$((101 + (i * 13) % 599))
    expected+=("$value")
    [ -n "$click_each" ] && click "${voltage_box[@]}"
    type_value "$value"
    from=$(lines)
    xdotool key Return
    if await_start $((started + 1)) "$from"; then
        started=$((started + 1))
        [ "$seen_box" = 1 ] || boxes_missed=$((boxes_missed + 1))
    else
        lost_rounds=$((lost_rounds + 1)) # not even the Return arrived
    fi
done

# Closing the window the ordinary way stops the output, so that its last generation is
# recorded too; the service's stop records anything still running.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
program_gone() { ! kill -0 "$program_pid" 2>/dev/null; }
wait_until 30 "the program to close" program_gone
wait "$program_pid" 2>/dev/null
program_pid=
stop_pid "$service_pid"
service_pid=

# What played: channel 1's RMS (mV) of every one-track generation, in order.
played=()
for summary in "$work"/recordings/gen-*.txt; do
    [ -f "$summary" ] || continue
    grep -q '^channels = 1$' "$summary" || continue
    played+=("$(awk '/^track 1 = / { for (i = 1; i < NF; i++) if ($i == "rms") printf "%.0f", $(i + 1) * 1000 }' "$summary")")
done
reached=0
for ((i = 1; i <= rounds; i++)); do
    for value in "${played[@]}"; do
        if [ "$value" = "${expected[$i]}" ]; then
            reached=$((reached + 1))
            break
        fi
    done
done
lost=$((rounds - reached))
echo "screen $screen: lost $lost of $rounds typed values ($lost_rounds rounds without a restart);" \
    "wait box missed on $boxes_missed of $((rounds - lost_rounds)) restarts"
[ "$lost" -eq 0 ] || fail "$lost of $rounds typed values never played (played: ${played[*]})"
[ "$boxes_missed" -eq 0 ] || fail "the wait box did not show on $boxes_missed restarts"
echo "PASS"
