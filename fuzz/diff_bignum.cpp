// SPDX-License-Identifier: Apache-2.0
// The big-number family against OpenSSL's BIGNUM: byte-string conversion both ways, addition,
// subtraction, comparison, multiplication, reduction (with a temporary engine and with an
// explicit one) and exponentiation with small exponents. Each operation gets its operands
// afresh and releases every record, so the seven-record pool is empty after every step.
//
// Input (big-endian): flags (bit 0: portable limb kernels, bit 1: 32-bit limbs, bit 2: shaped
// operands, bit 3: an odd modulus, for which exponentiation takes Montgomery form on every limb
// path), the exponent (low 17 bits), a signed 32-bit small operand, the length of the
// byte-string output, then the operands a, b and m, each a 2-byte length and its bytes
// (shorter when the input runs out).
//
// Shaped operands reach the carries and borrows that uniform bytes almost never do: each
// operand's bytes are then runs of digits, most significant first, one byte per run with the
// digit's kind in its low three bits and the run length less one in the high five: zeros, all
// ones, 0x80000000, 1, 0x7fffffff, 0xfffffffe, a literal digit (the next four bytes), or m's
// own digits once (in a or b: a top window at the divisor).
#include "openssl_bn.hpp"

#include <memory>
#include <vector>

#include "crypto/limb_kernels.hpp"

namespace {

using fuzz::Bn;
using fuzz::bn_from_bytes;
using fuzz::bn_from_word;
using fuzz::new_bn;

struct NumFree {
    void operator()(RsaLibBigNum *a) const { RsaLibBigNumFree(a); }
};
// A record of ours; operations that consume their first operand take it with release().
using Num = std::unique_ptr<RsaLibBigNum, NumFree>;

// The value of a record read from its digits, after checking that it is in normal form.
Bn value_of(const RsaLibBigNum *a) {
    if (a->max_digits != RSALIB_BIGNUM_MAX_DIGITS || a->num_digits < 0 || a->num_digits > RSALIB_BIGNUM_MAX_DIGITS) {
        fuzz::fail("record header out of range");
    }
    if (a->num_digits > 0 && a->n[a->num_digits - 1] == 0) {
        fuzz::fail("result not in normal form");
    }
    std::vector<uint8_t> bytes;
    for (int32_t i = a->num_digits - 1; i >= 0; --i) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(a->n[i] >> shift));
        }
    }
    return bn_from_bytes(bytes);
}

void expect_value(const RsaLibBigNum *a, const BIGNUM *expected, const char *what) {
    if (a == nullptr || BN_cmp(value_of(a).get(), expected) != 0) {
        fuzz::fail(what);
    }
}

int32_t digits_of(const BIGNUM *bn) { return (BN_num_bits(bn) + 31) / 32; }

void expect_pool_empty(const char *after) {
    if (RsaLibCountBigNumInUse != 0) {
        std::fprintf(stderr, "%d records still in use after %s\n", RsaLibCountBigNumInUse, after);
        fuzz::fail("big-number pool not released");
    }
    if (MaxBigNumInUse > RSALIB_BIGNUM_POOL_SIZE) {
        fuzz::fail("more records in use than the pool holds");
    }
}

struct Operands {
    std::span<const uint8_t> a, b, m;
    uint32_t exponent = 0;
    int32_t small = 0;
    uint32_t out_length = 0;
};

Num load(std::span<const uint8_t> bytes) {
    return Num(RsaLibBigNumExtractFromUcharVectorBE(static_cast<uint32_t>(bytes.size()), bytes.data()));
}

