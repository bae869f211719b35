// SPDX-License-Identifier: Apache-2.0
// Addition and subtraction. Each consumes its first operand: the result is that record
// updated in place (or, for RsaLibBigNumAdd, a new record), and failure releases it.
#include "crypto/bignum_pool.hpp"

#include <algorithm>

using namespace cs::bn;

namespace {

// a - v in place for a value v that is not above a.
void subtract_digit(RsaLibBigNum *a, uint32_t v) noexcept {
    uint32_t borrow = v;
    for (int32_t i = 0; i < a->num_digits && borrow != 0; ++i) {
        const uint32_t digit = a->n[i];
        a->n[i] = digit - borrow;
        borrow = digit < borrow ? 1 : 0;
    }
    normalize(a);
}

} // namespace

extern "C" {

// A new record with a + b (a is released); the longer operand may have at most 128 digits.
RsaLibBigNum *RsaLibBigNumAdd(RsaLibBigNum *a, const RsaLibBigNum *b) {
    if (a == nullptr) {
        return nullptr;
    }
    if (b == nullptr || std::max(a->num_digits, b->num_digits) > kMaxDigits - 1) {
        return fail_consuming(a);
    }
    RsaLibBigNum *sum = take_record();
    if (sum == nullptr) {
        return fail_consuming(a);
    }
    const RsaLibBigNum *longer = a->num_digits >= b->num_digits ? a : b;
    const RsaLibBigNum *shorter = longer == a ? b : a;
    uint64_t carry = 0;
    int32_t i = 0;
    for (; i < shorter->num_digits; ++i) {
        const uint64_t t = uint64_t{longer->n[i]} + shorter->n[i] + carry;
        sum->n[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    for (; i < longer->num_digits; ++i) {
        const uint64_t t = uint64_t{longer->n[i]} + carry;
        sum->n[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    sum->n[i] = static_cast<uint32_t>(carry);
    sum->num_digits = i + 1;
    normalize(sum);
    release_record(a);
    return sum;
}

// a + v in place; a negative v subtracts, and a result below zero fails.
RsaLibBigNum *RsaLibBigNumAddInt(RsaLibBigNum *a, int32_t v) {
    if (a == nullptr || v == 0) {
        return a;
    }
    if (v < 0) {
        return RsaLibBigNumSubInt(a, static_cast<uint32_t>(-static_cast<int64_t>(v)));
    }
    uint32_t carry = static_cast<uint32_t>(v);
    for (int32_t i = 0; i < a->num_digits && carry != 0; ++i) {
        const uint32_t digit = a->n[i] + carry;
        carry = digit < carry ? 1 : 0;
        a->n[i] = digit;
    }
    if (carry != 0) {
        if (a->num_digits >= kMaxDigits) {
            return fail_consuming(a);
        }
        a->n[a->num_digits++] = carry;
    }
    return a;
}

// a - b in place; fails when b is null or larger than a.
RsaLibBigNum *RsaLibBigNumSub(RsaLibBigNum *a, const RsaLibBigNum *b) {
    if (a == nullptr) {
        return nullptr;
    }
    if (b == nullptr || b->num_digits > a->num_digits || RsaLibBigNumCompare(a, b) < 0) {
        return fail_consuming(a);
    }
    uint32_t borrow = 0;
    int32_t i = 0;
    for (; i < b->num_digits; ++i) {
        const uint64_t t = uint64_t{a->n[i]} - b->n[i] - borrow;
        a->n[i] = static_cast<uint32_t>(t);
        borrow = static_cast<uint32_t>(t >> 63);
    }
    for (; i < a->num_digits && borrow != 0; ++i) {
        borrow = a->n[i] == 0 ? 1 : 0;
        --a->n[i];
    }
    normalize(a);
    return a;
}

// a - v in place; fails when the result would be negative.
RsaLibBigNum *RsaLibBigNumSubInt(RsaLibBigNum *a, uint32_t v) {
    if (a == nullptr) {
        return nullptr;
    }
    if (RsaLibBigNumCompareInt(a, v) < 0) {
        return fail_consuming(a);
    }
    subtract_digit(a, v);
    return a;
}

} // extern "C"
