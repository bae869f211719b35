#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the example programs against a copy of the demo device: a package of the device, a file
# and an ELF program signed here with a development key the device trusts, the same objects
# altered after signing, signed with a key it does not know, or not signed at all. Each case
# names the exact last line the program must print, then the program and its arguments.
#
# usage: run_examples.sh EXAMPLES_DIR CS_SIGN SOURCE_DIR WORK_DIR
# RUNNER in the environment: the emulator (with its arguments) that runs a cross build's programs.
set -eu

bin=$1
cs_sign=$2
src=$3
work=$4

rm -rf "$work"
mkdir -p "$work"
cp -R "$src/examples/device" "$work/device"
CODESIGN_DEVICE_ROOT="$work/device"
export CODESIGN_DEVICE_ROOT
key="$src/keys/dev/dev-production-1.pem"
cd "$work"

# Envelope offset and size from cs-sign's report ("Envelope offset: N", "Envelope size: N").
place() { awk '/^Envelope offset:/ { o = $3 } /^Envelope size:/ { s = $3 } END { print o, s }'; }

# A file of 12000 zero bytes with its envelope appended (across the third and the fourth 4 KiB
# block of the buffer list example), and an ELF program (the signing tool, a program of this
# machine whatever the examples are built for) with a signature note.
head -c 12000 /dev/zero > payload
"$cs_sign" sign-file --in payload --out signed.bin --key "$key" > signed.txt
file_place=$(place < signed.txt)
cp "$cs_sign" unsigned.elf
"$cs_sign" sign-elf --in unsigned.elf --out signed.elf --key "$key" > /dev/null
"$cs_sign" keygen --bits 2048 --out stranger.pem > /dev/null
"$cs_sign" sign-file --in payload --out stranger.bin --key stranger.pem > stranger.txt 2>/dev/null
stranger_place=$(place < stranger.txt)
cp device/bootflash/images/demo.pkg demo.pkg
head -c 4096 /dev/zero > zeros.bin
# Altered after signing: one byte of the payload (the package's last byte), outside any envelope.
for f in signed.bin demo.pkg signed.elf; do cp "$f" "altered-$f"; done
printf 'X' | dd of=altered-signed.bin bs=1 seek=5000 conv=notrunc 2>/dev/null
printf 'X' | dd of=altered-demo.pkg bs=1 seek=$(($(wc -c < demo.pkg) - 1)) conv=notrunc 2>/dev/null
printf 'X' | dd of=altered-signed.elf bs=1 seek=100 conv=notrunc 2>/dev/null

failures=0
check() {
    expected=$1
    shift
    program=$1
    shift
    # shellcheck disable=SC2086
    printed=$(${RUNNER:-} "$bin/$program" "$@" | tail -n 1) || true
    if [ "$printed" != "$expected" ]; then
        echo "FAIL: $program $*" >&2
        echo "  expected: $expected" >&2
        echo "  printed:  $printed" >&2
        failures=$((failures + 1))
    fi
}

ok="status 0 (No error)"
mismatch="status 19 (Digital signature verification failure)"
# shellcheck disable=SC2086
{
    check "signed.bin: $ok" verify_file signed.bin $file_place
    check "altered-signed.bin: $mismatch" verify_file altered-signed.bin $file_place
    check "stranger.bin: $mismatch" verify_file stranger.bin $stranger_place
    check "signed.bin: status 3 (Invalid paramter value passed by caller)" verify_file signed.bin 12000 100000
    check "signed.bin: $ok" verify_buflist signed.bin $file_place
    check "altered-signed.bin: $mismatch" verify_buflist altered-signed.bin $file_place
    check "device/bootflash/images/demo.pkg: $ok" verify_package device/bootflash/images/demo.pkg
    check "altered-demo.pkg: $mismatch" verify_package altered-demo.pkg
    check "zeros.bin: status 4 (Digital signature is not present)" verify_package zeros.bin
    check "signed.elf: $ok" verify_elf signed.elf
    check "altered-signed.elf: $mismatch" verify_elf altered-signed.elf
    check "unsigned.elf: status 4 (Digital signature is not present)" verify_elf unsigned.elf
}
[ "$failures" -eq 0 ] || exit 1
echo "examples: every case printed its expected status"
