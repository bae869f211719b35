// SPDX-License-Identifier: Apache-2.0
// The verification of an object, written once for the three kinds of object, and the library's
// entry points that call it: one buffer, a list of buffers, a file by name.
#include "verify/verify_object.hpp"

#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/keys.h>
#include <codesign/locate.h>
#include <codesign/platform.h>
#include <codesign/verify.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/alloc.hpp"
#include "common/checked.hpp"
#include "common/regular_file.hpp"
#include "common/status_codes.hpp"
#include "common/syscalls.hpp"
#include "common/unique_fd.hpp"
#include "verify/hash_lines.hpp"
#include "verify/signature_in_use.hpp"

namespace cs::verify {

namespace {

using Kind = ObjectSource::Kind;

// Where the entry points' messages differ by a word or in their order, each keeps its own;
// these texts are read by operators and by scripts, so every one stays exactly as it is.
struct Wording {
    enum class ParseReport { status_text_unspaced, text_status, status_text };
    ParseReport parse_report;
    const char *hash_failure;      // after "FN: "
    const char *verify_failure;    // after "FN: "
    const char *success_lead;      // the success line: "FN: " LEAD [NAME TAIL]
    const char *success_tail;      // null: the line does not name the object
    const char *verifier_info;     // the line before the verifier information is saved (null: not saved)
    bool boot_record;              // CS_OP_BOOT_RECORD appends the boot-up record
    bool records_first;            // the records are written before the success line, not after the notice
    bool hash_line_by_operation;   // the computed-hash line is direct for CS_OP_VERIFIER (else traced)
    bool flush_after_hash_line;
    bool release_before_failure_line; // a failed signature check: the record is released before its line
};

constexpr Wording kWordings[] = {
    // Kind::open_file
    {Wording::ParseReport::status_text, "Computation of SHA512 Hash failed", "RSA signature verification failed.",
     "Signature verification for ", ", was successful", "Saving verifier info...", true, true, false, false,
     false},
    // Kind::buffer
    {Wording::ParseReport::status_text_unspaced, "Computation SHA512 Hash failed",
     "RSA Signature Verification Failed.", "Signature verification was successful", nullptr, nullptr, false, false,
     true, false, true},
    // Kind::buffer_list
    {Wording::ParseReport::text_status, "Computation SHA512 Hash failed", "RSA Signature Verification Failed.",
     "Signature Verification passed, break out of the loop.", nullptr, "Saving verifier information", false, false,
     true, true, true},
};
static_assert(static_cast<int>(Kind::open_file) == 0 && static_cast<int>(Kind::buffer) == 1 &&
              static_cast<int>(Kind::buffer_list) == 2);

// The boot-up record is written from the parsed envelope, so only before it is released.
static_assert([] {
    for (const Wording &w : kWordings) {
        if (w.boot_record && !w.records_first) return false;
    }
    return true;
}());

const Wording &wording_for(Kind kind) noexcept { return kWordings[static_cast<int>(kind)]; }

// The verifier information is saved as this kind of record.
constexpr int kVerifierInfoKind = 3;
// The tag byte and the two length bytes in front of a signature.
constexpr std::int32_t kTlvHeader = 3;

// True when env_size bytes at env_offset lie inside an object of object_size bytes. A negative
// offset or size is refused, and an end that does not fit 32 bits lies beyond the object.
bool envelope_within(std::int64_t object_size, std::int32_t env_offset, std::int32_t env_size) noexcept {
    std::int32_t end = 0;
    if (env_offset < 0 || env_size < 0 || !cs::checked_add(env_offset, env_size, end)) {
        return false;
    }
    return end <= object_size;
}

// Every entry up to the one that holds the image's last byte has a length of 0 or more.
// Entries after it are never looked at (the list has no count of its own).
bool entry_lengths_valid(const char *fn, const code_sign_buflist *buflist, int32_t total_size) noexcept {
    int64_t covered = 0;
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

// Step 1: the arguments, against the object.
cs_status check_arguments(const ObjectSource &source, const VerifyRequest &r) noexcept {
    const char *fn = r.fn;
    if (source.kind == Kind::open_file) {
        if (!envelope_within(cs_fd_get_size(source.fd), r.env_offset, r.env_size)) {
            cs_debug_print(CS_DEBUG_ERRORS,
                           "%s: file size of %s cannot be less than signature envelope offset (%d) + sig env size "
                           "(%d)\n",
                           fn, r.name, static_cast<int>(r.env_offset), static_cast<int>(r.env_size));
            return status::kBadCallerArgument;
        }
        return status::kOk;
    }
    const bool list = source.kind == Kind::buffer_list;
    if ((list ? static_cast<const void *>(source.list) : source.buffer) == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: input buffer cannot be null", fn);
        return status::kBadCallerArgument;
    }
    if (source.size < 0 || !envelope_within(source.size, r.env_offset, r.env_size)) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "%s: Buffer size (%d), cannot be less than signature envelope offset (%d) + %s env size (%d)\n",
                       fn, static_cast<int>(source.size), static_cast<int>(r.env_offset), list ? "sign" : "sig",
                       static_cast<int>(r.env_size));
        return status::kBadCallerArgument;
    }
    if (r.digest != nullptr && r.digest_size < static_cast<int32_t>(kSha512Length)) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Hash buffer size (%d), cannot be less than %d\n", fn,
                       static_cast<int>(r.digest_size), static_cast<int>(kSha512Length));
        return status::kBadCallerArgument;
    }
    if (list && !entry_lengths_valid(fn, source.list, static_cast<int32_t>(source.size))) {
        return status::kBadCallerArgument;
    }
    return status::kOk;
}

