// SPDX-License-Identifier: Apache-2.0
#include "verify/entry_common.hpp"

#include <codesign/diag.h>
#include <codesign/verify.h>

#include "common/alloc.hpp"
#include "common/checked.hpp"
#include "common/status_codes.hpp"
#include "verify/signature_in_use.hpp"

namespace cs::verify {

namespace {

// The tag byte and the two length bytes in front of a signature.
constexpr std::int32_t kTlvHeader = 3;

} // namespace

// Strings together the bounds check, parse, skip offsets and signature check of a verification
// around one EnvelopeRecord. envelope_within belongs first, since the later steps cast and add the
// offset and size without checking them again. alloc_envelope_copy then supplies the buffer,
// parse_envelope fills the record from it, and traced_skip_fields turns the envelope's relative
// offsets into object offsets for the hashing. verify_and_release ends the sequence and leaves the
// record empty, so whatever is needed from the envelope must be taken before it.
bool envelope_within(std::int64_t object_size, std::int32_t env_offset, std::int32_t env_size) noexcept {
    std::int32_t end = 0;
    if (env_offset < 0 || env_size < 0 || !cs::checked_add(env_offset, env_size, end)) {
        return false;
    }
    // The end is exclusive, so an envelope may finish exactly where the object does: with
    // object_size 1000, offset 900 and size 100 give 1000 and pass, while size 101 gives 1001 and
    // fails. A negative object_size fails as well, because end is at least 0 here.
    return end <= object_size;
}

bool EnvelopeRecord::allocate() noexcept {
    // Expects an empty record: the pointer is overwritten without a release, so an envelope
    // already held would be lost.
    env_ = static_cast<code_sign_envelope_ *>(cs::alloc_zeroed(sizeof(code_sign_envelope_)));
    return env_ != nullptr;
}

bool EnvelopeRecord::allocate(const char *fn) noexcept {
    if (allocate()) {
        return true;
    }
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", fn,
                   static_cast<int>(sizeof(code_sign_envelope_)));
    return false;
}

void EnvelopeRecord::release() noexcept {
    if (env_ != nullptr) {
        // This call frees the record's own memory along with its buffers, so just the pointer is
        // left to clear. Clearing it makes a second release, or the destructor after one, do
        // nothing.
        code_sign_cleanup_signature_envelope(env_);
        env_ = nullptr;
    }
}

SkipFields skip_fields(const code_sign_envelope_ &env, std::int32_t env_offset) noexcept {
    SkipFields skip{};
    skip.first = env_offset + env.signature_tlv_offset;
    skip.second = has_second_signature(env) ? env_offset + env.second_signature_tlv_offset : 0;
    // One length serves both fields. With env_offset 1000, signature_tlv_offset 40 and
    // signature_length 256, first is 1040 and length 259, so the skip covers bytes 1040 to 1298.
    skip.length = static_cast<std::uint16_t>(env.signature_length + kTlvHeader);
    return skip;
}

SkipFields traced_skip_fields(const char *fn, const code_sign_envelope_ &env, std::int32_t env_offset) noexcept {
    const SkipFields skip = skip_fields(env, env_offset);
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
    return skip;
}

void trace_envelope_place(const char *fn, std::int32_t env_offset, std::int32_t env_size) noexcept {
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: env offset: %d, env size: %d", fn, static_cast<int>(env_offset),
                   static_cast<int>(env_size));
}

cs::HeapPtr<std::uint8_t> alloc_envelope_copy(const char *fn, std::int32_t env_size) noexcept {
    // A negative env_size would turn into a huge count in this cast, so the range check has to
    // come before the call, as it does in verify_open_file.
    auto copy = cs::alloc_as<std::uint8_t>(static_cast<std::size_t>(env_size));
    if (!copy) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", fn, static_cast<int>(env_size));
    }
    return copy;
}

namespace {

// Both signature fields are skipped with the length of the later one. When a 512-byte tag 11
// follows tag 13, the skip at tag 13 would run 256 bytes past its end, over bytes that neither
// the digest nor the signature covers: such an envelope cannot be verified.
bool skips_fit_their_fields(const code_sign_envelope_ &env) noexcept {
    return !has_second_signature(env) || env.signature_length == kSecondSignatureLength;
}

} // namespace

cs_status parse_envelope(const char *fn, const std::uint8_t *copy, std::int32_t env_size, EnvelopeRecord &record,
                         ParseFailureReport report) noexcept {
    if (record.get() == nullptr && !record.allocate(fn)) {
        return cs::status::kNoMemoryForVerification;
    }
    if (const cs_status s = cs_parse_and_verify_signature_envelope(copy, env_size, record.get());
        s != cs::status::kOk) {
        report(fn, s);
        record.discard();
        return s;
    }
    if (!skips_fit_their_fields(*record.get())) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Signature length %d runs past the end of the second signature", fn,
                       static_cast<int>(record.get()->signature_length));
        report(fn, cs::status::kEnvBadSignatureLength);
        // The parse succeeded on this path, so the record still owns its buffers and needs the
        // full release, not discard. It comes after the message above, which reads
        // signature_length from the record.
        record.release();
        return cs::status::kEnvBadSignatureLength;
    }
    if (cs_debug_verbose != 0) {
        cs_dump_envelope_content(record.get());
    }
    return cs::status::kOk;
}

cs_status verify_and_release(const char *fn, EnvelopeRecord &record, const std::uint8_t *digest,
                             std::uint32_t operation_type, std::uint32_t verbose) noexcept {
    const cs_status s = code_sign_verify_signature(record.get(), digest, operation_type, static_cast<int>(verbose));
    // Runs on success and failure alike, once the status is taken; record.get() is null for the
    // caller afterwards.
    record.release();
    if (s != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: RSA Signature Verification Failed.", fn);
    }
    return s;
}

} // namespace cs::verify
