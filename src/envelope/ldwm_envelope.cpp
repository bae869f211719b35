// SPDX-License-Identifier: Apache-2.0
// The LDWM signature envelope of hash-signed boot components: a TLV record with the fixed
// version and header-length prefix of the signature envelope, the same signer identity, and
// the LDWM and MTS parameters in place of the RSA fields. It is parsed for display only.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/envelope.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/alloc.hpp"
#include "common/byte_reader.hpp"
#include "common/status_codes.hpp"
#include "common/terminated_copy.hpp"
#include "envelope/envelope_format.hpp"
#include "envelope/signer_identity.hpp"

namespace {

using cs::ByteReader;
using cs::ByteView;
using cs::envelope::kPrefixSize;
using cs::envelope::tag_bit;

constexpr std::uint8_t kVersionMajorOld = 0x80; // 128.1: header length checked per board
constexpr std::uint8_t kVersionMajorNew = 0x81; // 129.1
constexpr std::uint8_t kVersionMinor = 1;
constexpr std::uint32_t kMeridianHeaderLength = 0x956; // the one H a 128.1 envelope has on these boards
constexpr std::uint32_t kOldTrailerLength = 6;         // bytes a 128.1 envelope carries after its region
constexpr char kMeridianPrefix[] = "MERIDIAN";
constexpr int kBoardSubtypeBuffer = 32;

using namespace cs::envelope::ldwm;

// The subtype is read afresh for every parse; an unreadable file is an empty subtype.
bool on_meridian_board() noexcept {
    char subtype[kBoardSubtypeBuffer];
    if (platform_get_board_subtype_str(subtype, sizeof subtype) != 0) {
        subtype[0] = '\0';
    }
    return std::strncmp(subtype, kMeridianPrefix, sizeof kMeridianPrefix - 1) == 0;
}

bool header_length_allowed(std::uint8_t major, std::uint32_t h, std::int32_t length, bool meridian) noexcept {
    const std::uint64_t region_room = static_cast<std::uint64_t>(length) - kPrefixSize;
    if (major == kVersionMajorNew) {
        return h <= region_room;
    }
    if (meridian) {
        return h == kMeridianHeaderLength;
    }
    return std::uint64_t{h} + kOldTrailerLength <= region_room;
}

// Tags 1 to 12 must all have been seen; then the pad bytes from region offset o (the walk's end)
// must close the region of h bytes on a multiple of four.
cs_status check_required_tags_and_pad(std::uint32_t bitfield, std::size_t o, std::uint32_t h,
                                      ByteView available) noexcept {
    if (const cs_status status = cs::envelope::required_tags_seen(bitfield); status != 0) {
        return status;
    }
    const std::size_t misalign = o % 4;
    const std::size_t pad = misalign == 0 ? 0 : 4 - misalign;
    if (o > h || pad != h - o) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nIncorrect number of pad bytes");
        return cs::status::kEnvBadPad;
    }
    for (std::size_t i = o; i < h; ++i) {
        std::uint8_t byte = 0;
        if (!available.u8_at(i, byte)) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nPad byte at region offset %u lies past the envelope bytes",
                           static_cast<unsigned>(i));
            return cs::status::kEnvIncomplete;
        }
        if (byte != cs::envelope::kPadByte) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nPad byte mismatch %x", byte);
            return cs::status::kEnvBadPad;
        }
    }
    return cs::status::kOk;
}

// Walks the TLV region of an LDWM envelope into the record. The region is H bytes long by its
// header, but only the bytes actually handed over are ever read: on boards where H is fixed it
// may claim more than the buffer holds, and a TLV that reaches past the buffer ends the parse
// with status 41.
class LdwmRegionParser {
public:
    LdwmRegionParser(ByteView available, std::uint32_t h, code_sign_ldwm_envelope &env) noexcept
        : available_(available), in_(available), h_(h), env_(env) {}

    cs_status parse() noexcept {
        if (const cs_status status = walk(); status != 0) {
            return status;
        }
        return check_required_tags_and_pad(env_.bitfield, o_, h_, available_);
    }

private:
    cs_status incomplete() const noexcept {
        cs_debug_print(CS_DEBUG_ERRORS, "\nTLV at region offset %u runs past the %d envelope bytes",
                       static_cast<unsigned>(o_), static_cast<int>(kPrefixSize + available_.size()));
        return cs::status::kEnvIncomplete;
    }

