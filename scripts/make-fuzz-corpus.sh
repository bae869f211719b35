#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the seed corpora of the fuzz targets and the device roots the verification targets
# use, all with cs-sign and the development keys of keys/dev, under the fuzz build tree
# (nothing here is committed; running the script again makes everything afresh):
#
#   BUILD/fuzz/corpus/TARGET/        seeds of fuzz_TARGET
#   BUILD/fuzz/devices/keystore/     platform key storages of version-1 records: 0 primary
#                                    (production 1, special, production 2), 1 the rollover key,
#                                    2 backup (production 2)
#   BUILD/fuzz/devices/sorrel/       the hardware key source: version-2 root key and whitelist
#
#   scripts/make-fuzz-corpus.sh [--build DIR] [--cs-sign PATH]
#
# --build defaults to build/fuzz (the fuzz preset); --cs-sign to the cs-sign of that build
# (built when missing).
#
# Seeds of fuzz_verify_buffer start with the control fields that target reads:
#   byte 0       entry point (bits 0-1: 0 buffer, 1 buffer returning the hash, 2 buffer list,
#                3 file), bit 2 hardware key source, bit 3 verbose, bit 4 KVO MD5,
#                bits 5-7 hash size - 61
#   bytes 1-2    operation type          bytes 3-6   envelope offset     bytes 7-10  envelope size
#   byte 11      bits 0-2 n, extra buffer-list pieces, then n 2-byte piece lengths (bits 3-7: an
#                allocation to fail); then the object
# The other targets' layouts are written at the top of their sources. All fields are big-endian.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=""
cs_sign=""
. "$root/scripts/lib/script-options.sh"
read_options build=build cs-sign=cs_sign -- "$@"
if [ -n "$build" ]; then
  build="$(cd "$build" && pwd)"
else
  build="$root/build/fuzz"
fi
if [ -z "$cs_sign" ]; then
  cs_sign="$build/tools/cs-sign/cs-sign"
  [ -x "$cs_sign" ] || cmake --build "$build" --target cs-sign >/dev/null
fi
# cs-sign of the fuzz build carries the sanitizers; its exit at the end of a run is not what
# is being tested here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

keys="$root/keys/dev"
out="$build/fuzz"
corpus="$out/corpus"
devices="$out/devices"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
rm -rf "$corpus"
mkdir -p "$corpus" "$devices"

sign() { "$cs_sign" "$@" >/dev/null; }
# json_field NAME: the number NAME of the one-line JSON report on standard input.
json_field() { sed -n "s/.*\"$1\": \([0-9]*\).*/\1/p"; }
# be16 / be32 / u8 VALUE: the value as big-endian bytes on standard output.
u8() { printf "\\x$(printf %02x $(($1 & 255)))"; }
be16() { u8 $(($1 >> 8)); u8 "$1"; }
be32() { be16 $((($1 >> 16) & 65535)); be16 $(($1 & 65535)); }
hex_bytes() { local h=$1; while [ -n "$h" ]; do printf "\\x${h:0:2}"; h=${h:2}; done; }
seed() { mkdir -p "$corpus/$1"; cat > "$corpus/$1/$2"; }

# ---- key records and key storages
record() { # NAME FORMAT KEY TYPE PRODUCT [options]
  local name=$1 format=$2 key=$3 type=$4 product=$5
  shift 5
  sign key-record --format "$format" --key "$keys/$key.pem" --type "$type" --product "$product" \
    --out "$tmp/$name.rec" "$@"
}
record prod1 v1 dev-production-1 production "CODESIGN DEV PRODUCTION 1" --sign-with "$keys/dev-rollover.pem"
record special v1 dev-special special "CODESIGN DEV SPECIAL KEY 1" --sign-with "$keys/dev-rollover.pem"
record prod2 v1 dev-production-2 production "CS DEV PROD 2" --sign-with "$keys/dev-rollover.pem"
record rollover v1 dev-rollover rollover "ROLLOVER"
record revoked v1 dev-production-2 production "REVOKED" --revoked --sign-with "$keys/dev-rollover.pem"
record exp3 v1 dev-production-1 production "E3" --exponent-size 3 --align 4 --sign-with "$keys/dev-rollover.pem"
record prod1v2 v2-signed dev-production-1 production "CODESIGN DEV PRODUCTION 1" --key-id 0x1122334455667788 \
  --sign-with "$keys/dev-rollover.pem"
