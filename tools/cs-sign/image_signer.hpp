// SPDX-License-Identifier: Apache-2.0
// Signing an object that carries its envelope, in one streaming pass: the object is described
// as pieces (bytes held in memory, ranges of an input file), hashed with SHA-512 with the
// signature fields stepped over exactly as the verifier steps over them, written out as it is
// hashed, and the signatures are patched into the envelope's placeholder fields at the end.
#pragma once

#include "bytes.hpp"
#include "envelope.hpp"
#include "files.hpp"
#include "progress.hpp"
#include "rsa_key.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cssign {

// Where the verifier skips: at the first and (when the envelope has tag 13) the second
// signature field, `length` bytes at each (the effective signature length + 3).
struct SignatureSkip {
    uint64_t first_offset = 0;
    std::optional<uint64_t> second_offset;
    uint16_t length = 0;
};

// The skip the verifier derives from an envelope placed at `env_offset` of an object. Throws
// Failure for an envelope whose skip at tag 13 would run past the end of that field: tag 13
// before a 512-byte tag 11 makes the verifier skip 515 bytes at tag 13, leaving 256 bytes of the
// object neither hashed nor signed.
SignatureSkip skip_for(const BuiltEnvelope &env, uint64_t env_offset);

// Bytes the first 56 of which the verifier hashes as zeros (package verification).
inline constexpr size_t kZeroHeaderSize = 56;

struct SigningKeys {
    const RsaKey *first = nullptr;  // signs tag 11
    const RsaKey *second = nullptr; // signs tag 13 (when the envelope has it)
    SignaturePayload payload = SignaturePayload::DigestInfo;
};

struct SignResult {
    SignatureSkip skip;
    Bytes digest;                      // the digest the verifier computes over the signed object
    std::optional<Bytes> first_digest; // set when tag 11 had to be signed over an earlier digest
};

// One piece of a signed object: bytes in memory, or a range of an input file.
struct Piece {
    uint64_t position = 0; // where the piece lies in the object
    uint64_t length = 0;
    Bytes bytes;                       // a piece in memory
    const InputFile *source = nullptr; // a range of this file
    uint64_t source_offset = 0;
};

// A signed object as its pieces, end to end.
class SignedObject {
public:
    // Returns the index of the new piece.
    size_t add_bytes(Bytes bytes);
    // Adds `bytes`, which hold `envelope` at `offset`, as three pieces: before the envelope, the
    // envelope, after it. Returns the index of the envelope's piece.
    size_t add_around_envelope(const Bytes &bytes, size_t offset, const Bytes &envelope);
    void add_range(const InputFile &file, uint64_t offset, uint64_t length);
    [[nodiscard]] uint64_t size() const { return size_; }
    [[nodiscard]] const std::vector<Piece> &pieces() const { return pieces_; }
    [[nodiscard]] Piece &piece(size_t index) { return pieces_.at(index); }
    // True when every range of `file` lies at the same offset in the object as in the file,
    // so the object can be made by writing only its pieces in memory into the file.
    [[nodiscard]] bool fits_in_place_of(const InputFile &file) const;

private:
    std::vector<Piece> pieces_;
    uint64_t size_ = 0;
};

// Where the signed object goes: into the input file itself (opened writable, the object fits in
// its place), or to a new file at `path` that replaces it once complete.
struct SignTarget {
    const InputFile *in_place = nullptr;
    std::string path;
    mode_t mode = 0644;
};

struct SignOptions {
    bool zero_header = false; // the first 56 bytes are hashed as zeros
    ProgressMode progress = ProgressMode::Auto;
};

// Signs `object`, whose envelope (with placeholder signature fields) is piece `envelope_piece`,
// and writes it to `target`. Each input range is read once, except the part after the envelope
// when a 512-byte tag 11 precedes tag 13: tag 11 is then part of the digest, so it is signed over
// the digest with its placeholder in place and the rest is hashed again for tag 13, the
// signature the verifier checks.
SignResult sign_and_write(SignedObject &object, size_t envelope_piece, const BuiltEnvelope &env,
                          const SigningKeys &keys, const SignOptions &options, const SignTarget &target);

} // namespace cssign