// In: null exactly above 516 bytes, else the value. Out: the value modulo 256^len, padded.
void check_conversion(const Operands &ops) {
    const Num a = load(ops.a);
    if (ops.a.size() > 516) {
        if (a) {
            fuzz::fail("conversion of more than 516 bytes did not fail");
        }
        return;
    }
    const Bn expected = bn_from_bytes(ops.a);
    expect_value(a.get(), expected.get(), "conversion from bytes differs");

    std::vector<uint8_t> ours(ops.out_length + 1, 0xA5);
    RsaLibBigNumInsertToUcharVectorBE(a.get(), ops.out_length, ours.data());
    if (ours.back() != 0xA5) {
        fuzz::fail("conversion to bytes wrote past its length");
    }
    // OpenSSL pads to the full width; the bytes that do not fit are dropped from the front.
    const size_t width = std::max<size_t>(ops.out_length, static_cast<size_t>(BN_num_bytes(expected.get())));
    std::vector<uint8_t> theirs(width);
    BN_bn2binpad(expected.get(), theirs.data(), static_cast<int>(width));
    if (!std::equal(ours.begin(), ours.end() - 1, theirs.end() - ops.out_length)) {
        fuzz::fail("conversion to bytes differs");
    }
}

void check_compare(const BIGNUM *a, const BIGNUM *b, const Operands &ops) {
    const Num x = load(ops.a);
    const Num y = load(ops.b);
    const int32_t da = digits_of(a);
    const int32_t db = digits_of(b);
    const int expected = da != db ? da - db : BN_cmp(a, b);
    if (RsaLibBigNumCompare(x.get(), y.get()) != expected) {
        fuzz::fail("compare differs");
    }
    if (RsaLibBigNumEqual(x.get(), y.get()) != (BN_cmp(a, b) == 0 ? 1 : 0)) {
        fuzz::fail("equal differs");
    }
    const auto v = static_cast<uint32_t>(ops.small);
    const int expected_int = da > 1 ? 1 : BN_cmp(a, bn_from_word(v).get());
    if (RsaLibBigNumCompareInt(x.get(), v) != expected_int) {
        fuzz::fail("compare with a digit differs");
    }
}

void check_add(const BIGNUM *a, const BIGNUM *b, const Operands &ops) {
    const Bn expected = new_bn();
    BN_add(expected.get(), a, b);
    const Num y = load(ops.b);
    const Num sum(RsaLibBigNumAdd(load(ops.a).release(), y.get()));
    if (sum) {
        expect_value(sum.get(), expected.get(), "add differs");
    } else if (std::max(digits_of(a), digits_of(b)) < RSALIB_BIGNUM_MAX_DIGITS) {
        fuzz::fail("add below 129 digits failed");
    }

    // A small signed operand: only sums that stay non-negative are defined.
    const Bn expected_int = new_bn();
    BN_copy(expected_int.get(), a);
    if (ops.small >= 0) {
        BN_add_word(expected_int.get(), static_cast<uint32_t>(ops.small));
    } else {
        const Bn v = bn_from_word(static_cast<uint64_t>(-static_cast<int64_t>(ops.small)));
        if (BN_cmp(a, v.get()) < 0) {
            return;
        }
        BN_sub(expected_int.get(), a, v.get());
    }
    const Num sum_int(RsaLibBigNumAddInt(load(ops.a).release(), ops.small));
    if (sum_int) {
        expect_value(sum_int.get(), expected_int.get(), "add of a small number differs");
    } else if (digits_of(expected_int.get()) <= RSALIB_BIGNUM_MAX_DIGITS) {
        fuzz::fail("add of a small number failed");
    }
}

void check_sub(const BIGNUM *a, const BIGNUM *b, const Operands &ops) {
    const Num y = load(ops.b);
    const Num difference(RsaLibBigNumSub(load(ops.a).release(), y.get()));
    if (BN_cmp(a, b) < 0) {
        if (difference) {
            fuzz::fail("negative difference did not fail");
        }
    } else {
        const Bn expected = new_bn();
        BN_sub(expected.get(), a, b);
        expect_value(difference.get(), expected.get(), "sub differs");
    }

    const auto v = static_cast<uint32_t>(ops.small);
    const Bn word = bn_from_word(v);
    const Num difference_int(RsaLibBigNumSubInt(load(ops.a).release(), v));
    if (BN_cmp(a, word.get()) < 0) {
        if (difference_int) {
            fuzz::fail("negative difference with a small number did not fail");
        }
    } else {
        const Bn expected = new_bn();
        BN_sub(expected.get(), a, word.get());
        expect_value(difference_int.get(), expected.get(), "sub of a small number differs");
    }
}

