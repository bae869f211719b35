#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Regenerates the demo device roots examples/device and examples/device-ldwm from the
# development keys in keys/dev/ with cs-sign. RSA PKCS #1 v1.5 signatures are deterministic, so
# the same keys always give the same files, byte for byte.
#
#   scripts/make-demo-device.sh [--cs-sign PATH] [--out DIR]
#
# --cs-sign defaults to $CS_SIGN, else build/dev/tools/cs-sign/cs-sign (built when missing);
# --out defaults to examples/ (the roots are DIR/device and DIR/device-ldwm; a README.md in them
# is kept, everything else is replaced).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# These first lines are alike in make-dev-keystore.sh: both start from scripts/lib/script-options.sh,
# and what stays here is each script's own default output and its temporary folder.
out="$root/examples"
. "$root/scripts/lib/script-options.sh"
read_signing_options "$@"

keys="$root/keys/dev"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dev="$work/device"
ldwm="$work/device-ldwm"

sign() { "$cs_sign" "$@" >/dev/null; }
# The SHA-512 of a text, in hexadecimal: a stand-in digest for a boot component.
digest_of() { printf '%s' "$1" | sha512sum | cut -d' ' -f1; }
# Writes the bytes of a hexadecimal text to a file.
hex_to_file() { printf "$(printf '%s' "$1" | sed 's/../\\x&/g')" > "$2"; }
signer() { printf 'CN=CodeSign Development Signing;OU=%s;O=Talvo Systems' "$1"; }

# ---- Key storage: 0 primary, 1 revocation (the rollover key), 2 backup ----
mkdir -p "$work/records"
record() { # KEY TYPE PRODUCT
  sign key-record --format v1 --key "$keys/$1.pem" --type "$2" --version A --product "$3" \
    --sign-with "$keys/dev-rollover.pem" --align 8 --out "$work/records/$1.rec"
}
record dev-production-1 production "CODESIGN DEV PRODUCTION 1"
record dev-special special "CODESIGN DEV SPECIAL KEY 1"
record dev-production-2 production "CS DEV PROD 2"
sign key-record --format v1 --key "$keys/dev-rollover.pem" --type rollover --version A \
  --product "CODESIGN DEV ROLLOVER" --align 8 --out "$work/records/dev-rollover.rec"

mkdir -p "$dev/platform/keystore"
sign key-storage --out "$dev/platform/keystore/0" \
  "$work/records/dev-production-1.rec" "$work/records/dev-special.rec" "$work/records/dev-production-2.rec"
sign key-storage --out "$dev/platform/keystore/1" "$work/records/dev-rollover.rec"
sign key-storage --out "$dev/platform/keystore/2" \
  "$work/records/dev-production-1.rec" "$work/records/dev-production-2.rec"

# ---- The running software: entities 0 to 6 ----
# entity  name           verified by          verifier version
entity() { # E VERIFIER VERSION
  mkdir -p "$dev/platform/entity/$1"
  printf '%s\n' "$2" > "$dev/platform/entity/$1/verifier-entity"
  printf '%s\n' "$3" > "$dev/platform/entity/$1/verifier-version"
}
standard_envelope() { # E UNIT KEY [KEY-TYPE]
  sign envelope --out "$dev/platform/entity/$1/envelope" --key "$keys/$3.pem" --key-type "${4:-production}" \
    --digest "$(digest_of "demo entity $1")" --signer "$(signer "$2")" --ca-serial "0$1"
}
entity 0 3 "17.3.1"             # SYSTEM IMAGE, verified by MONLIB
entity 1 4 "16.12(2r)"          # ROMMON 2, verified by ROMMON
entity 2 4 "16.12(2r)"          # ROMMON 1, verified by ROMMON
entity 3 4 "16.12(2r)"          # MONLIB, verified by ROMMON
entity 4 5 "1.4"                # ROMMON, verified by the Microloader
entity 5 7 "HW-ANCHOR 2.1"      # Microloader, verified by the hardware anchor
entity 6 0 "17.3.1"             # QUOR IMAGE, verified by the SYSTEM IMAGE
standard_envelope 0 "System Image" dev-production-1
standard_envelope 1 "Rommon" dev-production-1
standard_envelope 2 "Rommon" dev-production-1
standard_envelope 3 "Monlib" dev-production-2
standard_envelope 4 "Rommon" dev-production-1
standard_envelope 6 "Quor Image" dev-special special
# The Microloader's record holds its hash, not an envelope; the report shows its first 16 bytes.
hex_to_file "$(digest_of "demo microloader")" "$dev/platform/entity/5/envelope"

# ---- Board, package information, the signed package ----
mkdir -p "$dev/sys/bus/platform/devices/cpld" "$dev/tmp/sw/rp/local/0/rp_base/mount" "$dev/bootflash/images"
printf 'HALCYON-DEMO\n' > "$dev/sys/bus/platform/devices/cpld/board_subtype"
printf 'Name  : rp_base\nBuild : 17.3.1\n' > "$dev/tmp/sw/rp/local/0/rp_base/mount/.pkginfo"
for i in $(seq 1 64); do printf 'demo package payload line %02d\n' "$i"; done > "$work/payload"
sign sign-package --out "$dev/bootflash/images/demo.pkg" --key "$keys/dev-production-1.pem" \
  --payload "$work/payload" --header-tlv "1:DEMO-PKG" --header-tlv "5:17.3.1" --signer "$(signer "Packages")"

# ---- The LDWM ROMMON board: the same device, its ROMMON signed with an LDWM envelope ----
cp -R "$dev" "$ldwm"
printf 'MOROK-DEMO\n' > "$ldwm/sys/bus/platform/devices/cpld/board_subtype"
sign ldwm-envelope --out "$ldwm/platform/entity/4/envelope" --signer "Pelaro_LDWM ROMMON" \
  --ca-serial "LDWM01" --ca-name "hex:$(digest_of "demo ldwm ca" | cut -c1-32)" --ldwm-signature-size 64

# ---- Install: replace everything but the READMEs ----
for name in device device-ldwm; do
  target="$out/$name"
  mkdir -p "$target"
  find "$target" -mindepth 1 -maxdepth 1 ! -name README.md -exec rm -rf {} +
  cp -R "$work/$name/." "$target/"
done
echo "wrote $out/device and $out/device-ldwm"
