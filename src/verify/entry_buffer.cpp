// SPDX-License-Identifier: Apache-2.0
// Verification of one memory buffer whose signature envelope lies at a known offset in it.
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/verify.h>

#include <cstring>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "verify/entry_common.hpp"
#include "verify/hash_drivers.hpp"
#include "verify/hash_lines.hpp"
#include "verify/special_image_policy.hpp"

namespace {

namespace cv = cs::verify;

void report_parse_failure(const char *fn, cs_status s) {
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse & verify the Signature Envelope.(%d)%s", fn,
                   static_cast<int>(s), code_sign_decode_error_string(s));
}

} // namespace

extern "C" {

// Reads buffer only; the digest is left in hash (at least 64 bytes) once hashing succeeded.
cs_status cs_verify_digital_signature_buffer_returning_hash(const uint8_t *buffer, int32_t buffer_size,
                                                            int32_t env_offset, int32_t env_size, uint32_t verbose,
                                                            uint32_t operation_type, uint8_t *hash,
                                                            int32_t hash_size) {
    // The argument checks are alike with entry_buflist.cpp's; each keeps its own wording of the
    // size message and its own further checks, so they stay written out in each entry point.
    if (buffer == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: input buffer cannot be null", __func__);
        return cs::status::kBadCallerArgument;
    }
    if (buffer_size < 0 || !cv::envelope_within(buffer_size, env_offset, env_size)) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "%s: Buffer size (%d), cannot be less than signature envelope offset (%d) + sig env size (%d)\n",
                       __func__, static_cast<int>(buffer_size), static_cast<int>(env_offset),
                       static_cast<int>(env_size));
        return cs::status::kBadCallerArgument;
    }
    if (hash_size < static_cast<int32_t>(cv::kSha512Length)) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Hash buffer size (%d), cannot be less than %d\n", __func__,
                       static_cast<int>(hash_size), static_cast<int>(cv::kSha512Length));
        return cs::status::kBadCallerArgument;
    }
    cv::trace_envelope_place(__func__, env_offset, env_size);

    auto copy = cv::alloc_envelope_copy(__func__, env_size);
    if (!copy) {
        return cs::status::kNoMemoryForVerification;
    }
    if (env_size != 0) {
        std::memcpy(copy.get(), buffer + env_offset, static_cast<size_t>(env_size));
    }
    // The steps below are the shared ones of entry_common.hpp, in the order every entry point
    // takes them; they stay spelled out here as in entry_buflist.cpp because what lies between
    // them (how the envelope is copied, what is traced, how the object is hashed) is each entry
    // point's own.
    cv::EnvelopeRecord record;
    if (const cs_status s = cv::parse_envelope(__func__, copy.get(), env_size, record, report_parse_failure);
        s != cs::status::kOk) {
        return s;
    }
    code_sign_envelope_ &env = *record.get();

    const cv::SpecialImage special = cv::special_image_policy(env, operation_type, __func__, nullptr);
    if (special == cv::SpecialImage::Refused) {
        return cs::status::kSpecialImageBootFailure;
    }

    const cv::SkipFields skip = cv::traced_skip_fields(__func__, env, env_offset);

    // The envelope's bytes are hashed from the copy that was parsed, whatever the buffer holds
    // by then (it may be a mapping of a file that others can write).
    const cv::EnvelopeGuard envelope{env_offset, {copy.get(), static_cast<std::size_t>(env_size)}};
    const cs_status hashed = cv::hash_buffer(buffer, buffer_size, skip.first, skip.second, skip.length, hash,
                                             verbose, operation_type, envelope);
    copy.reset();
    if (const cs_status s = hashed; s != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Computation SHA512 Hash failed", __func__);
        return s;
    }
    if (verbose != 0) {
        cv::print_computed_hash(hash, cv::output_for(operation_type));
    }

    if (const cs_status s = cv::verify_and_release(__func__, record, hash, operation_type, verbose); s != cs::status::kOk) {
        return s;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature verification was successful", __func__);
    cv::report_special_image_notice(special, nullptr);
    return cs::status::kOk;
}

// The same with a private digest buffer.
cs_status cs_verify_digital_signature_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t env_offset,
                                             int32_t env_size, uint32_t verbose, uint32_t operation_type) {
    uint8_t digest[cv::kSha512Length] = {};
    return cs_verify_digital_signature_buffer_returning_hash(buffer, buffer_size, env_offset, env_size, verbose,
                                                             operation_type, digest,
                                                             static_cast<int32_t>(sizeof digest));
}

} // extern "C"
