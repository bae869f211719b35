/* SPDX-License-Identifier: Apache-2.0 */
/* Fixed-capacity big numbers, RSA signature verification, SHA-512, MD5 and the self-tests. */
#ifndef CODESIGN_CRYPTO_H
#define CODESIGN_CRYPTO_H

#include <stdint.h>
#include <codesign/export.h>
#include <codesign/status.h>

CS_BEGIN_DECLS

/* ---- Big numbers: a static pool of seven records, 32-bit digits, least significant first. ---- */
#define RSALIB_BIGNUM_MAX_DIGITS 129
#define RSALIB_BIGNUM_POOL_SIZE 7

typedef struct RsaLibBigNum {
    uint32_t max_digits; /* always 129 */
    int32_t num_digits;  /* 0 for the value zero */
    uint32_t n[RSALIB_BIGNUM_MAX_DIGITS];
} RsaLibBigNum;

typedef struct RsaLibModEngine {
    RsaLibBigNum *divisor; /* owned: the modulus shifted so its top digit has its high bit set */
    uint32_t shift;
    uint32_t msd_b;
    uint32_t next_b;
} RsaLibModEngine;

/* The pool and these counters are shared by the whole process. rsalib_signature_verify, the
 * verification entry points, signed-hash verification and cs_self_test_rsa2048 may run on
 * several threads at once: each uses the pool (and the self-test array_for_rsa) under one
 * internal lock for its RSA step only. The RsaLibBigNum operations themselves take no lock; a
 * caller that uses them directly does so while no verification runs. */
/* RsaLibCountBigNumInUse: the number of pool records in use now. */
CS_API extern int32_t RsaLibCountBigNumInUse;
/* MaxBigNumInUse: the most pool records ever in use at once. */
CS_API extern int32_t MaxBigNumInUse;

/* Operations that produce a number consume their first operand (see the ownership rules in the
 * big-number source); a null result means failure. */
/* RsaLibBigNumAlloc: a free pool record (the value zero); null when the pool is exhausted or
 * count is above 129 digits. Release with RsaLibBigNumFree. */
CS_API RsaLibBigNum *RsaLibBigNumAlloc(int32_t count);
/* RsaLibBigNumSet: a new number of value (null when the pool is exhausted). */
CS_API RsaLibBigNum *RsaLibBigNumSet(uint32_t value);
/* RsaLibBigNumInitialize: a new number of the count digits at digits, least significant first (null
 * on failure). */
CS_API RsaLibBigNum *RsaLibBigNumInitialize(int32_t count, const uint32_t *digits);
/* RsaLibBigNumCopy: a new number equal to a (null on failure). */
CS_API RsaLibBigNum *RsaLibBigNumCopy(const RsaLibBigNum *a);
/* RsaLibBigNumFree: returns a to the pool; null is ignored. */
CS_API void RsaLibBigNumFree(RsaLibBigNum *a);
/* RsaLibBigNumCleanup: marks every pool record free (the counters are left as they are). */
CS_API void RsaLibBigNumCleanup(void);
/* init_all_globals: sets both pool counters to 0. */
CS_API void init_all_globals(void);
/* RsaLibBigNumExtractFromUcharVectorBE: a new number of the len big-endian bytes at bytes (null on
 * failure). */
CS_API RsaLibBigNum *RsaLibBigNumExtractFromUcharVectorBE(uint32_t len, const uint8_t *bytes);
/* RsaLibBigNumInsertToUcharVectorBE: writes a as len big-endian bytes into out (caller-owned),
 * zero-padded in front. */
CS_API void RsaLibBigNumInsertToUcharVectorBE(const RsaLibBigNum *a, uint32_t len, uint8_t *out);
/* RsaLibBigNumAdd: a + b, consuming a (null on failure). */
CS_API RsaLibBigNum *RsaLibBigNumAdd(RsaLibBigNum *a, const RsaLibBigNum *b);
/* RsaLibBigNumAddInt: a + v, consuming a. */
CS_API RsaLibBigNum *RsaLibBigNumAddInt(RsaLibBigNum *a, int32_t v);
/* RsaLibBigNumSub: a - b, consuming a; null when b is null or above a. */
CS_API RsaLibBigNum *RsaLibBigNumSub(RsaLibBigNum *a, const RsaLibBigNum *b);
/* RsaLibBigNumSubInt: a - v, consuming a. */
CS_API RsaLibBigNum *RsaLibBigNumSubInt(RsaLibBigNum *a, uint32_t v);
/* RsaLibBigNumCompare: below 0, 0 or above 0 as a is below, equal to or above b (0 for a
 * null operand). */
CS_API int RsaLibBigNumCompare(const RsaLibBigNum *a, const RsaLibBigNum *b);
/* RsaLibBigNumCompareInt: -1, 0 or 1 as a is below, equal to or above v. */
CS_API int RsaLibBigNumCompareInt(const RsaLibBigNum *a, uint32_t v);
/* RsaLibBigNumEqual: 1 when a equals b, else 0 (also for a null operand). */
CS_API int RsaLibBigNumEqual(const RsaLibBigNum *a, const RsaLibBigNum *b);
/* RsaLibBigNumInitModEngine: prepares engine for reductions modulo m. Non-zero on success, the
 * engine then owning a pool record (release with RsaLibBigNumDestructModEngine); 0 for a null
 * or zero m or an exhausted pool. */
