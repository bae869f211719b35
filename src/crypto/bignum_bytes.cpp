// SPDX-License-Identifier: Apache-2.0
// Conversion between numbers and unsigned big-endian byte strings.
#include "crypto/bignum_pool.hpp"


using namespace cs::bn;

namespace {

constexpr uint32_t kMaxBytes = 4 * kMaxDigits; // 516

} // namespace

extern "C" {

// bytes: len bytes, most significant first; leading zero bytes are allowed.
RsaLibBigNum *RsaLibBigNumExtractFromUcharVectorBE(uint32_t len, const uint8_t *bytes) {
    if (len > kMaxBytes || (len > 0 && bytes == nullptr)) {
        return nullptr;
    }
    RsaLibBigNum *a = take_record();
    if (a == nullptr) {
        return nullptr;
    }
    // Every group of four bytes from the end is one digit; the len % 4 leading bytes are the top.
    const uint32_t whole = len / 4;
    const uint8_t *group = bytes + len;
    for (uint32_t i = 0; i < whole; ++i) {
        group -= 4;
        a->n[i] = (uint32_t{group[0]} << 24) | (uint32_t{group[1]} << 16) | (uint32_t{group[2]} << 8) | group[3];
    }
    uint32_t count = whole;
    if (len % 4 != 0) {
        uint32_t top = 0;
        for (uint32_t i = 0; i < len % 4; ++i) {
            top = (top << 8) | bytes[i];
        }
        a->n[count++] = top;
    }
    a->num_digits = static_cast<int32_t>(count);
    normalize(a);
    return a;
}

// Writes exactly len bytes: a modulo 256^len, big-endian, zero-padded. a is not consumed.
void RsaLibBigNumInsertToUcharVectorBE(const RsaLibBigNum *a, uint32_t len, uint8_t *out) {
    if (a == nullptr || out == nullptr) {
        return;
    }
    const uint32_t count = a->num_digits > 0 ? static_cast<uint32_t>(a->num_digits) : 0;
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t digit = i / 4 < count ? a->n[i / 4] : 0;
        out[len - 1 - i] = static_cast<uint8_t>(digit >> (8 * (i % 4)));
    }
}

} // extern "C"