record specialv2 v2 dev-special special "CODESIGN DEV SPECIAL KEY 1" --key-id 2
record prod2v2 v2 dev-production-2 production "CS DEV PROD 2" --key-id 3 --align 4
record rolloverv2 v2 dev-rollover rollover "ROLLOVER" --key-id 4
sign key-record --format v2 --ldwm-public 00112233445566778899aabbccddeeff --type production \
  --product LDWM --key-id 5 --out "$tmp/ldwmv2.rec"

sign key-storage --out "$tmp/primary.ks" "$tmp/prod1.rec" "$tmp/special.rec" "$tmp/prod2.rec"
sign key-storage --out "$tmp/primary-v2.ks" "$tmp/prod1v2.rec" "$tmp/specialv2.rec" "$tmp/prod2v2.rec"
for r in prod1 rollover revoked exp3 prod1v2 specialv2 rolloverv2 ldwmv2; do
  seed key_records "$r" < "$tmp/$r.rec"
done
seed key_records primary < "$tmp/primary.ks"
seed key_records primary-v2 < "$tmp/primary-v2.ks"
sign key-storage --out "$tmp/mixed.ks" --size 2048 "$tmp/revoked.rec" "$tmp/prod2.rec" "$tmp/ldwmv2.rec" "$tmp/rolloverv2.rec"
seed key_records mixed < "$tmp/mixed.ks"

# ---- device roots (each file replaced whole, so that targets running on them never see a gap)
device_file() { # DEVICE PATH SOURCE
  mkdir -p "$devices/$1/$(dirname "$2")" "$devices/$1/tmp"
  cp "$3" "$devices/$1/$2.new" && mv -f "$devices/$1/$2.new" "$devices/$1/$2"
}
device_file keystore platform/keystore/0 "$tmp/primary.ks"
device_file keystore platform/keystore/1 "$tmp/rollover.rec"
device_file keystore platform/keystore/2 "$tmp/prod2.rec"
device_file sorrel platform/sorrel/rootkey "$tmp/rolloverv2.rec"
device_file sorrel platform/sorrel/whitelist "$tmp/primary-v2.ks"

# ---- signature envelopes
envelope() { local name=$1; shift; sign envelope --out "$tmp/$name.env" "$@"; seed envelope "$name" < "$tmp/$name.env"; }
digest=$(printf 'fuzz' | sha512sum | cut -d' ' -f1)
envelope plain
envelope signed --digest "$digest" --key "$keys/dev-production-1.pem"
envelope dual --digest "$digest" --key "$keys/dev-production-1.pem" --second-key "$keys/dev-production-2.pem"
envelope keyid --key-id 0x0102030405060708 --key-type special --key-version Z
envelope sig512 --sig-len 512 --mod-size 2 --key-type rollover
envelope unknown-tags --tlv 40:abc --tlv 0:x --order 3,40,7,8,9,10,0,11,12
envelope missing-version --order 3,7,8,9,10,11
envelope trailing --trailing 7 --digest-algo 4
envelope no-pad --signer "CN=x" --pad-bytes 0

# ---- LDWM envelopes (first byte: board subtype 0 none, 1 MERIDIAN, 2 MOROK)
ldwm() { local name=$1 board=$2; shift 2; sign ldwm-envelope --out "$tmp/$name.ldwm" "$@"
  { u8 "$board"; cat "$tmp/$name.ldwm"; } | seed ldwm "$name"; }
ldwm v129 0 --signer "CN=rommon" --ca-serial 12345678 --ca-name hex:0a0b0c --ldwm-signature-size 64
ldwm v129-morok 2 --ldwm-signature-size 100 --apath 4 --mts 3
ldwm v128 0 --envelope-version 128.1 --trailing 6 --ldwm-signature-size 40
# The 128.1 envelope of a MERIDIAN board declares a region of exactly 2390 bytes, whatever the
# buffer holds.
ldwm meridian 1 --envelope-version 128.1 --ldwm-signature-size 2300 --hdr-length 2390 --trailing 100
ldwm meridian-short 1 --envelope-version 128.1 --ldwm-signature-size 100 --hdr-length 2390
ldwm unknown 1 --tlv 20:hello --ldwm-signature-size 8