    // Each TLV up to H: take the tag (a pad byte ends the walk), take the length, take the value;
    // o_ is where the TLV at hand starts.
    cs_status walk() noexcept {
        while (o_ < h_) {
            std::uint8_t tag = 0;
            if (!in_.u8(tag)) {
                return incomplete();
            }
            if (tag == cs::envelope::kPadByte) {
                cs_debug_print(CS_DEBUG_ENVELOPE, "Successfully parsed type %d", tag);
                o_ = in_.offset();
                return cs::status::kOk;
            }
            if (h_ - o_ < cs::envelope::kTlvHeaderSize) {
                cs_debug_print(CS_DEBUG_ERRORS, "\nTLV does not exist");
                return cs::status::kEnvIncomplete;
            }
            cs_debug_print(CS_DEBUG_ENVELOPE, "Got type %d", tag);
            if (const cs_status status = cs::envelope::record_tag(env_.bitfield, tag); status != 0) {
                return status;
            }
            std::uint16_t len = 0;
            if (!in_.u16(len)) {
                return incomplete();
            }
            const std::size_t room = h_ - o_ - cs::envelope::kTlvHeaderSize;
            if (len > room) {
                cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid length %d for type %d, remaining %d", len, tag,
                               static_cast<int>(room));
                return cs::status::kEnvBadLength;
            }
            ByteView value;
            if (!in_.bytes(len, value)) {
                return incomplete();
            }
            if (const cs_status status = parse_tlv(tag, value); status != 0) {
                return status;
            }
            cs_debug_print(CS_DEBUG_ENVELOPE, "Successfully parsed type %d, len = %d", tag, len);
            o_ = in_.offset();
        }
        return cs::status::kOk;
    }

    cs_status parse_tlv(std::uint8_t tag, ByteView value) noexcept {
        std::uint8_t *field = nullptr;
        switch (tag) {
        case CS_ENV_TAG_SIGNER_ID: return parse_signer_identity(value);
        case kTagKeyType: field = &env_.key_type; break;
        case kTagLdwmAlgorithm: field = &env_.ldwm_algo; break;
        case kTagLdwmSignatureType: field = &env_.ldwm_sig_type; break;
        case kTagLdwmW: field = &env_.ldwm_w_param; break;
        case kTagMtsParameter: field = &env_.mts_param; break;
        case kTagApathParameter: field = &env_.apath_param; break;
        default:
            cs_debug_print(CS_DEBUG_ENVELOPE, "Skipping unknown TLV, tlv->type %d", tag);
            return cs::status::kOk;
        }
        if (value.size() != 1 || !value.u8_at(0, *field)) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid length %d for type %d", static_cast<int>(value.size()), tag);
            return cs::status::kEnvBadLength;
        }
        return cs::status::kOk;
    }

    // Sub-TLVs 4, 5 and 6 in this order, filling exactly the S bytes of the signer identity.
    cs_status parse_signer_identity(ByteView value) noexcept {
        const std::size_t s = value.size();
        env_.signer_id_len = static_cast<std::uint16_t>(s);
        cs_debug_print(CS_DEBUG_ENVELOPE, "Signer ID length = %d", static_cast<int>(s));
        std::size_t sum = 0;
        if (s != 0) {
            // Each sub-TLV: take the tag, take the length, take the value.
            ByteReader in(value);
            std::uint8_t expected = CS_ENV_TAG_SIGNER_NAME;
            for (;;) {
                const std::size_t q = in.offset();
                std::uint8_t sub_tag = 0;
                if (!in.u8(sub_tag) || sub_tag != expected) { // q < s here
                    cs_debug_print(CS_DEBUG_ERRORS, "\nExpecting type %d, got %d", expected, sub_tag);
                    return cs::status::kEnvBadSignerIdTag;
                }
                std::uint16_t len = 0;
                if (s - q < cs::envelope::kTlvHeaderSize || !in.u16(len)) {
                    cs_debug_print(CS_DEBUG_ERRORS, "\nTLV does not exist");
                    return cs::status::kEnvIncomplete;
                }
                env_.bitfield |= tag_bit(sub_tag);
                const std::size_t room = s - q - cs::envelope::kTlvHeaderSize;
                ByteView sub_value;
                if (len > room || !in.bytes(len, sub_value)) {
                    cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid length %d for type %d, remaining %d", len, sub_tag,
                                   static_cast<int>(room));
                    return cs::status::kEnvBadSignerIdLength;
                }
                if (const cs_status status = store_signer_field(sub_tag, sub_value); status != 0) {
                    return status;
                }
                cs_debug_print(CS_DEBUG_ENVELOPE, " ... Successfully parsed type %d, len = %d", sub_tag, len);
                sum = in.offset();
                if (expected == CS_ENV_TAG_CA_NAME || sum >= s) {
                    break;
                }
                ++expected;
            }
        }
        return cs::envelope::signer_identity_complete(env_.bitfield, sum, s);
    }

    cs_status store_signer_field(std::uint8_t sub_tag, ByteView value) noexcept {
        switch (sub_tag) {
        case CS_ENV_TAG_SIGNER_NAME:
            env_.signer_name = cs::copy_terminated<char>(value).release();
            if (env_.signer_name == nullptr) {
                cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to allocate memory for signer name");
                return cs::status::kNoMemory;
            }
            return cs::status::kOk;
        case CS_ENV_TAG_CA_SERIAL: {
            // The serial number field is 8 bytes inline and its last byte is always zero: a
            // longer value keeps its first 7 bytes.
            const std::size_t kept = value.size() < sizeof env_.ca_serial_num ? value.size() : sizeof env_.ca_serial_num;
            if (!value.copy_to(0, kept, env_.ca_serial_num)) {
                return cs::status::kEnvBadSignerIdLength; // kept is at most the value's size
            }
            env_.ca_serial_num[sizeof env_.ca_serial_num - 1] = 0;
            if (value.size() >= sizeof env_.ca_serial_num) {
                cs_debug_print(CS_DEBUG_ENVELOPE, "CA serial number of %d bytes kept to %d bytes",
                               static_cast<int>(value.size()), static_cast<int>(sizeof env_.ca_serial_num - 1));
            }
            return cs::status::kOk;
        }
        default:
            env_.ca_name = cs::copy_terminated<std::uint8_t>(value).release();
            if (env_.ca_name == nullptr) {
                cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to allocate memory for CA Name");
                return cs::status::kNoMemory;
            }
            env_.ca_name_len = static_cast<std::uint16_t>(value.size());
            return cs::status::kOk;
        }
    }

    ByteView available_;
    ByteReader in_;
    std::uint32_t h_;
    code_sign_ldwm_envelope &env_;
    std::size_t o_ = 0;
};