void check_multiply(const BIGNUM *a, const BIGNUM *b, const Operands &ops) {
    const Num y = load(ops.b);
    const Num product(RsaLibBigNumMultiply(load(ops.a).release(), y.get()));
    if (digits_of(a) + digits_of(b) + 1 > RSALIB_BIGNUM_MAX_DIGITS) {
        if (product) {
            fuzz::fail("multiply beyond 129 digits did not fail");
        }
        return;
    }
    const Bn expected = new_bn();
    BN_mul(expected.get(), a, b, fuzz::bn_ctx());
    expect_value(product.get(), expected.get(), "multiply differs");
}

// The remainder, with a temporary engine and with one built here; a dividend of 129 digits
// has no spare digit and fails once it is not shorter than the modulus.
void check_mod(const BIGNUM *a, const BIGNUM *m, const Operands &ops) {
    const Num modulus = load(ops.m);
    const bool zero = BN_is_zero(m);
    const bool no_spare = digits_of(a) == RSALIB_BIGNUM_MAX_DIGITS && digits_of(a) >= digits_of(m);
    const Bn expected = new_bn();
    if (!zero) {
        BN_mod(expected.get(), a, m, fuzz::bn_ctx());
    }

    const Num remainder(RsaLibBigNumMod(load(ops.a).release(), modulus.get()));
    if (zero || no_spare) {
        if (remainder) {
            fuzz::fail("mod that cannot be computed did not fail");
        }
    } else {
        expect_value(remainder.get(), expected.get(), "mod differs");
    }

    RsaLibModEngine engine{};
    if (RsaLibBigNumInitModEngine(&engine, modulus.get()) != (zero ? 0 : 1)) {
        fuzz::fail("mod engine set-up differs");
    }
    if (!zero) {
        const uint32_t top = modulus->n[modulus->num_digits - 1];
        if (engine.shift != static_cast<uint32_t>(__builtin_clz(top)) || (engine.msd_b & 0x80000000u) == 0 ||
            engine.msd_b != engine.divisor->n[engine.divisor->num_digits - 1] ||
            engine.next_b != (engine.divisor->num_digits > 1 ? engine.divisor->n[engine.divisor->num_digits - 2] : 0)) {
            fuzz::fail("mod engine fields differ");
        }
        const Num reduced(RsaLibBigNumModEngine(load(ops.a).release(), &engine));
        if (no_spare) {
            if (reduced) {
                fuzz::fail("engine reduction without a spare digit did not fail");
            }
        } else {
            expect_value(reduced.get(), expected.get(), "engine reduction differs");
        }
    }
    RsaLibBigNumDestructModEngine(&engine);
    if (engine.divisor != nullptr) {
        fuzz::fail("destroyed engine keeps its divisor");
    }
}

// e = 0 fails, e = 1 gives the base unreduced, otherwise the power modulo m; a base or modulus
// above 64 digits may run out of digits (and then fails).
void check_exp(const BIGNUM *a, const BIGNUM *m, const Operands &ops) {
    const Num modulus = load(ops.m);
    const Num exponent(RsaLibBigNumSet(ops.exponent));
    const Num power(RsaLibBigNumExp(load(ops.a).release(), exponent.get(), modulus.get()));
    if (ops.exponent == 0 || BN_is_zero(m)) {
        if (power) {
            fuzz::fail("exponentiation by 0 or modulo 0 did not fail");
        }
        return;
    }
    if (ops.exponent == 1) {
        expect_value(power.get(), a, "exponent 1 does not give the base");
        return;
    }
    if (!power) {
        if (digits_of(a) <= 64 && digits_of(m) <= 64) {
            fuzz::fail("exponentiation within 64 digits failed");
        }
        return;
    }
    const Bn expected = new_bn();
    BN_mod_exp(expected.get(), a, bn_from_word(ops.exponent).get(), m, fuzz::bn_ctx());
    expect_value(power.get(), expected.get(), "exponentiation differs");
}