# ---- packages (image locator, buffer verification)
head -c 700 /dev/urandom > "$tmp/payload"
package() { local name=$1; shift; "$cs_sign" sign-package --out "$tmp/$name.pkg" --payload "$tmp/payload" --json "$@" > "$tmp/$name.json"; seed image_locator "$name" < "$tmp/$name.pkg"; }
package pkg --key "$keys/dev-production-1.pem"
package pkg-tlvs --key "$keys/dev-production-2.pem" --header-tlv 1:abc --header-tlv 5:12345678 --envelope-index 1
package pkg-special --key "$keys/dev-special.pem" --key-type special --second-key "$keys/dev-special.pem"
package pkg-hl --key "$keys/dev-production-1.pem" --header-length 1200

# ---- ELF programs
printf 'void _start(void) { __asm__ volatile("mov $60, %%eax; xor %%edi, %%edi; syscall"); }\n' > "$tmp/tiny.c"
elf() { local name=$1; shift
  if cc -nostdlib -static -Os -s -Wl,--build-id=none "$@" -o "$tmp/$name" "$tmp/tiny.c" 2>/dev/null; then
    "$cs_sign" sign-elf --in "$tmp/$name" --out "$tmp/$name.signed" --key "$keys/dev-production-1.pem" --json > "$tmp/$name.json"
    seed elf_locator "$name" < "$tmp/$name.signed"
  fi; }
elf elf64 -Wl,-z,norelro -Wl,-z,max-page-size=16 -Wl,-z,noseparate-code
elf elf32 -m32 -Wl,-z,norelro -Wl,-z,max-page-size=16 -Wl,-z,noseparate-code   # where a 32-bit toolchain exists
# Big-endian programs, written byte by byte (no cross compiler needed): the same exit
# program for 32-bit PowerPC and for s390x, an ELF header, one PT_LOAD program header and the
# code, signed in their own byte order.
be64() { be32 $(($1 >> 32)); be32 $(($1 & 0xFFFFFFFF)); }
elf_ident() { printf '\x7fELF'; u8 "$1"; u8 2; u8 1; head -c 9 /dev/zero; } # CLASS, big-endian
big_elf() { local name=$1
  "$cs_sign" sign-elf --in "$tmp/$name" --out "$tmp/$name.signed" --key "$keys/dev-production-1.pem" --json > "$tmp/$name.json"
  seed elf_locator "$name" < "$tmp/$name.signed"; }
{ # 32-bit PowerPC at 0x10000000: li r0, 1; li r3, 42; sc
  base=$((0x10000000)) size=$((52 + 32 + 12))
  elf_ident 1; be16 2; be16 20; be32 1; be32 $((base + 84)); be32 52; be32 0; be32 0
  be16 52; be16 32; be16 1; be16 40; be16 0; be16 0
  be32 1; be32 0; be32 "$base"; be32 "$base"; be32 "$size"; be32 "$size"; be32 5; be32 4096
  hex_bytes 380000013860002a44000002; } > "$tmp/elf32-big"
big_elf elf32-big
{ # s390x at 0x01000000: lghi %r2, 42; svc 1
  base=$((0x01000000)) size=$((64 + 56 + 6))
  elf_ident 2; be16 2; be16 22; be32 1; be64 $((base + 120)); be64 64; be64 0; be32 0
  be16 64; be16 56; be16 1; be16 64; be16 0; be16 0
  be32 1; be32 5; be64 0; be64 "$base"; be64 "$base"; be64 "$size"; be64 "$size"; be64 4096
  hex_bytes a729002a0a01; } > "$tmp/elf64-big"
big_elf elf64-big

