# What the test scripts share, sourced by them:
#
#   source tests/support.sh
#   read -t "$(scaled_seconds 20)" ...              a deadline, scaled
#   in_session_bus LOG -- COMMAND...                 a private session bus, its services' notices in LOG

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

# Runs a command in a private D-Bus session (dbus-run-session). What the bus and the services it starts print
# (its fd limit that root may not raise, each desktop portal and accessibility bus it starts for the engine) goes
# to the log, which is shown only when the command fails; the command keeps its own output. The status
# is the command's.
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
    local status=0
    dbus-run-session "${options[@]}" -- bash -c 'exec 1>&4 2>&3 3>&- 4>&-; exec "$@"' session-bus "$@" \
        3>&2 4>&1 >"$log" 2>&1 || status=$?
    if ((status)) && [[ -s "$log" ]]; then
        echo "--- what the session bus and the services it started said ($log):" >&2
        cat "$log" >&2
    fi
    return "$status"
}