// Step 2: the envelope's bytes into copy (env_size bytes).
cs_status copy_envelope(const ObjectSource &source, const VerifyRequest &r, std::uint8_t *copy) noexcept {
    switch (source.kind) {
    case Kind::buffer:
        if (r.env_size != 0) {
            std::memcpy(copy, source.buffer + r.env_offset, static_cast<size_t>(r.env_size));
        }
        return status::kOk;
    case Kind::buffer_list:
        if (const cs_status s = code_sign_copy_data_from_buflist(copy, source.list, static_cast<int32_t>(source.size),
                                                                 r.env_offset, r.env_size);
            s != status::kOk) {
            cs_debug_print(CS_DEBUG_ERRORS,
                           "\n%s: Failed to get data from buffer list. Error:%d, when trying to read envelope size "
                           "(%d), at offset (%d), buffer size: %d",
                           r.fn, static_cast<int>(s), static_cast<int>(r.env_size), static_cast<int>(r.env_offset),
                           static_cast<int>(source.size));
            return s;
        }
        return status::kOk;
    case Kind::open_file: break;
    }
    if (code_sign_read_file_data(source.fd, r.env_offset, copy, static_cast<uint32_t>(r.env_size)) != status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: ncould not read the envelope", r.fn);
        return status::kFileReadFailure;
    }
    return status::kOk;
}

// The heap record the envelope is parsed into.
class EnvelopeRecord {
public:
    EnvelopeRecord() = default;
    EnvelopeRecord(const EnvelopeRecord &) = delete;
    EnvelopeRecord &operator=(const EnvelopeRecord &) = delete;
    ~EnvelopeRecord() { release(); }

    // False (reported as fn's) when no memory is left.
    [[nodiscard]] bool allocate(const char *fn) noexcept {
        env_ = static_cast<code_sign_envelope_ *>(cs::alloc_zeroed(sizeof(code_sign_envelope_)));
        if (env_ != nullptr) {
            return true;
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", fn,
                       static_cast<int>(sizeof(code_sign_envelope_)));
        return false;
    }
    [[nodiscard]] code_sign_envelope_ *get() const noexcept { return env_; }
    // After a failed validating parse the owned buffers are already gone: frees the memory only.
    void discard() noexcept {
        std::free(env_);
        env_ = nullptr;
    }
    // Releases the owned buffers and the record (code_sign_cleanup_signature_envelope).
    void release() noexcept {
        if (env_ != nullptr) {
            code_sign_cleanup_signature_envelope(env_);
            env_ = nullptr;
        }
    }

private:
    code_sign_envelope_ *env_ = nullptr;
};

