// SPDX-License-Identifier: Apache-2.0
// Verification of an image formed by a list of buffers, whose signature envelope lies at a
// known offset in the image and may span entries.
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/verify.h>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "verify/entry_common.hpp"
#include "verify/hash_drivers.hpp"
#include "verify/hash_lines.hpp"
#include "verify/special_image_policy.hpp"

namespace {

namespace cv = cs::verify;

// Verifies the signature of an image scattered over several buffers without joining them; only the
// envelope is copied into one block. Arguments and entry lengths are checked first, then the
// envelope is copied and parsed, the special image policy is applied, the image is hashed and the
// digest is verified. Each step returns on failure, so a later one runs only on what the earlier
// ones accepted. The envelope copy has to live through all of them, as parsing, hashing and the
// final save read it.
void report_parse_failure(const char *fn, cs_status s) {
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse & verify the Signature Envelope. (%s)%d", fn,
                   code_sign_decode_error_string(s), static_cast<int>(s));
}

constexpr int kVerifierInfoKind = 3;

// Every entry up to the one that holds the image's last byte has a length of 0 or more.
// Entries after it are never looked at (the list has no count of its own).
bool entry_lengths_valid(const char *fn, const code_sign_buflist *buflist, int32_t total_size) {
    // The sum is 64-bit because the last entry may reach past total_size, and adding its length
    // could overflow 32 bits.
    int64_t covered = 0;
    // The entries must add up to at least total_size, since nothing else ends the walk. With
    // total_size 100 and lengths 60, 0 and 50, covered goes 60, 60, 110 and entry 3 is not read; a
    // total_size of 0 reads no entry.
    for (int index = 0; covered < total_size; ++index) {
        const int32_t length = buflist[index].length;
        if (length < 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Buffer list entry %d has a negative length (%d)", fn, index,
                           static_cast<int>(length));
            return false;
        }
        covered += length;
    }
    return true;
}

} // namespace

extern "C" {

// Reads the list's buffers only.
cs_status cs_verify_digital_signature_buflist(const code_sign_buflist *buflist, int32_t total_size, int32_t env_offset,
                                              int32_t env_size, uint32_t verbose, uint32_t operation_type) {
    if (buflist == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: input buffer cannot be null", __func__);
        return cs::status::kBadCallerArgument;
    }
    if (total_size < 0 || !cv::envelope_within(total_size, env_offset, env_size)) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "%s: Buffer size (%d), cannot be less than signature envelope offset (%d) + sign env size (%d)\n",
                       __func__, static_cast<int>(total_size), static_cast<int>(env_offset),
                       static_cast<int>(env_size));
        return cs::status::kBadCallerArgument;
    }
    // The copy below checks lengths only as far as the envelope's end, while hashing goes on to
    // the end of the image, so the whole range is checked before either starts.
    if (!entry_lengths_valid(__func__, buflist, total_size)) {
        return cs::status::kBadCallerArgument;
    }
    cv::trace_envelope_place(__func__, env_offset, env_size);

    auto copy = cv::alloc_envelope_copy(__func__, env_size);
    if (!copy) {
        return cs::status::kNoMemoryForVerification;
    }
    // An envelope that spans entries is joined here: with entries of 100 and 60 bytes, offset 90
    // and size 40, the copy takes 10 bytes from the first and 30 from the second. A size of 0
    // succeeds without writing to the copy.
    if (const cs_status s = code_sign_copy_data_from_buflist(copy.get(), buflist, total_size, env_offset, env_size);
        s != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "\n%s: Failed to get data from buffer list. Error:%d, when trying to read envelope size (%d), "
                       "at offset (%d), buffer size: %d",
                       __func__, static_cast<int>(s), static_cast<int>(env_size), static_cast<int>(env_offset),
                       static_cast<int>(total_size));
        return s;
    }
    // The shared steps of entry_common.hpp, spelled out as in entry_buffer.cpp (see there).
    cv::EnvelopeRecord record;
    if (const cs_status s = cv::parse_envelope(__func__, copy.get(), env_size, record, report_parse_failure);
        s != cs::status::kOk) {
        return s;
    }
    code_sign_envelope_ &env = *record.get();

    // Decided before hashing, so a refused image is turned away without reading the rest of it.
    // The value is kept because its notice is reported only once the signature has passed.
    const cv::SpecialImage special = cv::special_image_policy(env, operation_type, __func__, nullptr);
    if (special == cv::SpecialImage::Refused) {
        return cs::status::kSpecialImageBootFailure;
    }

    const cv::SkipFields skip = cv::traced_skip_fields(__func__, env, env_offset);
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature TLV offset: %d", __func__,
                   static_cast<int>(env.signature_tlv_offset));
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature TLV offset from file start: %d, size: %d", __func__,
                   static_cast<int>(skip.first), static_cast<int>(total_size));
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature Length: %d\n", __func__, static_cast<int>(env.signature_length));

    uint8_t digest[cv::kSha512Length] = {};
    // The envelope's bytes are hashed from the copy that was parsed.
    const cv::EnvelopeGuard envelope{env_offset, {copy.get(), static_cast<std::size_t>(env_size)}};
    // The guard ties the copy to its offset in the image, so a change to the list's buffers after
    // parsing cannot make the hashed envelope differ from the parsed one.
    if (const cs_status s = cv::hash_buflist(buflist, total_size, skip.first, skip.second, skip.length, digest,
                                             verbose, operation_type, envelope);
        s != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Computation SHA512 Hash failed", __func__);
        return s;
    }
    if (verbose != 0) {
        cv::print_computed_hash(digest, cv::output_for(operation_type), true);
    }

    if (const cs_status s = cv::verify_and_release(__func__, record, digest, operation_type, verbose);
        s != cs::status::kOk) {
        return s;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature Verification passed, break out of the loop.", __func__);
    cv::report_special_image_notice(special, nullptr);
    // Reached only after successful verification, so no information is saved for an image that
    // failed. The bytes come from the parsed copy, not from the list, and the returned status does
    // not depend on the save.
    if (operation_type == CS_OP_VERIFIER) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nSaving verifier information");
        cs_save_verifier_info(copy.get(), static_cast<uint16_t>(env_size), kVerifierInfoKind);
    }
    return cs::status::kOk;
}

} // extern "C"
