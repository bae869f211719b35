// SPDX-License-Identifier: Apache-2.0
// The validating parser: the structure checks of the parser, then the value codes that
// verification relies on.
#include <codesign/diag.h>
#include <codesign/envelope.h>

#include "common/status_codes.hpp"
#include "envelope/envelope_format.hpp"
#include "common/algorithm_ids.hpp"
#include "common/key_versions.hpp"

#include <cstdint>

namespace cs::envelope {
namespace {

constexpr std::uint8_t kKeyTypeProduction = 1;
constexpr std::uint8_t kKeyTypeRollover = 3;

// The value checks, in their reporting order.
cs_status check_codes(const code_sign_envelope_ &env) noexcept {
    if (env.digest_algo != kDigestSha512 && env.digest_algo != kDigestSha3_384) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid digest algorithm %d, expecting %d or %d", env.digest_algo,
                       kDigestSha512, kDigestSha3_384);
        return cs::status::kEnvUnknownAlgorithm;
    }
    if (env.sign_algo != cs::algorithm::kRsa) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid signature algorithm %d, expecting %d", env.sign_algo, cs::algorithm::kRsa);
        return cs::status::kEnvUnknownAlgorithm;
    }
    if (env.mod_size != kModSize2048 && env.mod_size != kModSize4096) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid modulus size %d, expecting %d", env.mod_size, kModSize2048);
        return cs::status::kEnvUnknownAlgorithm;
    }
    if (env.signature_length != kSignatureLength2048 && env.signature_length != kSignatureLength4096) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid signature length %d, expecting %d or %d", env.signature_length,
                       kSignatureLength2048, kSignatureLength4096);
        return cs::status::kEnvBadSignatureLength;
    }
    if (env.key_type < kKeyTypeProduction || env.key_type > kKeyTypeRollover) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid key type %d", env.key_type);
        return cs::status::kEnvBadKeyType;
    }
    if (!cs::key_version::valid(env.key_version)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid env key version %x", env.key_version);
        return cs::status::kEnvBadKeyVersion;
    }
    return cs::status::kOk;
}

cs_status fail(code_sign_envelope_ *env, cs_status rc) noexcept {
    cs_cleanup_signature_envelope(env);
    cs_debug_print(CS_DEBUG_ERRORS, "\nError(%d) parsing the envelope(%s)", static_cast<int>(rc),
                   code_sign_decode_error_string(rc));
    return rc;
}

} // namespace
} // namespace cs::envelope

extern "C" {

// On failure the record's owned buffers are already released; the record stays with the caller.
cs_status cs_parse_and_verify_signature_envelope(const uint8_t *envelope, int32_t length, code_sign_envelope_ *env) {
    using cs::envelope::fail;
    if (const cs_status rc = cs_parse_signature_envelope(envelope, length, env); rc != cs::status::kOk) {
        // Without envelope bytes the parser leaves the record untouched: nothing of this call
        // is in it, and what is there may not be ours to free.
        return envelope == nullptr ? fail(nullptr, rc) : fail(env, rc);
    }
    if (const cs_status rc = cs::envelope::check_codes(*env); rc != cs::status::kOk) {
        return fail(env, rc);
    }
    cs_debug_print(CS_DEBUG_ENVELOPE, "\nSuccessfully validated the envelope fields");
    return cs::status::kOk;
}

} // extern "C"
