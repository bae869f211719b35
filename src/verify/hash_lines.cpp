// SPDX-License-Identifier: Apache-2.0
#include "verify/hash_lines.hpp"

#include <codesign/diag.h>
#include <codesign/verify.h>

#include <cstdio>

namespace cs::verify {

namespace {

void print_sha512_line(const char *label, const std::uint8_t *digest, Output output, bool flush_after) {
    if (output == Output::Direct) {
        std::fputs(label, stdout);
        ttyprint_hash(digest, kSha512Length);
        std::putchar('\n');
        // Returns before the flush, so flush_after has no effect on direct output.
        return;
    }
    cs_printf_trace("%s", label);
    print_hash(digest, kSha512Length);
    cs_printf_trace("\n");
    if (flush_after) {
        std::fflush(stdout);
    }
}

} // namespace

Output output_for(std::uint32_t operation_type) noexcept {
    return operation_type == CS_OP_VERIFIER ? Output::Direct : Output::Trace;
}

void print_computed_hash(const std::uint8_t *digest, Output output, bool flush_after) {
    print_sha512_line("Computed Hash   SHA2: ", digest, output, flush_after);
}

void print_embedded_hash(const std::uint8_t *digest, Output output) {
    print_sha512_line("Embedded Hash   SHA2: ", digest, output, true);
}

void print_kvo_md5(const std::uint8_t *md5) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char hex[2 * kMd5Length + 1];
    for (std::uint32_t i = 0; i < kMd5Length; ++i) {
        // High half first: 0xA7 becomes "a7". Sixteen bytes fill 32 characters, leaving the last
        // for the terminator.
        hex[2 * i] = kDigits[md5[i] >> 4];
        hex[2 * i + 1] = kDigits[md5[i] & 0xF];
    }
    hex[2 * kMd5Length] = '\0';
    cs_printf_trace("KVO Hash        MD5 : %s\n", hex);
}

} // namespace cs::verify

namespace cs {

void print_hash_progress(int64_t total, int64_t position, bool direct) noexcept {
    if (position == 0) {
        if (direct) {
            std::printf("Hash Computation:    %-3d%%", 0);
        } else {
            cs_printf_trace("Hash Computation:    %-3d%%", 0);
        }
        return;
    }
    if (total <= 0 || position < 0) {
        return;
    }
    const int64_t percent = position * 100 / total;
    if (percent % 5 != 0) {
        return;
    }
    const auto value = static_cast<unsigned long long>(percent);
    if (direct) {
        std::printf("\b\b\b\b%-3llu%%", value);
    } else {
        cs_printf_trace("\b\b\b\b%-3llu%%", value);
    }
}

void HashConsole::text(const char *text) const noexcept {
    if (direct_) {
        std::fputs(text, stdout);
    } else {
        cs_printf_trace("%s", text);
    }
}

} // namespace cs

extern "C" {

void display_hash_progress(int32_t total, int32_t position, int direct) {
    cs::print_hash_progress(total, position, direct != 0);
}

} // extern "C"
