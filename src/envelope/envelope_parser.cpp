// SPDX-License-Identifier: Apache-2.0
// The signature envelope parser: strict about structure (the order of the two prefix TLVs,
// lengths, duplicates, pad bytes, required tags), lenient about the values of the one-byte fields.
#include <codesign/diag.h>
#include <codesign/envelope.h>

#include "common/alloc.hpp"
#include "common/byte_reader.hpp"
#include "common/status_codes.hpp"
#include "envelope/envelope_format.hpp"
#include "envelope/signer_identity.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace cs::envelope {
namespace {

// Reads the fixed prefix: the version TLV and the header length TLV, then takes the H bytes of
// the TLV region that follow it.
cs_status parse_prefix(ByteView input, code_sign_envelope_ &env, std::uint32_t &hdr_length, ByteView &region) noexcept {
    ByteReader in(input);
    std::uint8_t tag = 0;
    std::uint16_t length = 0;
    if (in.remaining() < kTlvHeaderSize || !in.u8(tag)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nVersion TLV does not exist");
        return cs::status::kEnvVersionNotFound;
    }
    if (tag != CS_ENV_TAG_VERSION) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid tag found %d, expecting %d", tag, CS_ENV_TAG_VERSION);
        return cs::status::kEnvVersionNotFound;
    }
    ByteView version;
    if (!in.u16(length) || length != kVersionLength || !in.bytes(kVersionLength, version) ||
        !version.u8_at(0, env.version_major) || !version.u8_at(1, env.version_minor)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid length %d for type %d", length, CS_ENV_TAG_VERSION);
        return cs::status::kEnvBadVersionLength;
    }
    if (env.version_major != kSupportedMajor || env.version_minor != kSupportedMinor) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nUnsupported version %d.%d, only %d.%d supported", env.version_major,
                       env.version_minor, kSupportedMajor, kSupportedMinor);
        return cs::status::kEnvUnsupportedVersion;
    }
    // The header length TLV needs more than its tag and one length byte after the version TLV.
    if (in.remaining() < kTlvHeaderSize || !in.u8(tag)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nHDR len TLV does not exist");
        return cs::status::kEnvIncomplete;
    }
    if (tag != CS_ENV_TAG_HDR_LENGTH) {
        return cs::status::kEnvHeaderLengthNotFound;
    }
    if (!in.u16(length) || length != kHdrLengthLength || !in.u32(hdr_length)) {
        return cs::status::kEnvBadLength;
    }
    if (!in.bytes(hdr_length, region)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid env hdr length %u", hdr_length);
        return cs::status::kEnvBadHeaderLength;
    }
    return cs::status::kOk;
}

// Copies a signature value into a new owned buffer, or returns null.
std::uint8_t *copy_bytes(ByteView value) noexcept {
    cs::HeapPtr<std::uint8_t> copy = cs::alloc_as<std::uint8_t>(value.size());
    if (!copy || !value.copy_to(0, value.size(), copy.get())) {
        return nullptr;
    }
    return copy.release();
}

// The walk over the TLV region. Fills the record as it goes; the seen-tags bits and the region
// offset reached are kept for the required-tag and pad checks that follow the walk.
class RegionWalk {
public:
    RegionWalk(ByteView region, code_sign_envelope_ &env) noexcept : in_(region), env_(env) {}

    // Each TLV: take the tag (a pad byte ends the walk), take the length, take the value.
    [[nodiscard]] cs_status run() noexcept {
        while (in_.remaining() > 0) {
            tlv_offset_ = in_.offset();
            std::uint8_t tag = 0;
            if (!in_.u8(tag) || tag == kPadByte) {
                break;
            }
            cs_debug_print(CS_DEBUG_ENVELOPE, "\nGot type %d", tag);
            std::uint16_t length = 0;
            if (in_.remaining() < sizeof length) {
                cs_debug_print(CS_DEBUG_ERRORS, "\nTLV does not exist");
                return cs::status::kEnvIncomplete;
            }
            if (const cs_status rc = record_tag(bits_, tag); rc != cs::status::kOk) {
                return rc;
            }
            ByteView value;
            if (!in_.u16_length_prefixed(length, value)) {
                cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid length %d for type %d, remaining %d", length, tag,
                               static_cast<int>(in_.remaining() - sizeof length));
                return cs::status::kEnvBadLength;
            }
            if (const cs_status rc = parse_value(tag, value); rc != cs::status::kOk) {
                return rc;
            }
            cs_debug_print(CS_DEBUG_ENVELOPE, "\nSuccessfully parsed type %d, len = %d", tag, length);
        }
        return cs::status::kOk;
    }

    [[nodiscard]] std::uint32_t bits() const noexcept { return bits_; }
    // The region offset the walk reached: past the pad byte that ended it, or the region's end.
    [[nodiscard]] std::size_t offset() const noexcept { return in_.offset(); }

