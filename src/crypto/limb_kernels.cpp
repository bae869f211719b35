// Row operations on 64-bit limbs. Every version computes exactly the same limbs and carries.
#include "crypto/limb_kernels.hpp"

namespace cs::bn {
namespace {

using dlimb = unsigned __int128;

limb addmul_portable(limb *r, const limb *a, std::size_t n, limb b, limb carry) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const dlimb t = static_cast<dlimb>(a[i]) * b + r[i] + carry;
        r[i] = static_cast<limb>(t);
        carry = static_cast<limb>(t >> 64);
    }
    return carry;
}

limb submul_portable(limb *r, const limb *a, std::size_t n, limb b, limb borrow) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const dlimb p = static_cast<dlimb>(a[i]) * b + borrow;
        const auto low = static_cast<limb>(p);
        const limb x = r[i];
        r[i] = x - low;
        borrow = static_cast<limb>(p >> 64) + (x < low ? 1 : 0);
    }
    return borrow;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// Four limbs per step, `blocks` steps. mulx leaves the flags alone; the product row runs on
// one flag (CF for adcx, OF for adox) and the accumulation on the other, so neither chain
// waits for the other. The carry or borrow in and out is one limb (it never reaches 2^64).
limb addmul_blocks_adx(limb *r, const limb *a, std::size_t blocks, limb b, limb carry) noexcept {
    limb lo, hi;
    asm volatile(
        "xor %k[lo], %k[lo]\n\t" // clears CF and OF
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
        : [r] "+&r"(r), [a] "+&r"(a), [n] "+&c"(blocks), [carry] "+&r"(carry), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : "d"(b)
        : "cc", "memory");
    return carry;
}

// The same for subtraction: the product row on OF (adox); the subtraction r - s is computed
// as r + ~s + 1 on CF (adcx), since sbb would also write OF. CF starts at 1 and ends as the
// complement of the borrow bit.
limb submul_blocks_adx(limb *r, const limb *a, std::size_t blocks, limb b, limb borrow) noexcept {
    limb lo, hi;
    asm volatile(
        "xor %k[lo], %k[lo]\n\t"
        "stc\n\t"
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
        : [r] "+&r"(r), [a] "+&r"(a), [n] "+&c"(blocks), [borrow] "+&r"(borrow), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : "d"(b)
        : "cc", "memory");
    return borrow;
}

bool processor_has_adx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
}

const bool g_has_adx = processor_has_adx();
bool g_use_adx = g_has_adx;

#endif

} // namespace

void force_portable_kernels(bool on) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    g_use_adx = g_has_adx && !on;
#else
    (void)on;
#endif
}

limb addmul_1(limb *r, const limb *a, std::size_t n, limb b) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (g_use_adx && n >= 4) {
        const std::size_t head = n % 4;
        const limb carry = addmul_portable(r, a, head, b, 0);
        return addmul_blocks_adx(r + head, a + head, n / 4, b, carry);
    }
#endif
    return addmul_portable(r, a, n, b, 0);
}

limb submul_1(limb *r, const limb *a, std::size_t n, limb b) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (g_use_adx && n >= 4) {
        const std::size_t head = n % 4;
        const limb borrow = submul_portable(r, a, head, b, 0);
        return submul_blocks_adx(r + head, a + head, n / 4, b, borrow);
    }
#endif
    return submul_portable(r, a, n, b, 0);
}

} // namespace cs::bn
