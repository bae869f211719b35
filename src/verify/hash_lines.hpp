// SPDX-License-Identifier: Apache-2.0
// The hash lines of the verification engine: the computed and embedded SHA-512 lines and the
// KVO MD5 line, written through the trace printer or straight to standard output.
#pragma once

#include <cstdint>

namespace cs::verify {

inline constexpr std::uint32_t kSha512Length = 64;
inline constexpr std::uint32_t kMd5Length = 16;

enum class Output { Trace, Direct };

// "Computed Hash   SHA2: " and the 64 digest bytes; flush_after flushes standard output after
// a line written through the trace printer.
void print_computed_hash(const std::uint8_t *digest, Output output, bool flush_after = false);
// "Embedded Hash   SHA2: " and the 64 bytes a matching signature carried; a line written
// through the trace printer is followed by a flush of standard output.
void print_embedded_hash(const std::uint8_t *digest, Output output);
// "KVO Hash        MD5 : " and the 16 bytes as unbroken hexadecimal, through the trace printer.
void print_kvo_md5(const std::uint8_t *md5);

// Output of the hash lines for an operation type: exactly CS_OP_VERIFIER writes directly.
Output output_for(std::uint32_t operation_type) noexcept;

} // namespace cs::verify
