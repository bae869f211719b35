// SPDX-License-Identifier: Apache-2.0
// Row operations on 64-bit limbs for x86-64 processors with BMI2 and ADX, and the switches that
// tests use to reach every version. Every version computes exactly the same limbs and carries.
#include "crypto/limb_kernels.hpp"

#if CS_BN_HAVE_ADX_KERNELS
#include <cpuid.h>
#endif

namespace cs::bn::detail {

#if CS_BN_HAVE_ADX_KERNELS

// n % 4 single limbs, then four limbs per step. mulx leaves the flags alone; the product row
// runs on one flag (CF for adcx, OF for adox) and the accumulation on the other, so neither
// chain waits for the other. Between limbs the carry is one limb plus the two flags, and what
// leaves the top never reaches 2^64. Kept apart from submul_adx below, which has the same loop
// control: the two rows differ in the flag each chain runs on and in the complement step, and a
// shared asm template would only hide the instruction order these kernels are tuned for.
uint64_t addmul_adx(uint64_t *r, const uint64_t *a, std::size_t n, uint64_t b) noexcept {
    uint64_t lo, hi;
    uint64_t carry = 0;
    std::size_t count = n % 4;
    std::size_t blocks = n / 4;
    asm volatile(
        "xor %k[lo], %k[lo]\n\t" // clears CF and OF
        "jrcxz 4f\n"
        "3:\n\t" // single limbs first
        "mulx (%[a]), %[lo], %[hi]\n\t"
        "adcx %[carry], %[lo]\n\t"
        "adox (%[r]), %[lo]\n\t"
        "mov %[lo], (%[r])\n\t"
        "mov %[hi], %[carry]\n\t"
        "lea 8(%[a]), %[a]\n\t"
        "lea 8(%[r]), %[r]\n\t"
        "lea -1(%[n]), %[n]\n\t"
        "jrcxz 4f\n\t"
        "jmp 3b\n"
        "4:\n\t"
        "mov %[blocks], %[n]\n\t"
        "jrcxz 2f\n"
        "1:\n\t"
        "mulx (%[a]), %[lo], %[hi]\n\t"
        "adcx %[carry], %[lo]\n\t"
        "adox (%[r]), %[lo]\n\t"
        "mov %[lo], (%[r])\n\t"
        "mulx 8(%[a]), %[lo], %[carry]\n\t"
        "adcx %[hi], %[lo]\n\t"
        "adox 8(%[r]), %[lo]\n\t"
        "mov %[lo], 8(%[r])\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[carry], %[lo]\n\t"
        "adox 16(%[r]), %[lo]\n\t"
        "mov %[lo], 16(%[r])\n\t"
        "mulx 24(%[a]), %[lo], %[carry]\n\t"
        "adcx %[hi], %[lo]\n\t"
        "adox 24(%[r]), %[lo]\n\t"
        "mov %[lo], 24(%[r])\n\t"
        "lea 32(%[a]), %[a]\n\t"
        "lea 32(%[r]), %[r]\n\t"
        "lea -1(%[n]), %[n]\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "mov $0, %k[lo]\n\t"
        "adcx %[lo], %[carry]\n\t"
        "adox %[lo], %[carry]\n\t"
        : [r] "+&r"(r), [a] "+&r"(a), [n] "+&c"(count), [carry] "+&r"(carry), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : "d"(b), [blocks] "r"(blocks)
        : "cc", "memory");
    return carry;
}

// The same for subtraction: the product row on OF (adox); the subtraction r - s is computed
// as r + ~s + 1 on CF (adcx), since sbb would also write OF. CF starts at 1 and ends as the
// complement of the borrow bit. Unrolled like addmul_adx and kept apart from it on purpose.
uint64_t submul_adx(uint64_t *r, const uint64_t *a, std::size_t n, uint64_t b) noexcept {
    uint64_t lo, hi;
    uint64_t borrow = 0;
    std::size_t count = n % 4;
    std::size_t blocks = n / 4;
    asm volatile(
        "xor %k[lo], %k[lo]\n\t"
        "stc\n\t"
        "jrcxz 4f\n"
        "3:\n\t" // single limbs first
        "mulx (%[a]), %[lo], %[hi]\n\t"
        "adox %[borrow], %[lo]\n\t"
        "not %[lo]\n\t"
        "adcx (%[r]), %[lo]\n\t"
        "mov %[lo], (%[r])\n\t"
        "mov %[hi], %[borrow]\n\t"
        "lea 8(%[a]), %[a]\n\t"
        "lea 8(%[r]), %[r]\n\t"
        "lea -1(%[n]), %[n]\n\t"
        "jrcxz 4f\n\t"
        "jmp 3b\n"
        "4:\n\t"
        "mov %[blocks], %[n]\n\t"
        "jrcxz 2f\n"
        "1:\n\t"
        "mulx (%[a]), %[lo], %[hi]\n\t"
        "adox %[borrow], %[lo]\n\t"
        "not %[lo]\n\t"
        "adcx (%[r]), %[lo]\n\t"
        "mov %[lo], (%[r])\n\t"
        "mulx 8(%[a]), %[lo], %[borrow]\n\t"
        "adox %[hi], %[lo]\n\t"
        "not %[lo]\n\t"
        "adcx 8(%[r]), %[lo]\n\t"
        "mov %[lo], 8(%[r])\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adox %[borrow], %[lo]\n\t"
        "not %[lo]\n\t"
        "adcx 16(%[r]), %[lo]\n\t"
        "mov %[lo], 16(%[r])\n\t"
        "mulx 24(%[a]), %[lo], %[borrow]\n\t"
        "adox %[hi], %[lo]\n\t"
        "not %[lo]\n\t"
        "adcx 24(%[r]), %[lo]\n\t"
        "mov %[lo], 24(%[r])\n\t"
        "lea 32(%[a]), %[a]\n\t"
        "lea 32(%[r]), %[r]\n\t"
        "lea -1(%[n]), %[n]\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "mov $0, %k[lo]\n\t"
        "adox %[lo], %[borrow]\n\t"
        "cmc\n\t"
        "adcx %[lo], %[borrow]\n\t"
        : [r] "+&r"(r), [a] "+&r"(a), [n] "+&c"(count), [borrow] "+&r"(borrow), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : "d"(b), [blocks] "r"(blocks)
        : "cc", "memory");
    return borrow;
}

// Two flag chains again: doubling on CF (adcx of a limb with itself shifts in the bit from the
// limb below), the squares on OF. Both chains end clear for a sum that fits.
void add_doubled_squares_adx(uint64_t *p, const uint64_t *a, std::size_t n) noexcept {
    uint64_t x0, x1, lo, hi;
    asm volatile(
        "xor %k[x0], %k[x0]\n\t" // clears CF and OF
        "1:\n\t"
        "mov (%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov (%[p]), %[x0]\n\t"
        "mov 8(%[p]), %[x1]\n\t"
        "adcx %[x0], %[x0]\n\t"
        "adcx %[x1], %[x1]\n\t"
        "adox %[lo], %[x0]\n\t"
        "adox %[hi], %[x1]\n\t"
        "mov %[x0], (%[p])\n\t"
        "mov %[x1], 8(%[p])\n\t"
        "lea 8(%[a]), %[a]\n\t"
        "lea 16(%[p]), %[p]\n\t"
        "lea -1(%[n]), %[n]\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n"
        "2:\n\t"
        : [p] "+&r"(p), [a] "+&r"(a), [n] "+&c"(n), [x0] "=&r"(x0), [x1] "=&r"(x1), [lo] "=&r"(lo),
          [hi] "=&r"(hi)
        :
        : "rdx", "cc", "memory");
}

namespace {

// CPUID leaf 7, subleaf 0: EBX bit 8 is BMI2 (mulx), bit 19 is ADX (adcx, adox). Read directly,
// since not every compiler's __builtin_cpu_supports knows "adx".
bool processor_has_adx() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
}

const bool g_has_adx = processor_has_adx();

} // namespace

bool g_use_adx = g_has_adx;

#endif

#if CS_BN_HAVE_64BIT_LIMBS
bool g_use_32bit_limbs = false;
#endif

bool g_exp_by_division = false;

} // namespace cs::bn::detail

namespace cs::bn {

void force_portable_kernels(bool on) noexcept {
#if CS_BN_HAVE_ADX_KERNELS
    detail::g_use_adx = detail::g_has_adx && !on;
#else
    (void)on;
#endif
}

void force_32bit_limbs(bool on) noexcept {
#if CS_BN_HAVE_64BIT_LIMBS
    detail::g_use_32bit_limbs = on;
#else
    (void)on;
#endif
}

void force_division_exponentiation(bool on) noexcept { detail::g_exp_by_division = on; }

} // namespace cs::bn