CS_API int RsaLibBigNumInitModEngine(RsaLibModEngine *engine, const RsaLibBigNum *m);
/* RsaLibBigNumDestructModEngine: releases the engine's divisor. */
CS_API void RsaLibBigNumDestructModEngine(RsaLibModEngine *engine);
/* RsaLibBigNumModEngine: a mod the engine's modulus, consuming a. */
CS_API RsaLibBigNum *RsaLibBigNumModEngine(RsaLibBigNum *a, RsaLibModEngine *engine);
/* RsaLibBigNumMod: a mod m, consuming a. */
CS_API RsaLibBigNum *RsaLibBigNumMod(RsaLibBigNum *a, const RsaLibBigNum *m);
/* RsaLibBigNumMultiply: a * b, consuming a. */
CS_API RsaLibBigNum *RsaLibBigNumMultiply(RsaLibBigNum *a, const RsaLibBigNum *b);
/* RsaLibBigNumExp: a new number base ^ e mod m; base is released on every outcome except a null
 * base or e, e and m are only read. */
CS_API RsaLibBigNum *RsaLibBigNumExp(RsaLibBigNum *base, const RsaLibBigNum *e, const RsaLibBigNum *m);

/* ---- RSA ---- */
/* Public key record of modulus_len + 8 bytes: the two fields, then the modulus. ISO C++ has no
 * flexible array member, so C++ sees the same 8-byte layout with modulus() naming the bytes
 * that follow it. */
#ifdef __cplusplus
typedef struct rsa_public_key {
    uint32_t pub_exp;
    uint32_t modulus_len;
    uint8_t *modulus() { return reinterpret_cast<uint8_t *>(this + 1); }
    const uint8_t *modulus() const { return reinterpret_cast<const uint8_t *>(this + 1); }
} rsa_public_key;
#else
typedef struct rsa_public_key {
    uint32_t pub_exp;
    uint32_t modulus_len;
    uint8_t modulus[]; /* modulus_len bytes, big-endian */
} rsa_public_key;
#endif

/* rsalib_signature_verify: checks the sig_len-byte signature over the hash_len-byte hash with key.
 * 0: not verified; 1: verified, DigestInfo form; 2: verified, bare digest form. hash_out
 * (hash_len bytes, caller-owned, may be null) receives the digest the signature carries, on
 * success only. */
CS_API uint32_t rsalib_signature_verify(const rsa_public_key *key, const uint8_t *hash, uint32_t hash_len,
                                        uint8_t *hash_out, const uint8_t *signature, uint32_t sig_len);

/* ---- Digests ---- */
typedef struct SHA512_CTX {
    uint64_t state[8];
    uint64_t bit_count;
    uint32_t fill;
    uint8_t block[128];
} SHA512_CTX;

typedef struct cs_MD5_CTX {
    uint32_t state[4];
    uint32_t count[2]; /* bit count, low word first */
    uint8_t buffer[64];
} cs_MD5_CTX;

#define SHA512_DIGEST_LENGTH_BYTES 64
#define MD5_DIGEST_LENGTH_BYTES 16

/* SHA512Init: starts a SHA-512 digest in ctx (caller-owned). */
CS_API void SHA512Init(SHA512_CTX *ctx);
/* SHA512Update: adds len bytes at data to the digest. */
CS_API void SHA512Update(SHA512_CTX *ctx, const void *data, uint32_t len);
/* SHA512Final: writes the 64-byte digest; ctx must be started again before reuse. */
CS_API void SHA512Final(uint8_t digest[64], SHA512_CTX *ctx);
/* cs_MD5Init: starts an MD5 digest in ctx (caller-owned). */
CS_API void cs_MD5Init(cs_MD5_CTX *ctx);
/* cs_MD5Update: adds len bytes at data to the digest. */
CS_API void cs_MD5Update(cs_MD5_CTX *ctx, const void *data, uint32_t len);
/* cs_MD5Final: writes the 16-byte digest; ctx must be started again before reuse. */
CS_API void cs_MD5Final(uint8_t digest[16], cs_MD5_CTX *ctx);

/* ---- Self-tests ---- */
/* array_for_rsa: the key record the RSA self-test fills as an rsa_public_key. */
CS_API extern uint8_t array_for_rsa[272];
/* cs_sha2_self_test: the SHA-512 known-answer test. 0, or 64 on a mismatch. */
CS_API cs_status cs_sha2_self_test(int verbose);
/* cs_self_test_rsa2048: the RSA-2048 known-answer test: a fixed signature over a fixed digest
 * must verify with a fixed key (written into array_for_rsa). 0, or 66 when it does not. */
CS_API cs_status cs_self_test_rsa2048(int verbose);

CS_END_DECLS

#endif
