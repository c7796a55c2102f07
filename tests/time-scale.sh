# The test scripts' deadlines, sourced by them: SORVI_TEST_TIME_SCALE (a positive number, default 1) multiplies
# every deadline of the tests, so that a slow or loaded machine can raise them all at once.
#
#   source tests/time-scale.sh; read -t "$(scaled_seconds 20)" ...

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
