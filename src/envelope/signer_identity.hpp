// SPDX-License-Identifier: Apache-2.0
// The signer identity of an envelope (tag 3): exactly three sub-TLVs in the fixed order
// signer name (4), CA serial number (5), CA name (6), filling the value with nothing after them.
#pragma once

#include <codesign/envelope.h>

#include "common/byte_reader.hpp"

#include <cstddef>
#include <cstdint>

namespace cs::envelope {

// Parses the tag 3 value into env (signer_id_len and the three owned texts, each a copy of its
// value with a zero byte appended) and sets the sub-tags' bits in bitfield. Returns a status;
// on failure env keeps whatever texts were already copied, for the caller's cleanup.
[[nodiscard]] cs_status parse_signer_identity(ByteView value, code_sign_envelope_ &env, std::uint32_t &bitfield) noexcept;

// The checks after a signer identity walk: all three sub-tags' bits set in bitfield
// (kEnvIncomplete otherwise) and exactly size bytes consumed (kEnvBadSignerIdLength otherwise),
// each failure reported.
[[nodiscard]] cs_status signer_identity_complete(std::uint32_t bitfield, std::size_t consumed,
                                                 std::size_t size) noexcept;

} // namespace cs::envelope
