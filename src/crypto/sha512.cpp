// SPDX-License-Identifier: Apache-2.0
// SHA-512 streaming interface (FIPS 180-4): Init, Update, Final over a caller's context, and
// the choice of the block compression function for this CPU.
#include <codesign/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crypto/final_block.hpp"
#include "crypto/sha512_impl.hpp"

#if defined(CODESIGN_SHA512_VECTOR) && defined(__aarch64__)
#include <sys/auxv.h>
#ifndef HWCAP_SHA512
#define HWCAP_SHA512 (1UL << 21)
#endif
#endif

namespace cs::sha512 {
namespace {

std::atomic<bool> portable_only{false};

CompressFn compress_for_this_cpu() noexcept {
#if defined(CODESIGN_SHA512_VECTOR)
    if (vector_supported()) return compress_vector;
#endif
    return compress_portable;
}

void store_be64(uint8_t *out, uint64_t v) noexcept {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

} // namespace

bool vector_supported() noexcept {
#if defined(CODESIGN_SHA512_VECTOR) && defined(__x86_64__)
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    }();
    return supported;
#elif defined(CODESIGN_SHA512_VECTOR) && defined(__aarch64__)
    static const bool supported = (getauxval(AT_HWCAP) & HWCAP_SHA512) != 0;
    return supported;
#else
    return false;
#endif
}

CompressFn active_compress() noexcept {
    static const CompressFn chosen = compress_for_this_cpu();
    return portable_only.load(std::memory_order_relaxed) ? compress_portable : chosen;
}

void force_portable(bool on) noexcept { portable_only.store(on, std::memory_order_relaxed); }

} // namespace cs::sha512

using namespace cs::sha512;

extern "C" {

void SHA512Init(SHA512_CTX *ctx) {
    std::copy(std::begin(initial_state), std::end(initial_state), ctx->state);
    ctx->bit_count = 0;
    ctx->fill = 0;
}

// Whole blocks are compressed straight from the caller's data, several at a time; the block
// buffer is left exactly as if every block had been assembled in it: it ends up holding the
// last whole block absorbed, with any remaining bytes over its start.
void SHA512Update(SHA512_CTX *ctx, const void *data, uint32_t len) {
    if (len == 0) return;
    const auto *in = static_cast<const uint8_t *>(data);
    std::size_t left = len;
    ctx->bit_count += uint64_t{len} * 8;
    const CompressFn compress = active_compress();

    if (ctx->fill != 0) {
        const std::size_t take = std::min<std::size_t>(block_bytes - ctx->fill, left);
        std::memcpy(ctx->block + ctx->fill, in, take);
        ctx->fill += static_cast<uint32_t>(take);
        in += take;
        left -= take;
        if (ctx->fill < block_bytes) return;
        compress(ctx->state, ctx->block, 1);
        ctx->fill = 0;
    }
    if (const std::size_t blocks = left / block_bytes; blocks != 0) {
        compress(ctx->state, in, blocks);
        const std::size_t whole = blocks * block_bytes;
        std::memcpy(ctx->block, in + whole - block_bytes, block_bytes);
        in += whole;
        left -= whole;
    }
    std::memcpy(ctx->block, in, left);
    ctx->fill = static_cast<uint32_t>(left);
}

// Padding: 0x80, zeros, then the 128-bit big-endian bit count (upper half zero), in a further
// block when fewer than 16 bytes remain after the 0x80. The context is not cleared.
void SHA512Final(uint8_t digest[64], SHA512_CTX *ctx) {
    const CompressFn compress = active_compress();
    cs::crypto::pad_final_block<block_bytes, 16>(ctx->block, ctx->fill,
                                                 [&](const uint8_t *block) { compress(ctx->state, block, 1); });
    store_be64(ctx->block + block_bytes - 8, ctx->bit_count);
    compress(ctx->state, ctx->block, 1);
    for (int i = 0; i < 8; ++i) store_be64(digest + 8 * i, ctx->state[i]);
}

} // extern "C"
