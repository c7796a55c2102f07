# What the test scripts share, sourced by them:
#
#   source tests/support.sh
#   read -t "$(scaled_seconds 20)" ...              a deadline, scaled
#   without_bus_notices dbus-run-session -- ...      a session bus without its notices on standard error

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

# Runs the command with the session bus's routine notices left out of its standard error: a bus started as root
# where the fd limit may not be raised says so, and the bus reports each desktop portal it starts for the engine.
# Everything else, a failed activation included, stays; the status is the command's.
without_bus_notices() {
    local status
    {
        "$@" 2>&1 1>&3 3>&- | {
            # grep finds nothing to keep when all went well.
            grep --line-buffered -v -E \
                -e '^dbus-daemon\[[0-9]+\]: \[session [^]]*\] org\.freedesktop\.DBus\.Error\.AccessDenied: Failed to set fd limit to [0-9]+: Operation not permitted$' \
                -e "^dbus-daemon\[[0-9]+\]: \[session [^]]*\] (Activating service name|Successfully activated service )='?org\.freedesktop\.(portal|impl\.portal)\." \
                >&2 || true
        }
        status=${PIPESTATUS[0]}
    } 3>&1
    return "$status"
}