void report_parse_failure(Wording::ParseReport form, const char *fn, cs_status s) noexcept {
    const int number = static_cast<int>(s);
    const char *text = code_sign_decode_error_string(s);
    switch (form) {
    case Wording::ParseReport::status_text_unspaced:
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse & verify the Signature Envelope.(%d)%s", fn, number,
                       text);
        break;
    case Wording::ParseReport::text_status:
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse & verify the Signature Envelope. (%s)%d", fn, text,
                       number);
        break;
    case Wording::ParseReport::status_text:
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse & verify the Signature Envelope. (%d)%s", fn, number,
                       text);
        break;
    }
}

// Both signature fields are skipped with the length of the later one. When a 512-byte tag 11
// follows tag 13, the skip at tag 13 would run 256 bytes past its end, over bytes that neither
// the digest nor the signature covers: such an envelope cannot be verified.
bool skips_fit_their_fields(const code_sign_envelope_ &env) noexcept {
    return !has_second_signature(env) || env.signature_length == kSecondSignatureLength;
}

// Step 3: parses and validates the copied envelope into record. A failed parse is reported,
// frees the record and returns the parse status; on success the envelope is dumped when
// debugging is verbose.
cs_status parse_envelope(const Wording &w, const char *fn, const std::uint8_t *copy, std::int32_t env_size,
                         EnvelopeRecord &record) noexcept {
    if (!record.allocate(fn)) {
        return status::kNoMemoryForVerification;
    }
    if (const cs_status s = cs_parse_and_verify_signature_envelope(copy, env_size, record.get()); s != status::kOk) {
        report_parse_failure(w.parse_report, fn, s);
        record.discard();
        return s;
    }
    if (!skips_fit_their_fields(*record.get())) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Signature length %d runs past the end of the second signature", fn,
                       static_cast<int>(record.get()->signature_length));
        report_parse_failure(w.parse_report, fn, status::kEnvBadSignatureLength);
        record.release();
        return status::kEnvBadSignatureLength;
    }
    if (cs_debug_verbose != 0) {
        cs_dump_envelope_content(record.get());
    }
    return status::kOk;
}

// A device loads images signed with a special key when its image-load status is this.
constexpr int kSpecialImagesLoadable = 1;

enum class SpecialImage {
    Allowed,   // not a special key, or the device loads special images
    Refused,   // special key in a boot scenario: status 21 (already reported)
    NoticeDue, // special key outside a boot scenario: report status 20 after a success
};

// Step 4: whether an image signed with a special key may go on, asked of the platform on every
// verification. reporter prefixes the debug lines (the entry point's name); name is the object
// in the operator report (null: "software").
SpecialImage special_image_policy(const code_sign_envelope_ &env, std::uint32_t operation_type, const char *reporter,
                                  const char *name) {
    const std::uint8_t key_type = env.key_type;
    const int load_status = platform_get_dev_image_load_status();
    if (key_type != CS_KEY_TYPE_SPECIAL || load_status == kSpecialImagesLoadable) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Special image is allowed.", reporter);
        return SpecialImage::Allowed;
    }
    if ((operation_type & CS_OP_BOOT_SCENARIO_MASK) != 0) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Special image is not allowed, and this is a boot scenario.", reporter);
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Cannot load a special image as the operation type is boot.", reporter);
        cs_errmsg(cs::status::kSpecialImageBootFailure, name, nullptr);
        return SpecialImage::Refused;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Special image is not allowed, but this is not a boot scenario.", reporter);
    return SpecialImage::NoticeDue;
}

