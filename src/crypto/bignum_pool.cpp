// SPDX-License-Identifier: Apache-2.0
// The pool of seven number records in static storage, its two counters, and the operations
// that create, copy and release records. Nothing here touches the heap.
#include "crypto/bignum_pool.hpp"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
int32_t RsaLibCountBigNumInUse = 0;
int32_t MaxBigNumInUse = 0;
}

namespace cs::bn {
namespace {

// Each record sits in a 16-byte aligned slot so that its digits can be read as 64-bit limbs.
struct alignas(16) Slot {
    RsaLibBigNum record;
};

constinit std::array<Slot, RSALIB_BIGNUM_POOL_SIZE> g_slots{};
constinit std::array<uint8_t, RSALIB_BIGNUM_POOL_SIZE> g_in_use{};

} // namespace

RsaLibBigNum *take_record() noexcept {
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        if (g_in_use[i] == 0) {
            g_in_use[i] = 1;
            RsaLibBigNum &record = g_slots[i].record;
            record.max_digits = kMaxDigits;
            record.num_digits = 0;
            ++RsaLibCountBigNumInUse;
            MaxBigNumInUse = std::max(MaxBigNumInUse, RsaLibCountBigNumInUse);
            return &record;
        }
    }
    return nullptr;
}

void release_record(RsaLibBigNum *a) noexcept {
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        if (a == &g_slots[i].record) {
            std::memset(&g_slots[i].record, 0, sizeof(RsaLibBigNum));
            g_in_use[i] = 0;
            --RsaLibCountBigNumInUse;
            return;
        }
    }
}

} // namespace cs::bn

using namespace cs::bn;

extern "C" {

RsaLibBigNum *RsaLibBigNumAlloc(int32_t count) {
    if (count > kMaxDigits) {
        return nullptr;
    }
    return take_record();
}

RsaLibBigNum *RsaLibBigNumSet(uint32_t value) {
    RsaLibBigNum *a = take_record();
    if (a != nullptr && value != 0) {
        a->n[0] = value;
        a->num_digits = 1;
    }
    return a;
}

// digits: count digits, least significant first (a count of 0 or less gives zero).
RsaLibBigNum *RsaLibBigNumInitialize(int32_t count, const uint32_t *digits) {
    if (count > kMaxDigits || (count > 0 && digits == nullptr)) {
        return nullptr;
    }
    RsaLibBigNum *a = take_record();
    if (a != nullptr && count > 0) {
        std::memcpy(a->n, digits, static_cast<std::size_t>(count) * sizeof(uint32_t));
        a->num_digits = count;
        normalize(a);
    }
    return a;
}

RsaLibBigNum *RsaLibBigNumCopy(const RsaLibBigNum *a) {
    if (a == nullptr) {
        return nullptr;
    }
    RsaLibBigNum *copy = take_record();
    if (copy != nullptr) {
        copy->num_digits = a->num_digits;
        std::memcpy(copy->n, a->n, static_cast<std::size_t>(a->num_digits) * sizeof(uint32_t));
    }
    return copy;
}

void RsaLibBigNumFree(RsaLibBigNum *a) { release_record(a); }

void RsaLibBigNumCleanup(void) { g_in_use.fill(0); }

void init_all_globals(void) {
    RsaLibCountBigNumInUse = 0;
    MaxBigNumInUse = 0;
}

} // extern "C"
