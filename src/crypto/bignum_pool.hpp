// SPDX-License-Identifier: Apache-2.0
// The big-number pool shared by the whole family, and small helpers on number records.
#pragma once

#include <codesign/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cs::bn {

inline constexpr int32_t kMaxDigits = RSALIB_BIGNUM_MAX_DIGITS;

// Takes the lowest free pool record (holding zero) and counts it; null when all are in use.
RsaLibBigNum *take_record() noexcept;
// Wipes a pool record, marks it free and counts the release; anything else is ignored.
void release_record(RsaLibBigNum *a) noexcept;

// digits[0..count) mod the engine's modulus, in place: the remainder is left in the low k digits,
// k the modulus's digit count, for count from k to 129 (one more than a record's operations allow,
// since the digits here need no spare digit above them).
void reduce_digits(uint32_t *digits, std::size_t count, const RsaLibModEngine &engine) noexcept;

// Drops top zero digits so the record is in normal form.
inline void normalize(RsaLibBigNum *a) noexcept {
    int32_t count = a->num_digits;
    while (count > 0 && a->n[count - 1] == 0) {
        --count;
    }
    a->num_digits = count;
}

// Releases its first operand and gives null: the failure outcome of every consuming operation.
inline RsaLibBigNum *fail_consuming(RsaLibBigNum *a) noexcept {
    release_record(a);
    return nullptr;
}

// Owns one pool record until it is released or handed on.
struct RecordReleaser {
    void operator()(RsaLibBigNum *a) const noexcept { release_record(a); }
};
using Record = std::unique_ptr<RsaLibBigNum, RecordReleaser>;

} // namespace cs::bn
