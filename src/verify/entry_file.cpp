// Verification of a file whose signature envelope lies at a known offset in it.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/fileio.h>
#include <codesign/locate.h>
#include <codesign/verify.h>

#include <fcntl.h>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "common/unique_fd.hpp"
#include "verify/entry_common.hpp"
#include "verify/hash_lines.hpp"
#include "verify/special_image_policy.hpp"

namespace {

namespace cv = cs::verify;

void report_parse_failure(const char *fn, cs_status s) {
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse & verify the Signature Envelope. (%d)%s", fn,
                   static_cast<int>(s), code_sign_decode_error_string(s));
}

constexpr int kVerifierInfoKind = 3;

} // namespace

extern "C" {

// Reads the file at filename (opened here and closed before returning); with operation type
// CS_OP_BOOT_RECORD a success appends the boot-up verification record.
cs_status cs_verify_digital_signature_file(const char *filename, int32_t env_offset, int32_t env_size, uint32_t verbose,
                                           uint32_t kvo_md5, uint32_t operation_type) {
    const cs::UniqueFd file(cs_open(filename, O_RDONLY, 0));
    if (!file.valid()) {
        return cs::status::kFileNotVerifiable;
    }
    const int64_t file_size = cs_fd_get_size(file.get());
    if (!cv::envelope_within(file_size, env_offset, env_size)) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "%s: file size of %s cannot be less than signature envelope offset (%d) + sig env size (%d)\n",
                       __func__, filename, static_cast<int>(env_offset), static_cast<int>(env_size));
        return cs::status::kBadCallerArgument;
    }
    cv::trace_envelope_place(__func__, env_offset, env_size);

    auto copy = cv::alloc_envelope_copy(__func__, env_size);
    if (!copy) {
        return cs::status::kNoMemoryForVerification;
    }
    if (code_sign_read_file_data(file.get(), env_offset, copy.get(), static_cast<uint32_t>(env_size)) != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: ncould not read the envelope", __func__);
        return cs::status::kFileReadFailure;
    }
    cv::EnvelopeRecord record;
    if (const cs_status s = cv::parse_envelope(__func__, copy.get(), env_size, record, report_parse_failure);
        s != cs::status::kOk) {
        return s;
    }
    code_sign_envelope_ &env = *record.get();

    const cv::SpecialImage special = cv::special_image_policy(env, operation_type, __func__, filename);
    if (special == cv::SpecialImage::Refused) {
        copy.reset();
        record.release();
        return cs::status::kSpecialImageBootFailure;
    }

    const cv::SkipFields skip = cv::traced_skip_fields(__func__, env, env_offset);

    uint8_t digest[cv::kSha512Length] = {};
    uint8_t md5[cv::kMd5Length] = {};
    if (const cs_status s = code_sign_compute_sha512(file.get(), skip.first, skip.second, skip.length, digest, md5,
                                                     verbose, kvo_md5);
        s != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Computation of SHA512 Hash failed", __func__);
        copy.reset();
        record.release();
        return s;
    }
    if (verbose != 0) {
        cv::print_computed_hash(digest, cv::Output::Trace);
    }
    const bool show_md5 = verbose != 0 && kvo_md5 != 0;

    if (const cs_status s = code_sign_verify_signature(&env, digest, operation_type, static_cast<int>(verbose));
        s != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: RSA signature verification failed.", __func__);
        copy.reset();
        record.release();
        if (show_md5) {
            cv::print_kvo_md5(md5);
        }
        return s;
    }

    if (show_md5) {
        cv::print_kvo_md5(md5);
    }
    if (operation_type == CS_OP_BOOT_RECORD) {
        cs_save_bootup_verification_info(filename, &env);
    } else if (operation_type == CS_OP_VERIFIER) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nSaving verifier info...");
        cs_save_verifier_info(copy.get(), static_cast<uint16_t>(env_size), kVerifierInfoKind);
    }
    copy.reset();
    record.release();
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature verification for %s, was successful", __func__, filename);
    cv::report_special_image_notice(special, filename);
    return cs::status::kOk;
}

} // extern "C"