private:
    // The envelope offset of the TLV at the current region offset (the region is at most
    // INT32_MAX - 12 bytes long, so it fits).
    [[nodiscard]] std::int32_t envelope_offset() const noexcept {
        return static_cast<std::int32_t>(kPrefixSize + tlv_offset_);
    }

    [[nodiscard]] static cs_status one_byte(ByteView value, std::uint8_t &field) noexcept {
        if (value.size() != 1 || !value.u8_at(0, field)) {
            return cs::status::kEnvBadLength;
        }
        return cs::status::kOk;
    }

    [[nodiscard]] cs_status parse_value(std::uint8_t tag, ByteView value) noexcept {
        switch (tag) {
        case CS_ENV_TAG_DIGEST_ALGO: return one_byte(value, env_.digest_algo);
        case CS_ENV_TAG_SIGN_ALGO: return one_byte(value, env_.sign_algo);
        case CS_ENV_TAG_MOD_SIZE: return one_byte(value, env_.mod_size);
        case CS_ENV_TAG_KEY_TYPE: return one_byte(value, env_.key_type);
        case CS_ENV_TAG_KEY_VERSION: return one_byte(value, env_.key_version);
        case CS_ENV_TAG_SIGNATURE: return signature(value);
        case CS_ENV_TAG_SIGNATURE_V2: return second_signature(value);
        case CS_ENV_TAG_KEY_ID: return key_id(value);
        case CS_ENV_TAG_SIGNER_ID: return parse_signer_identity(value, env_, bits_);
        default:
            // Tag 0, unknown tags and signer identity sub-tags met outside tag 3.
            cs_debug_print(CS_DEBUG_ENVELOPE, "Skipping unknown TLV, tlv->type %d", tag);
            return cs::status::kOk;
        }
    }

    [[nodiscard]] cs_status signature(ByteView value) noexcept {
        env_.signature_tlv_offset = envelope_offset();
        if (value.size() != kSignatureLength2048 && value.size() != kSignatureLength4096) {
            return cs::status::kEnvBadSignatureLength;
        }
        env_.signature = copy_bytes(value);
        if (env_.signature == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to allocate memory for signature");
            return cs::status::kNoMemory;
        }
        env_.signature_length = static_cast<std::uint16_t>(value.size());
        return cs::status::kOk;
    }

    [[nodiscard]] cs_status second_signature(ByteView value) noexcept {
        env_.second_signature_tlv_offset = envelope_offset();
        if (value.size() != kSignatureLength2048) {
            return cs::status::kEnvBadSignatureLength;
        }
        env_.second_signature = copy_bytes(value);
        if (env_.second_signature == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to allocate memory for Second signature");
            return cs::status::kNoMemory;
        }
        env_.signature_length = kSignatureLength2048;
        return cs::status::kOk;
    }

    [[nodiscard]] cs_status key_id(ByteView value) noexcept {
        if (value.size() != kKeyIdLength || !value.u64_at(0, env_.key_id)) {
            std::printf("\nInvalid length %d for type %d", static_cast<int>(value.size()), CS_ENV_TAG_KEY_ID);
            return cs::status::kEnvBadSignatureLength;
        }
        std::printf("\nEnv KeyId after ntohll: 0x%llx\n", static_cast<unsigned long long>(env_.key_id));
        return cs::status::kOk;
    }

    ByteReader in_;
    code_sign_envelope_ &env_;
    std::uint32_t bits_ = kPrefixBits;
    std::size_t tlv_offset_ = 0; // where the current TLV's tag lies in the region
};

// The region must end on a multiple of 4: either the TLVs fill it exactly, or the walk stopped
// at a pad byte and the rest of the region is the remainder of one pad run.
cs_status check_pads(ByteView region, std::size_t offset) noexcept {
    const std::size_t pads = (kPadAlignment - offset % kPadAlignment) % kPadAlignment;
    if (pads != region.size() - offset) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nIncorrect number of pad bytes");
        return cs::status::kEnvBadPad;
    }
    ByteReader rest(region);
    if (!rest.skip(offset)) {
        return cs::status::kEnvBadPad; // the walk ends inside the region
    }
    for (std::uint8_t byte = 0; rest.u8(byte);) {
        if (byte != kPadByte) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nPad byte mismatch %x", byte);
            return cs::status::kEnvBadPad;
        }
    }
    return cs::status::kOk;
}

} // namespace
} // namespace cs::envelope

extern "C" {

cs_status cs_parse_signature_envelope(const uint8_t *envelope, int32_t length, code_sign_envelope_ *env) {
    using namespace cs::envelope;

    cs_debug_print(CS_DEBUG_ENVELOPE, "env start = %p, env len = %d, env = %p", static_cast<const void *>(envelope),
                   length, static_cast<void *>(env));
    if (envelope == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid (null) envelope start");
        return cs::status::kBadCallerArgument;
    }
    if (env == nullptr) {
        return cs::status::kBadCallerArgument;
    }
    *env = code_sign_envelope_{};
    const cs::ByteView input(envelope, length > 0 ? static_cast<std::size_t>(length) : 0);

    std::uint32_t hdr_length = 0;
    cs::ByteView region;
    if (const cs_status rc = parse_prefix(input, *env, hdr_length, region); rc != cs::status::kOk) {
        return rc;
    }
    env->hdr_length = hdr_length;
    RegionWalk walk(region, *env);
    const cs_status walked = walk.run();
    env->bitfield = walk.bits();
    if (walked != cs::status::kOk) {
        return walked;
    }
    if (const cs_status rc = required_tags_seen(env->bitfield); rc != cs::status::kOk) {
        return rc;
    }
    return check_pads(region, walk.offset());
}

} // extern "C"