std::span<const uint8_t> operand(fuzz::InputReader &in) { return in.take(in.u16()); }

// The value bytes of a shaped operand (see the input layout above), at most 132 digits so that
// too-long operands still occur.
std::vector<uint8_t> shaped(std::span<const uint8_t> runs, std::span<const uint8_t> m) {
    constexpr uint32_t kDigits[] = {0x00000000, 0xffffffff, 0x80000000, 0x00000001, 0x7fffffff, 0xfffffffe};
    constexpr std::size_t kMaxBytes = 4 * 132;
    std::vector<uint8_t> out;
    const auto put = [&out](uint32_t digit) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(digit >> shift));
        }
    };
    for (std::size_t i = 0; i < runs.size() && out.size() < kMaxBytes; ++i) {
        const unsigned kind = runs[i] & 7u;
        const unsigned count = (runs[i] >> 3) + 1u;
        if (kind == 7) {
            out.insert(out.end(), m.begin(), m.begin() + static_cast<std::ptrdiff_t>(std::min(m.size(), kMaxBytes - out.size())));
            continue;
        }
        uint32_t digit = kind < 6 ? kDigits[kind] : 0;
        if (kind == 6) {
            for (int b = 0; b < 4; ++b) {
                digit = (digit << 8) | (++i < runs.size() ? runs[i] : 0u);
            }
        }
        for (unsigned r = 0; r < count && out.size() < kMaxBytes; ++r) {
            put(digit);
        }
    }
    out.resize(std::min(out.size(), kMaxBytes));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    cs::bn::force_portable_kernels((flags & 1) != 0);
    cs::bn::force_32bit_limbs((flags & 2) != 0);
    Operands ops;
    ops.exponent = in.u32() & 0x1FFFFu;
    ops.small = static_cast<int32_t>(in.u32());
    ops.out_length = in.u16() % 600;
    ops.a = operand(in);
    ops.b = operand(in);
    ops.m = operand(in);
    std::vector<uint8_t> shaped_a, shaped_b, shaped_m;
    if ((flags & 4) != 0) {
        shaped_m = shaped(ops.m, {});
        shaped_a = shaped(ops.a, shaped_m);
        shaped_b = shaped(ops.b, shaped_m);
        ops.a = shaped_a;
        ops.b = shaped_b;
        ops.m = shaped_m;
    }
    std::vector<uint8_t> odd_m;
    if ((flags & 8) != 0 && !ops.m.empty()) {
        odd_m.assign(ops.m.begin(), ops.m.end());
        odd_m.back() |= 1;
        ops.m = odd_m;
    }

    check_conversion(ops);
    expect_pool_empty("conversion");
    if (ops.a.size() > 516 || ops.b.size() > 516 || ops.m.size() > 516) {
        return 0;
    }
    const Bn a = bn_from_bytes(ops.a);
    const Bn b = bn_from_bytes(ops.b);
    const Bn m = bn_from_bytes(ops.m);
    // Each operation takes a with b, or a with the modulus m; the pool is empty after each.
    struct Step {
        const char *name;
        void (*check)(const BIGNUM *, const BIGNUM *, const Operands &);
        bool modular;
    };
    static constexpr Step kSteps[] = {
        {"compare", check_compare, false}, {"add", check_add, false}, {"sub", check_sub, false},
        {"multiply", check_multiply, false}, {"mod", check_mod, true}, {"exp", check_exp, true},
    };
    for (const Step &step : kSteps) {
        step.check(a.get(), (step.modular ? m : b).get(), ops);
        expect_pool_empty(step.name);
    }
    return 0;
}
