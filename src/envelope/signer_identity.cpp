// SPDX-License-Identifier: Apache-2.0
#include "envelope/signer_identity.hpp"

#include <codesign/diag.h>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "common/terminated_copy.hpp"
#include "envelope/envelope_format.hpp"

#include <array>
#include <cstddef>

namespace cs::envelope {
namespace {

// One expected sub-TLV: its tag, the record field its text goes to, and the allocation failure
// message.
struct SubField {
    std::uint8_t tag;
    char *code_sign_envelope_::*field;
    const char *alloc_failure;
};

// The order here is the order demanded of the input, since the loop compares each tag with the
// entry at the same position.
constexpr std::array<SubField, 3> kSubFields{{
    {CS_ENV_TAG_SIGNER_NAME, &code_sign_envelope_::signer_name, "\nFailed to allocate memory for signer name"},
    {CS_ENV_TAG_CA_SERIAL, &code_sign_envelope_::ca_serial_num, "\nFailed to allocate memory for CA Serial Num"},
    {CS_ENV_TAG_CA_NAME, &code_sign_envelope_::ca_name, "\nFailed to allocate memory for CA Name"},
}};

} // namespace

cs_status parse_signer_identity(ByteView value, code_sign_envelope_ &env, std::uint32_t &bitfield) noexcept {
    const std::size_t size = value.size(); // a TLV length, so it fits 16 bits
    env.signer_id_len = static_cast<std::uint16_t>(size);

    // Each sub-TLV in turn: take the tag, take the length, take the value.
    ByteReader in(value);
    for (const SubField &sub : kSubFields) {
        std::uint8_t tag = 0;
        // Running out of input before a tag is left for the final check to judge; running out
        // inside a sub-TLV fails on the spot.
        if (!in.u8(tag)) {
            break; // the identity ends after fewer sub-TLVs
        }
        if (tag != sub.tag) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nExpecting type %d, got %d", sub.tag, tag);
            return cs::status::kEnvBadSignerIdTag;
        }
        std::uint16_t length = 0;
        if (!in.u16(length)) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nTLV does not exist");
            return cs::status::kEnvIncomplete;
        }
        // The bit is set before the value is read, so after a failure it does not prove that the
        // field was filled.
        bitfield |= tag_bit(tag);
        ByteView text;
        if (!in.bytes(length, text)) {
            return cs::status::kEnvBadSignerIdLength;
        }
        char *copy = cs::copy_terminated<char>(text).release();
        if (copy == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s", sub.alloc_failure);
            return cs::status::kNoMemory;
        }
        env.*sub.field = copy;
        if (tag == CS_ENV_TAG_CA_SERIAL) {
            env.ca_serial_num_len = length;
        }
    }
    // With text lengths 4, 2 and 6 the walk consumes 7 + 5 + 9 = 21 bytes, three of each being tag
    // and length; a 22-byte value fails here.
    return signer_identity_complete(bitfield, in.offset(), size);
}

cs_status signer_identity_complete(std::uint32_t bitfield, std::size_t consumed, std::size_t size) noexcept {
    if ((bitfield & kSignerIdBits) != kSignerIdBits) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nMissing signer id fields, mask = 0x%x", bitfield);
        return cs::status::kEnvIncomplete;
    }
    if (consumed != size) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid signer id length %d, expecting %d", static_cast<int>(consumed),
                       static_cast<int>(size));
        return cs::status::kEnvBadSignerIdLength;
    }
    return cs::status::kOk;
}

} // namespace cs::envelope
