# What the test scripts share, sourced by them:
#
#   source tests/support.sh
#   read -t "$(scaled_seconds 20)" ...              a deadline, scaled
#   in_session_bus LOG -- COMMAND...                 a private session bus, its services' notices in LOG
#   start_virtual_display FOLDER NAME                a display of the run's own: DISPLAY, XAUTHORITY, display_server

# SORVI_TEST_TIME_SCALE (a positive number, default 1) multiplies every deadline of the tests, so that a slow or
# loaded machine can raise them all at once.
sorvi_time_scale=${SORVI_TEST_TIME_SCALE:-1}
if [[ ! "$sorvi_time_scale" =~ ^[0-9]+(\.[0-9]+)?$ ]] || [[ "$sorvi_time_scale" =~ ^0*(\.0*)?$ ]]; then
    echo "SORVI_TEST_TIME_SCALE must be a positive number, such as 2 or 1.5, not '$sorvi_time_scale'" >&2
    exit 2
fi

# The seconds given, scaled, as whole seconds rounded up.
scaled_seconds() {
    awk -v seconds="$1" -v scale="$sorvi_time_scale" \
        'BEGIN { s = seconds * scale; whole = int(s); if (whole < s) whole++; print whole }'
}

# Starts a virtual display of the run's own. The server takes the first display number that is free for all its
# sockets and says which (-displayfd), which no picking of a number beforehand can promise when other servers come
# and go; its one cookie, in FOLDER/xauthority, is written for any display number, so that only this run's programs
# may use it. Servers that parallel runs start at the same moment can still take one number between them, the
# more so as the runs in a network of their own give theirs a socket folder of its own: one server starts at a time
# on this machine, until it has said its number (the server does not keep the lock). Sets display_server (its pid:
# the caller ends it), XAUTHORITY and DISPLAY; the server's output goes to FOLDER/xvfb.log, shown with NAME's
# one line when it does not start.
display_server=""
start_virtual_display() {
    local folder=$1 name=$2 starting number=""
    export XAUTHORITY="$folder/xauthority"
    : >"$XAUTHORITY"
    echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" \
        | xauth -q nmerge - || return 1
    mkfifo "$folder/display" || return 1
    exec {starting}>/tmp/.sorvi-display-start.lock
    flock "$starting" || return 1
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$folder/display" {starting}>&- \
        >"$folder/xvfb.log" 2>&1 &
    display_server=$!
    read -r -t "$(scaled_seconds 20)" number <"$folder/display" || true
    exec {starting}>&-
    if [[ ! "$number" =~ ^[0-9]+$ ]]; then
        echo "$name: the virtual display did not start:" >&2
        cat "$folder/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$number"
}

# Runs a command in a private D-Bus session (dbus-run-session). What the bus and the services it starts print
# (its fd limit that root may not raise, the accessibility bus it starts for the engine) goes to the log, which is
# shown only when the command fails; the command keeps its own output. The status is the command's.
#
# Unless the caller gives a bus configuration of its own, the bus is the standard session bus but for the desktop
# portal, which it cannot start: the web engine's sandbox asks for the portal as each web process starts and waits
# for it, and the portal's own start (its backends, the document store, the keyring) is no part of the program and
# can take longer on a busy machine than any wait of a test. Without it the engine goes on at once.
#
#   in_session_bus LOG [dbus-run-session options] -- COMMAND [ARGUMENTS...]
in_session_bus() {
    local log=$1
    shift
    local options=()
    while (($#)) && [[ "$1" != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    if [[ " ${options[*]} " != *" --config-file="* ]]; then
        local services="${log%/*}/bus-services"
        mkdir -p "$services" || return 1
        printf '[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n' \
            >"$services/org.freedesktop.portal.Desktop.service" || return 1
        # A service directory listed first is searched first.
        sed "s|<standard_session_servicedirs */>|<servicedir>$services</servicedir>&|" \
            /usr/share/dbus-1/session.conf >"${log%/*}/session-bus.conf" || return 1
        grep -q "<servicedir>$services</servicedir>" "${log%/*}/session-bus.conf" || {
            echo "in_session_bus: /usr/share/dbus-1/session.conf names no standard service folders" >&2
            return 1
        }
        options+=(--config-file="${log%/*}/session-bus.conf")
    fi
    local status=0
    dbus-run-session "${options[@]}" -- bash -c 'exec 1>&4 2>&3 3>&- 4>&-; exec "$@"' session-bus "$@" \
        3>&2 4>&1 >"$log" 2>&1 || status=$?
    if ((status)) && [[ -s "$log" ]]; then
        echo "--- what the session bus and the services it started said ($log):" >&2
        cat "$log" >&2
    fi
    return "$status"
}