# ---- buffer verification: control fields, then a signed object
buffer_seed() { # NAME MODE OP JSON OBJECT [PIECE...]
  local name=$1 mode=$2 op=$3 json=$4 object=$5
  shift 5
  local offset size
  offset=$(json_field envelope_offset < "$json")
  size=$(json_field envelope_size < "$json")
  { u8 "$mode"; be16 "$op"; be32 "$offset"; be32 "$size"; u8 $#
    for piece in "$@"; do be16 "$piece"; done
    cat "$object"; } | seed verify_buffer "$name"
}
head -c 900 /dev/urandom > "$tmp/image"
sign_image() { local name=$1; shift; "$cs_sign" sign-file --in "$tmp/image" --out "$tmp/$name.img" --json "$@" > "$tmp/$name.json"; }
sign_image appended --key "$keys/dev-production-1.pem"
sign_image inside --key "$keys/dev-production-2.pem" --offset 100 --key-id 7
sign_image front --key "$keys/dev-special.pem" --key-type special --offset 0 --insert
sign_image rollover --key "$keys/dev-rollover.pem" --key-type rollover --sig-payload bare
sign_image dual --key "$keys/dev-production-1.pem" --second-key "$keys/dev-production-2.pem" --offset 40 --insert
buffer_seed appended 0 0 "$tmp/appended.json" "$tmp/appended.img"
buffer_seed appended-hash $((1 | 3 << 5 | 8)) 16 "$tmp/appended.json" "$tmp/appended.img"
buffer_seed appended-list 2 0 "$tmp/appended.json" "$tmp/appended.img" 1000 0 100
{ cat "$tmp/appended.img"; printf 'extra'; } > "$tmp/appended-extra.img"
buffer_seed appended-list-extra $((2 | 5 << 5)) 0 "$tmp/appended.json" "$tmp/appended-extra.img" 700
buffer_seed appended-builtin 0 512 "$tmp/appended.json" "$tmp/appended.img"
buffer_seed inside-list 2 16 "$tmp/inside.json" "$tmp/inside.img" 50 150 200
buffer_seed inside-file $((3 | 8 | 16)) 0 "$tmp/inside.json" "$tmp/inside.img"
buffer_seed front 0 0 "$tmp/front.json" "$tmp/front.img"
buffer_seed front-boot 0 32 "$tmp/front.json" "$tmp/front.img"
buffer_seed front-file 3 64 "$tmp/front.json" "$tmp/front.img"
buffer_seed rollover 0 0 "$tmp/rollover.json" "$tmp/rollover.img"
buffer_seed rollover-sorrel-file $((3 | 4)) 0 "$tmp/rollover.json" "$tmp/rollover.img"
buffer_seed dual $((1 | 3 << 5)) 0 "$tmp/dual.json" "$tmp/dual.img"
buffer_seed dual-list $((2 | 8)) 64 "$tmp/dual.json" "$tmp/dual.img" 45 300
buffer_seed pkg-zero-header 0 256 "$tmp/pkg.json" "$tmp/pkg.pkg"
buffer_seed pkg-special-list 2 $((256 | 16)) "$tmp/pkg-special.json" "$tmp/pkg-special.pkg" 56 200
# Tag 13 before a 512-byte tag 11, with 256 bytes between them: the skip at tag 13 would run
# past its end, which every entry point refuses. Laid out by hand after 500 object bytes.
tlv() { u8 "$1"; be16 "$2"; }
{ head -c 500 /dev/urandom
  tlv 1 2; u8 1; u8 1; tlv 2 4; be32 1072
  tlv 3 17; tlv 4 4; printf 'CN=x'; tlv 5 2; printf '01'; tlv 6 2; printf 'CA'
  tlv 7 1; u8 0; tlv 8 1; u8 1; tlv 9 1; u8 0; tlv 10 1; u8 1
  tlv 13 256; head -c 256 /dev/urandom; tlv 40 253; head -c 253 /dev/zero
  tlv 11 512; head -c 512 /dev/urandom; tlv 12 1; printf 'A'; u8 235; u8 235
} > "$tmp/skip-past.img"
{ u8 0; be16 0; be32 500; be32 1084; u8 0; cat "$tmp/skip-past.img"; } | seed verify_buffer skip-past-second
{ u8 3; be16 64; be32 500; be32 1084; u8 0; cat "$tmp/skip-past.img"; } | seed verify_buffer skip-past-second-file
tail -c 1084 "$tmp/skip-past.img" | seed envelope skip-past-second
# The same objects signed for the hardware key source hold the same keys as version-2 records.
buffer_seed appended-sorrel 4 0 "$tmp/appended.json" "$tmp/appended.img"
buffer_seed inside-sorrel-list $((2 | 4)) 0 "$tmp/inside.json" "$tmp/inside.img" 400