// The fixed prefix: version TLV (128.1 or 129.1) and header-length TLV with its rule on H.
cs_status parse_prefix(ByteView envelope, std::int32_t length, bool meridian, code_sign_ldwm_envelope &env,
                       std::uint32_t &h) noexcept {
    std::uint8_t tag = 0;
    std::uint16_t len = 0;
    if (length < 3 || !envelope.u8_at(0, tag)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nVersion TLV does not exist");
        return cs::status::kEnvIncomplete;
    }
    if (tag != CS_ENV_TAG_VERSION) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid tag found %d, expecting %d", tag, CS_ENV_TAG_VERSION);
        return cs::status::kEnvVersionNotFound;
    }
    if (!envelope.u16_at(1, len) || len != 2 || !envelope.u8_at(3, env.version_major) ||
        !envelope.u8_at(4, env.version_minor)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid length %d for type %d", len, CS_ENV_TAG_VERSION);
        return cs::status::kEnvBadLength;
    }
    const bool known_major = env.version_major == kVersionMajorOld || env.version_major == kVersionMajorNew;
    if (!known_major || env.version_minor != kVersionMinor) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nUnsupported version %d.%d, only %d.%d and %d.%d supported",
                       env.version_major, env.version_minor, kVersionMajorOld, kVersionMinor, kVersionMajorNew,
                       kVersionMinor);
        return cs::status::kEnvUnsupportedVersion;
    }
    if (length - 5 <= 2 || !envelope.u8_at(5, tag)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nHDR len TLV does not exist");
        return cs::status::kEnvIncomplete;
    }
    if (tag != CS_ENV_TAG_HDR_LENGTH) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid tag found %d, expecting %d", tag, CS_ENV_TAG_HDR_LENGTH);
        return cs::status::kEnvHeaderLengthNotFound;
    }
    len = 0;
    if (!envelope.u16_at(6, len) || len != 4 || !envelope.u32_at(8, h)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid length %d for type %d", len, CS_ENV_TAG_HDR_LENGTH);
        return cs::status::kEnvBadLength;
    }
    if (!header_length_allowed(env.version_major, h, length, meridian)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid env hdr length %u", h);
        return cs::status::kEnvBadLength;
    }
    cs_debug_print(CS_DEBUG_ENVELOPE, "Version, length check passed, hdr len = %u", h);
    return cs::status::kOk;
}

} // namespace

extern "C" {

// Fills the caller's record from length bytes at envelope (read only; the record keeps no
// pointer into them). The caller releases the record's buffers with
// cs_cleanup_ldwm_signature_envelope after every call that got past the null check.
cs_status cs_parse_signature_ldwm_envelope(const uint8_t *envelope, int32_t length, code_sign_ldwm_envelope *env) {
    const bool meridian = on_meridian_board();
    if (envelope == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid (null) envelope start");
        return cs::status::kBadCallerArgument;
    }
    if (env == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid (null) envelope record");
        return cs::status::kBadCallerArgument;
    }
    *env = code_sign_ldwm_envelope{};
    const ByteView bytes(envelope, length > 0 ? static_cast<std::size_t>(length) : 0);
    std::uint32_t h = 0;
    if (const cs_status status = parse_prefix(bytes, length, meridian, *env, h); status != 0) {
        return status;
    }
    env->hdr_length = h;
    env->bitfield = cs::envelope::kPrefixBits;
    // The prefix parsed, so the bytes hold it; the region is what follows, as far as handed over.
    ByteView region;
    if (!bytes.sub(kPrefixSize, bytes.size() - kPrefixSize, region)) {
        return cs::status::kEnvIncomplete;
    }
    if (h == 0) {
        return check_required_tags_and_pad(env->bitfield, 0, 0, region);
    }
    return LdwmRegionParser(region, h, *env).parse();
}

// Releases signer_name and ca_name and sets them to null; the record itself stays with the caller.
void cs_cleanup_ldwm_signature_envelope(code_sign_ldwm_envelope *env) {
    if (env == nullptr) {
        return;
    }
    std::free(env->signer_name);
    env->signer_name = nullptr;
    std::free(env->ca_name);
    env->ca_name = nullptr;
}

} // extern "C"
