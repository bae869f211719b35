# SPDX-License-Identifier: Apache-2.0
# Sourced by the test scripts that check several cases: `fail MESSAGE` reports a failed case and
# goes on; `finish MESSAGE` ends the script, failing when any case failed, else printing MESSAGE.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failures" >&2
        exit 1
    fi
    echo "$*"
}
