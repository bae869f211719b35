// SPDX-License-Identifier: Apache-2.0
#include "verify/entry_descriptor.hpp"

#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/locate.h>
#include <codesign/verify.h>

#include <cstring>
#include <utility>

#include "common/status_codes.hpp"
#include "verify/entry_common.hpp"
#include "verify/hash_drivers.hpp"
#include "verify/hash_lines.hpp"
#include "verify/special_image_policy.hpp"

namespace cs::verify {

namespace {

// Verifies an open file in a fixed order: bounds check, one read of the envelope, parse,
// special-image policy, hash, signature check, then the boot-up or verifier record. The copy read
// at the start stays alive until those are done, because the hashing holds file bytes against it
// and the verifier record is written from it. Findings are filled in step by step, so an early
// return leaves what was established until then. The parsed envelope moves to them last on each
// path, since the heap record is blank afterwards.
constexpr int kVerifierInfoKind = 3;

void report_parse_failure(const char *fn, cs_status s) {
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse & verify the Signature Envelope. (%d)%s", fn,
                   static_cast<int>(s), code_sign_decode_error_string(s));
}

// Hands the parsed envelope over to the caller's record: the heap record is left empty, so
// that its release frees none of the owned buffers that moved. Nothing reads it afterwards.
void hand_over(code_sign_envelope_ &from, cs_package_findings *findings) noexcept {
    if (findings == nullptr) return;
    findings->envelope = std::exchange(from, code_sign_envelope_{});
    findings->envelope_parsed = 1;
}

} // namespace

void reset_findings(cs_package_findings &findings) noexcept {
    findings = cs_package_findings{};
    // Offset 0 is a valid place for an envelope, so -1 marks one that was not placed.
    findings.envelope_offset = -1;
    findings.envelope_size = -1;
}

cs_status verify_open_file(const OpenFileVerification &v, cs_package_findings *findings) noexcept {
    const char *fn = v.fn;
    const int64_t file_size = cs_fd_get_size(v.fd);
    if (!envelope_within(file_size, v.env_offset, v.env_size)) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "%s: file size of %s cannot be less than signature envelope offset (%d) + sig env size (%d)\n",
                       fn, v.name, static_cast<int>(v.env_offset), static_cast<int>(v.env_size));
        return cs::status::kBadCallerArgument;
    }
    trace_envelope_place(fn, v.env_offset, v.env_size);
    if (findings != nullptr) {
        findings->envelope_offset = v.env_offset;
        findings->envelope_size = v.env_size;
    }

    auto copy = alloc_envelope_copy(fn, v.env_size);
    if (!copy) {
        return cs::status::kNoMemoryForVerification;
    }
    if (code_sign_read_file_data(v.fd, v.env_offset, copy.get(), static_cast<uint32_t>(v.env_size)) != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: ncould not read the envelope", fn);
        return cs::status::kFileReadFailure;
    }
    // The destructor covers the early returns below. With findings null, hand_over moves nothing
    // and the owned buffers are freed here; otherwise the record is already blank and just its own
    // memory is left to free.
    EnvelopeRecord record;
    if (const cs_status s = parse_envelope(fn, copy.get(), v.env_size, record, report_parse_failure); s != cs::status::kOk) {
        return s;
    }
    code_sign_envelope_ &env = *record.get();

    const SpecialImage special = special_image_policy(env, v.operation_type, fn, v.policy_name);
    if (special == SpecialImage::Refused) {
        // The refusal comes before any hashing, so the findings get the envelope but no digest.
        hand_over(env, findings);
        return cs::status::kSpecialImageBootFailure;
    }

    const SkipFields skip = traced_skip_fields(fn, env, v.env_offset);
    FileHashOptions options;
    // The span borrows copy, which must therefore outlive hash_file. With env_offset 4096 and
    // env_size 700 it stands for file bytes 4096 to 4795.
    options.envelope = {v.env_offset, {copy.get(), static_cast<std::size_t>(v.env_size)}};
    options.zero_header = v.zero_header;
    options.start_line = v.start_line;
    options.same_size = true;

    uint8_t digest[kSha512Length] = {};
    uint8_t md5[kMd5Length] = {};
    if (const cs_status s = hash_file(fn, v.fd, skip.first, skip.second, skip.length, digest, md5, v.verbose,
                                      v.kvo_md5, options);
        s != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Computation of SHA512 Hash failed", fn);
        hand_over(env, findings);
        return s;
    }
    if (findings != nullptr) {
        // Stored before the signature check, so the caller still gets the digest of a file whose
        // signature is then rejected.
        std::memcpy(findings->digest, digest, sizeof digest);
        findings->digest_computed = 1;
    }
    if (v.verbose != 0) {
        print_computed_hash(digest, Output::Trace);
    }
    const bool show_md5 = v.verbose != 0 && v.kvo_md5 != 0;

    // Called directly and not through verify_and_release, which would free the envelope that the
    // boot-up record and the findings still need.
    if (const cs_status s = code_sign_verify_signature(&env, digest, v.operation_type, static_cast<int>(v.verbose));
        s != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: RSA signature verification failed.", fn);
        hand_over(env, findings);
        if (show_md5) {
            print_kvo_md5(md5);
        }
        return s;
    }

    if (show_md5) {
        print_kvo_md5(md5);
    }
    // The records are written from the parse of the bytes that were hashed.
    if (v.operation_type == CS_OP_BOOT_RECORD) {
        cs_save_bootup_verification_info(v.name, &env);
    } else if (v.operation_type == CS_OP_VERIFIER) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nSaving verifier info...");
        cs_save_verifier_info(copy.get(), static_cast<uint16_t>(v.env_size), kVerifierInfoKind);
    }
    // Must follow the record writers: moved any earlier, the envelope given to
    // cs_save_bootup_verification_info would be blank. env dangles once the record is released
    // below.
    hand_over(env, findings);
    copy.reset();
    record.release();
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature verification for %s, was successful", fn, v.name);
    // The policy was settled before the hashing, but its notice waits until the signature has been
    // accepted.
    report_special_image_notice(special, v.policy_name);
    return cs::status::kOk;
}

} // namespace cs::verify