// The notice for a special image that verified outside a boot scenario.
void report_special_image_notice(SpecialImage decision, const char *name) {
    if (decision == SpecialImage::NoticeDue) {
        cs_errmsg(cs::status::kSpecialImagesNotSupported, name, nullptr);
    }
}

// The signature field(s) the digest steps over, as offsets from the start of the object.
struct SkipFields {
    std::int32_t first;  // the tag 11 TLV
    std::int32_t second; // the tag 13 TLV, or 0 without one
    std::uint16_t length;
};

// Step 5: where the fields lie, traced.
SkipFields find_skip_fields(const ObjectSource &source, const char *fn, const code_sign_envelope_ &env,
                            std::int32_t env_offset) noexcept {
    SkipFields skip{};
    skip.first = env_offset + env.signature_tlv_offset;
    skip.second = has_second_signature(env) ? env_offset + env.second_signature_tlv_offset : 0;
    skip.length = static_cast<std::uint16_t>(env.signature_length + kTlvHeader);
    cs_debug_print(CS_DEBUG_VERBOSE,
                   "\n%s: Signature TLV offset (from file start): %d, (from envelope offset(%d)): %d", fn,
                   static_cast<int>(skip.first), static_cast<int>(env_offset),
                   static_cast<int>(env.signature_tlv_offset));
    if (skip.second != 0) {
        cs_debug_print(CS_DEBUG_VERBOSE,
                       "\n%s: Second Signature TLV offset (from file start): %d, (from envelope offset(%d)): %d", fn,
                       static_cast<int>(skip.second), static_cast<int>(env_offset),
                       static_cast<int>(env.second_signature_tlv_offset));
    }
    if (source.kind == Kind::buffer_list) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature TLV offset: %d", fn,
                       static_cast<int>(env.signature_tlv_offset));
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature TLV offset from file start: %d, size: %d", fn,
                       static_cast<int>(skip.first), static_cast<int>(source.size));
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature Length: %d\n", fn, static_cast<int>(env.signature_length));
    }
    return skip;
}

// Hands the parsed envelope over to the caller's findings: the heap record is left empty, so
// that its release frees none of the owned buffers that moved. Nothing reads it afterwards.
void hand_over(code_sign_envelope_ &from, cs_package_findings *findings) noexcept {
    if (findings == nullptr) return;
    findings->envelope = std::exchange(from, code_sign_envelope_{});
    findings->envelope_parsed = 1;
}

// Saves the verifier information and the boot-up record a successful verification leaves.
// env is the parsed envelope (null once released: only a wording without the boot-up record
// writes its records then).
void write_records(const Wording &w, const VerifyRequest &r, const code_sign_envelope_ *env,
                   const std::uint8_t *copy) noexcept {
    if (w.boot_record && r.operation_type == CS_OP_BOOT_RECORD) {
        cs_save_bootup_verification_info(r.name, env);
    } else if (w.verifier_info != nullptr && r.operation_type == CS_OP_VERIFIER) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s", w.verifier_info);
        cs_save_verifier_info(copy, static_cast<uint16_t>(r.env_size), kVerifierInfoKind);
    }
}

} // namespace

void reset_findings(cs_package_findings &findings) noexcept {
    findings = cs_package_findings{};
    findings.envelope_offset = -1;
    findings.envelope_size = -1;
}