# ---- image hashing: flags, the two field offsets and the skip length, buffer-list pieces, the object
hashing_seed() { # NAME FLAGS JSON OBJECT [PIECE...]
  local name=$1 flags=$2 json=$3 object=$4 first second skip
  shift 4
  first=$(json_field signature_offset < "$json")
  second=$(json_field second_signature_offset < "$json")
  skip=$(json_field skip_length < "$json")
  { u8 "$flags"; be32 "$first"; be32 "${second:-0}"; be16 "$skip"; u8 $#
    for piece in "$@"; do be16 "$piece"; done
    cat "$object"; } | seed diff_hashing "$name"
}
hashing_seed appended 0 "$tmp/appended.json" "$tmp/appended.img" 1000 1
hashing_seed inside-verbose 4 "$tmp/inside.json" "$tmp/inside.img" 0 100 150
hashing_seed dual 2 "$tmp/dual.json" "$tmp/dual.img" 300 300
hashing_seed dual-direct $((2 | 8)) "$tmp/dual.json" "$tmp/dual.img"
hashing_seed front-modulo $((0x10)) "$tmp/front.json" "$tmp/front.img" 7
hashing_seed pkg-zero-header $((1 | 2)) "$tmp/pkg-special.json" "$tmp/pkg-special.pkg" 56

# ---- signed hashes: flags, the hash, the base64 signature
hash_seed() { # NAME FLAGS KEY [sign-hash options]
  local name=$1 flags=$2 key=$3
  shift 3
  local hash
  hash=$(head -c 64 /dev/urandom | od -An -tx1 -v | tr -d ' \n')
  { u8 "$flags"; hex_bytes "$hash"
    "$cs_sign" sign-hash --key "$keys/$key.pem" --hash "$hash" "$@" | tr -d '\n'; } | seed hash_signature "$name"
}
hash_seed prod1 0 dev-production-1
hash_seed prod2-verbose 4 dev-production-2
hash_seed special-product $((1 << 3)) dev-special
hash_seed rollover 0 dev-rollover
hash_seed bare-builtin 1 dev-production-1 --sig-payload bare
hash_seed sorrel 2 dev-production-2
hash_seed sorrel-product $((2 | 2 << 3)) dev-production-2

# ---- key storage passes: flags, key version, digest, signature, the key storage
passes_seed() { # NAME FLAGS SIGNING-KEY STORAGE
  local name=$1 flags=$2 key=$3 storage=$4 hash
  hash=$(head -c 64 /dev/urandom | od -An -tx1 -v | tr -d ' \n')
  "$cs_sign" sign-hash --key "$keys/$key.pem" --hash "$hash" | base64 -d > "$tmp/$name.sig"
  { u8 "$flags"; u8 65; hex_bytes "$hash"; be16 "$(stat -c %s "$tmp/$name.sig")"; cat "$tmp/$name.sig" "$storage"; } |
    seed key_passes "$name"
}
passes_seed v1-production 0 dev-production-1 "$tmp/primary.ks"
passes_seed v1-special-second $((1 | 4 | 8)) dev-special "$tmp/primary.ks"
passes_seed v1-rollover 2 dev-rollover "$tmp/rollover.rec"
passes_seed v1-mixed-direct $((0x80)) dev-production-2 "$tmp/mixed.ks"
passes_seed v2-production $((1 << 4)) dev-production-2 "$tmp/primary-v2.ks"
passes_seed hash-v1-product $((2 << 4 | 0x40 | 8)) dev-production-1 "$tmp/primary.ks"
passes_seed hash-v2 $((3 << 4)) dev-production-2 "$tmp/primary-v2.ks"

