// SPDX-License-Identifier: Apache-2.0
// Comparisons of numbers in normal form.
#include "crypto/bignum_pool.hpp"

#include <cstring>

using namespace cs::bn;

extern "C" {

// Different digit counts give their difference; equal counts give -1, 0 or 1; null gives 0.
int RsaLibBigNumCompare(const RsaLibBigNum *a, const RsaLibBigNum *b) {
    // A null operand looks the same as equality, so callers that care must test for null first, as
    // RsaLibBigNumSub does.
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    if (a->num_digits != b->num_digits) {
        return a->num_digits - b->num_digits;
    }
    // Digit 0 is the least significant, so the highest differing digit decides.
    for (int32_t i = a->num_digits - 1; i >= 0; --i) {
        if (a->n[i] != b->n[i]) {
            return a->n[i] > b->n[i] ? 1 : -1;
        }
    }
    return 0;
}

int RsaLibBigNumCompareInt(const RsaLibBigNum *a, uint32_t v) {
    if (a == nullptr) {
        return 0;
    }
    // In normal form the top digit is not zero, so two digits already exceed any 32-bit v.
    if (a->num_digits > 1) {
        return 1;
    }
    if (a->num_digits == 1) {
        return a->n[0] > v ? 1 : (a->n[0] == v ? 0 : -1);
    }
    return v != 0 ? -1 : 0;
}

int RsaLibBigNumEqual(const RsaLibBigNum *a, const RsaLibBigNum *b) {
    // Two nulls count as unequal here, though RsaLibBigNumCompare gives 0 for them.
    if (a == nullptr || b == nullptr || a->num_digits != b->num_digits) {
        return 0;
    }
    const auto count = static_cast<std::size_t>(a->num_digits > 0 ? a->num_digits : 0);
    return std::memcmp(a->n, b->n, count * sizeof(uint32_t)) == 0 ? 1 : 0;
}

} // extern "C"