cs_status verify_object(const ObjectSource &source, const VerifyRequest &r, cs_package_findings *findings) noexcept {
    const Wording &w = wording_for(source.kind);
    const char *fn = r.fn;

    // 1. The arguments.
    if (const cs_status s = check_arguments(source, r); s != status::kOk) {
        return s;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: env offset: %d, env size: %d", fn, static_cast<int>(r.env_offset),
                   static_cast<int>(r.env_size));
    if (findings != nullptr) {
        findings->envelope_offset = r.env_offset;
        findings->envelope_size = r.env_size;
    }

    // 2. A copy of the envelope: it is what is parsed, reported and held against the object.
    auto copy = cs::alloc_as<std::uint8_t>(static_cast<std::size_t>(r.env_size));
    if (!copy) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", fn, static_cast<int>(r.env_size));
        return status::kNoMemoryForVerification;
    }
    if (const cs_status s = copy_envelope(source, r, copy.get()); s != status::kOk) {
        return s;
    }

    // 3. The parse of the copy.
    EnvelopeRecord record;
    if (const cs_status s = parse_envelope(w, fn, copy.get(), r.env_size, record); s != status::kOk) {
        return s;
    }
    code_sign_envelope_ &env = *record.get();

    // 4. The special-image policy.
    const SpecialImage special = special_image_policy(env, r.operation_type, fn, r.policy_name);
    if (special == SpecialImage::Refused) {
        hand_over(env, findings);
        return status::kSpecialImageBootFailure;
    }

    // 5. The signature fields.
    const SkipFields skip = find_skip_fields(source, fn, env, r.env_offset);

    // 6. The digest of the object around them, with the envelope's bytes those of the copy.
    const HashRequest hashing{.first_offset = skip.first,
                              .second_offset = skip.second,
                              .skip_length = skip.length,
                              .verbose = r.verbose,
                              .operation_type = r.operation_type,
                              .fn = fn,
                              .kvo_md5 = r.kvo_md5,
                              .envelope = {r.env_offset, {copy.get(), static_cast<std::size_t>(r.env_size)}},
                              .zero_header = r.zero_header,
                              .start_line = r.start_line,
                              .same_size = true};
    std::uint8_t own_digest[kSha512Length] = {};
    std::uint8_t *digest = r.digest != nullptr ? r.digest : own_digest;
    std::uint8_t md5[kMd5Length] = {};
    if (const cs_status s = hash_object(source, hashing, digest, md5); s != status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: %s", fn, w.hash_failure);
        hand_over(env, findings);
        return s;
    }
    if (findings != nullptr) {
        std::memcpy(findings->digest, digest, kSha512Length);
        findings->digest_computed = 1;
    }
    if (r.verbose != 0) {
        print_computed_hash(digest, w.hash_line_by_operation ? output_for(r.operation_type) : Output::Trace,
                            w.flush_after_hash_line);
    }
    const bool show_md5 = r.verbose != 0 && r.kvo_md5 != 0;

    // 7. The digest against the key storage.
    if (const cs_status s = code_sign_verify_signature(&env, digest, r.operation_type, static_cast<int>(r.verbose));
        s != status::kOk) {
        hand_over(env, findings);
        if (w.release_before_failure_line) {
            record.release();
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: %s", fn, w.verify_failure);
        if (show_md5) {
            print_kvo_md5(md5);
        }
        return s;
    }

    // 8. The records, the release and the report. The records are written from the parse of
    // the bytes that were hashed.
    if (show_md5) {
        print_kvo_md5(md5);
    }
    if (w.records_first) {
        write_records(w, r, &env, copy.get());
    }
    hand_over(env, findings);
    record.release();
    if (w.success_tail != nullptr) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: %s%s%s", fn, w.success_lead, r.name, w.success_tail);
    } else {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: %s", fn, w.success_lead);
    }
    report_special_image_notice(special, r.policy_name);
    if (!w.records_first) {
        write_records(w, r, nullptr, copy.get());
    }
    return status::kOk;
}

} // namespace cs::verify