# ---- RSA verification: flags (bit 0: exponent 1), exponent, modulus, digest, signature
rsa_seed() { # NAME FLAGS EXPONENT MODULUS-HEX DIGEST-HEX SIGNATURE-HEX
  { u8 "$2"; be32 "$3"; be16 $((${#4} / 2)); hex_bytes "$4"; u8 $((${#5} / 2)); hex_bytes "$5"; hex_bytes "$6"; } |
    seed diff_rsa "$1"
}
repeat() { local out="" i; for ((i = 0; i < $2; i++)); do out+=$1; done; printf '%s' "$out"; }
ones=$(repeat ff 256)
digest_info=3051300d060960864801650304020305000440
rsa_seed digestinfo 1 1 "$ones" "$digest" "0001$(repeat ff 170)00$digest_info$digest"
rsa_seed bare 1 1 "$ones" "$digest" "0001$(repeat ff 189)00$digest"
rsa_seed short-digest 1 1 "$ones" "${digest:0:64}" "0001$(repeat ff 221)00${digest:0:64}"
rsa_seed seven-ff 1 1 "$(repeat ff 18)" "${digest:0:16}" "0001$(repeat ff 7)00${digest:0:16}"
rsa_seed no-separator 1 1 "$ones" "$digest" "0001$(repeat ff 254)"
modulus=$(tail -c +22 "$tmp/prod1.rec" | head -c 256 | od -An -tx1 -v | tr -d ' \n')
"$cs_sign" sign-hash --key "$keys/dev-production-1.pem" --hash "$digest" | base64 -d > "$tmp/rsa.sig"
rsa_seed production-1 0 65537 "$modulus" "$digest" "$(od -An -tx1 -v "$tmp/rsa.sig" | tr -d ' \n')"

# ---- differential targets: plain bytes
# diff_digests: a byte choosing the SHA-512 compression (bit 0: portable), then length-prefixed pieces.
for n in 0 1 111 112 127 128 300 1000; do
  { u8 $((n & 1)); head -c "$n" /dev/urandom; } | seed diff_digests "random-$n"
done
# diff_bignum: flags, exponent, small operand, output length, then a, b and m (length, bytes).
bignum_seed() { # NAME FLAGS EXPONENT SMALL OUT-LENGTH A B M (each operand: a length for random bytes, or hex:DIGITS)
  local name=$1 flags=$2 exponent=$3 small=$4 out_length=$5
  shift 5
  { u8 "$flags"; be32 "$exponent"; be32 "$small"; be16 "$out_length"
    for operand in "$@"; do
      case "$operand" in
        hex:*) be16 $((${#operand} / 2 - 2)); hex_bytes "${operand#hex:}" ;;
        *) be16 "$operand"; head -c "$operand" /dev/urandom ;;
      esac
    done; } | seed diff_bignum "$name"
}
bignum_seed rsa2048-e65537 0 65537 7 256 256 256 hex:c5$(head -c 255 /dev/urandom | od -An -tx1 -v | tr -d ' \n')
bignum_seed rsa2048-e3-portable 1 3 -5 260 255 256 hex:e1$(head -c 255 /dev/urandom | od -An -tx1 -v | tr -d ' \n')
bignum_seed modulus-2056 0 3 1 257 256 8 257
bignum_seed wide 1 2 -1 516 516 512 12
bignum_seed too-wide 0 1 0 520 517 4 4
bignum_seed small 0 5 4294967295 6 4 hex:ffffffff 4
# Divisions whose estimated quotient digit is one too large, so the divisor is added back.
bignum_seed add-back 0 2 0 16 hex:7fffffff800000000000000000000000 hex:01 hex:800000000000000000000001
bignum_seed add-back-2 1 2 0 12 hex:800000000000000000000003 hex:02 hex:200000000000000000000001
# Shaped operands (flag 4), also on 32-bit limbs (flag 2): a borrow into an all-ones limb of the
# divisor, a dividend whose top window is the divisor, and a 2048-bit divisor of long runs.
bignum_seed shaped-borrow 4 3 0 24 hex:06c000000020 hex:0709 hex:0200090003
bignum_seed shaped-borrow-32 6 65537 0 24 hex:06c000000020 hex:0709 hex:0200090003
bignum_seed shaped-2048 5 65537 1 256 hex:07f9 hex:f904 hex:02f9e803
# Montgomery form on each limb path (flag 8 makes the modulus odd): RSA-sized random operands,
# and 2^2048 - 1 with an all-ones base (shaped runs of 32 and 31 all-ones digits).
bignum_seed montgomery-2048 8 65537 0 256 255 8 256
bignum_seed montgomery-2048-portable 9 65537 0 256 255 8 256
bignum_seed montgomery-2048-32 10 65537 0 256 255 8 256
bignum_seed montgomery-ones 12 65537 0 256 hex:f9f1 hex:01 hex:f9f9
bignum_seed montgomery-ones-portable 13 65537 0 256 hex:f9f1 hex:01 hex:f9f9
bignum_seed montgomery-ones-32 14 65537 0 256 hex:f9f1 hex:01 hex:f9f9

for dir in "$corpus"/*; do echo "$(basename "$dir"): $(ls "$dir" | wc -l) seeds"; done
echo "devices: $(ls "$devices" | tr '\n' ' ')"
