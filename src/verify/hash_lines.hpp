// SPDX-License-Identifier: Apache-2.0
// Console output of the verification engine: the hashing progress line, and the computed and
// embedded SHA-512 lines and the KVO MD5 line, written through the trace printer or straight to
// standard output.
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

namespace cs {

// The progress line: the label with 0 at position 0, afterwards the percentage done whenever it
// is a multiple of 5, written over the previous one with backspaces. Prints nothing for a
// position other than 0 when total is not positive, or for a negative position.
void print_hash_progress(int64_t total, int64_t position, bool direct) noexcept;

class HashConsole {
public:
    explicit constexpr HashConsole(bool direct) noexcept : direct_(direct) {}

    // Writes text as it stands (it is never used as a format).
    void text(const char *text) const noexcept;
    void progress(int64_t total, int64_t position) const noexcept { print_hash_progress(total, position, direct_); }
    [[nodiscard]] constexpr bool direct() const noexcept { return direct_; }

private:
    bool direct_;
};

} // namespace cs