namespace {

namespace cv = cs::verify;

// Anything but a regular file (a directory, a FIFO, a device) is not an object to verify.
bool is_regular(int fd) noexcept {
    struct stat st {};
    return cs::sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens the file at filename (closed before returning) and verifies it; findings may be null.
cs_status verify_file(const char *filename, int32_t env_offset, int32_t env_size, uint32_t verbose, uint32_t kvo_md5,
                      uint32_t operation_type, cs_package_findings *findings) noexcept {
    // The messages name the entry point, whichever of its two forms was called.
    static constexpr const char *fn = "cs_verify_digital_signature_file";
    // The file is opened without following a link or waiting on a FIFO.
    const cs::UniqueFd file(cs_open(filename, static_cast<uint32_t>(cs::regular_open_flags(cs::Access::read)), 0));
    if (!file.valid()) {
        return cs::status::kFileNotVerifiable;
    }
    if (!is_regular(file.get())) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: %s is not a regular file\n", fn, filename);
        return cs::status::kBadCallerArgument;
    }
    const cv::VerifyRequest request{.fn = fn, .name = filename, .policy_name = filename, .env_offset = env_offset,
                                    .env_size = env_size, .verbose = verbose, .kvo_md5 = kvo_md5,
                                    .operation_type = operation_type};
    return cv::verify_object(cv::ObjectSource::open_file(file.get()), request, findings);
}

cv::VerifyRequest memory_request(const char *fn, int32_t env_offset, int32_t env_size, uint32_t verbose,
                                 uint32_t operation_type) noexcept {
    return {.fn = fn, .env_offset = env_offset, .env_size = env_size, .verbose = verbose,
            .operation_type = operation_type};
}

} // namespace

extern "C" {

cs_status cs_verify_digital_signature_buffer_returning_hash(const uint8_t *buffer, int32_t buffer_size,
                                                            int32_t env_offset, int32_t env_size, uint32_t verbose,
                                                            uint32_t operation_type, uint8_t *hash,
                                                            int32_t hash_size) {
    cv::VerifyRequest request = memory_request(__func__, env_offset, env_size, verbose, operation_type);
    request.digest = hash;
    request.digest_size = hash_size;
    return cv::verify_object(cv::ObjectSource::memory(buffer, buffer_size), request);
}

cs_status cs_verify_digital_signature_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t env_offset,
                                             int32_t env_size, uint32_t verbose, uint32_t operation_type) {
    uint8_t digest[cv::kSha512Length] = {};
    return cs_verify_digital_signature_buffer_returning_hash(buffer, buffer_size, env_offset, env_size, verbose,
                                                             operation_type, digest,
                                                             static_cast<int32_t>(sizeof digest));
}

cs_status cs_verify_digital_signature_buflist(const code_sign_buflist *buflist, int32_t total_size, int32_t env_offset,
                                              int32_t env_size, uint32_t verbose, uint32_t operation_type) {
    return cv::verify_object(cv::ObjectSource::memory(buflist, total_size),
                             memory_request(__func__, env_offset, env_size, verbose, operation_type));
}

cs_status cs_verify_digital_signature_file(const char *filename, int32_t env_offset, int32_t env_size, uint32_t verbose,
                                           uint32_t kvo_md5, uint32_t operation_type) {
    return verify_file(filename, env_offset, env_size, verbose, kvo_md5, operation_type, nullptr);
}

cs_status cs_verify_digital_signature_file_with_findings(const char *filename, int32_t env_offset, int32_t env_size,
                                                         uint32_t verbose, uint32_t kvo_md5, uint32_t operation_type,
                                                         cs_package_findings *findings) {
    if (findings == nullptr) {
        return cs::status::kBadCallerArgument;
    }
    cv::reset_findings(*findings);
    return verify_file(filename, env_offset, env_size, verbose, kvo_md5, operation_type, findings);
}

void code_sign_cleanup_signature_envelope(code_sign_envelope_ *env) {
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s START", __func__);
    cs_cleanup_signature_envelope(env);
    std::free(env);
}

void cs_save_verifier_info(const uint8_t *envelope, uint16_t size, int kind) {
    static_cast<void>(envelope);
    static_cast<void>(size);
    static_cast<void>(kind);
}

void cs_retrive_verifier_info(void) {}

} // extern "C"
