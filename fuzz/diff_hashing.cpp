// SPDX-License-Identifier: Apache-2.0
// The image hashing drivers (one buffer, a buffer list, a file) against OpenSSL's SHA-512 of
// the bytes outside the skipped signature fields, and the file driver's KVO MD5 against
// OpenSSL's MD5 of the whole file. Input (big-endian):
//   byte 0      bit 0 the zero header (first 56 bytes hashed as zeros, buffer driver), bit 1 a
//               second field, bit 2 verbose, bit 3 operation type 16, bit 4 offsets taken
//               modulo the object size + 1 (else as given)
//   4 + 4 + 2   first offset, second offset, skip length
//   1 + 2n      n buffer-list pieces (mod 8) and their lengths
//   the rest    the object
// Where the fields lie inside the object the three digests must equal the expected one.
#include "fuzz_support.hpp"

#include <openssl/evp.h>

#include <fcntl.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace {

const fuzz::ScratchFile g_file("hashing");

using Digest = std::array<uint8_t, SHA512_DIGEST_LENGTH_BYTES>;

Digest openssl_digest(const EVP_MD *md, const std::vector<uint8_t> &bytes) {
    Digest out{};
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), nullptr, md, nullptr) != 1) {
        fuzz::fail("OpenSSL digest failed");
    }
    return out;
}

struct Fields {
    int64_t first = 0;
    int64_t second = 0;
    bool has_second = false;
    int64_t skip = 0;
};

// The bytes the digest covers, or nothing when the fields do not lie inside the object or the
// skip is longer than a signature field (515 bytes; 259 with two fields, one of which is the
// 256-byte second signature's).
std::optional<std::vector<uint8_t>> covered_bytes(const std::vector<uint8_t> &object, const Fields &f) {
    const auto size = static_cast<int64_t>(object.size());
    const int64_t last = f.has_second ? f.second : f.first;
    if (f.first < 0 || (f.has_second && f.second < f.first + f.skip) || last + f.skip > size ||
        f.skip > (f.has_second ? 259 : 515)) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(object.begin(), object.begin() + f.first);
    if (f.has_second) {
        bytes.insert(bytes.end(), object.begin() + f.first + f.skip, object.begin() + f.second);
    }
    bytes.insert(bytes.end(), object.begin() + last + f.skip, object.end());
    return bytes;
}

} // namespace

// libFuzzer's entry points: every target is a program of its own and defines both, so their
// first lines (quiet output, device roots, the size guard, the first control byte) are alike
// across fuzz/*.cpp by design; what they share is already one call each into fuzz_support.hpp.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) {
        return 0;
    }
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    auto first_offset = static_cast<int32_t>(in.u32());
    auto second_offset = static_cast<int32_t>(in.u32());
    const uint16_t skip = in.u16();
    const unsigned pieces = in.u8() % 8;
    const std::span<const uint8_t> lengths_bytes = in.take(2 * pieces);
    fuzz::InputReader lengths(lengths_bytes.data(), lengths_bytes.size());
    const std::vector<uint8_t> object(in.rest().begin(), in.rest().end());
    const auto object_size = static_cast<int32_t>(object.size());
    const uint8_t *object_bytes = fuzz::bytes_of(object);

    if ((flags & 0x10) != 0) {
        first_offset = static_cast<int32_t>(static_cast<uint32_t>(first_offset) % (object.size() + 1));
        second_offset = static_cast<int32_t>(static_cast<uint32_t>(second_offset) % (object.size() + 1));
    }
    if ((flags & 2) == 0) {
        second_offset = 0;
    }
    Fields fields{first_offset, second_offset, second_offset != 0, skip};
    if (fields.has_second && fields.second < fields.first) {
        std::swap(fields.first, fields.second);
    }
    const std::optional<std::vector<uint8_t>> covered = covered_bytes(object, fields);
    const std::optional<Digest> expected =
        covered ? std::optional<Digest>(openssl_digest(EVP_sha512(), *covered)) : std::nullopt;
    const uint32_t verbose = (flags >> 2) & 1;
    const uint32_t operation_type = (flags & 8) != 0 ? CS_OP_VERIFIER : 0;

    // One buffer; with the zero header the expected digest is that of the object with its
    // first 56 bytes zeroed, for fields that start at 56 or later.
    {
        const bool zero_header = (flags & 1) != 0;
        const uint32_t buffer_operation = operation_type | (zero_header ? CS_OP_ZERO_HEADER : 0);
        Digest digest{};
        const cs_status status = code_sign_compute_sha512_buffer(object_bytes, object_size, first_offset,
                                                                 second_offset, skip, digest.data(), verbose,
                                                                 buffer_operation);
        if (expected && !zero_header && (status != CS_STATUS_SUCCESS || digest != *expected)) {
            fuzz::fail("buffer digest differs");
        }
        if (!expected && status == CS_STATUS_SUCCESS) {
            fuzz::fail("buffer driver hashed with fields it must refuse");
        }
        if (expected && zero_header && fields.first >= 56) {
            std::vector<uint8_t> zeroed = object;
            std::fill(zeroed.begin(), zeroed.begin() + 56, uint8_t{0});
            if (status != CS_STATUS_SUCCESS || digest != openssl_digest(EVP_sha512(), *covered_bytes(zeroed, fields))) {
                fuzz::fail("buffer digest with the zero header differs");
            }
        }
    }

    // A buffer list whose pieces are heap blocks of their own.
    {
        const fuzz::BufferList list(object, lengths, pieces);
        Digest digest{};
        const cs_status status = code_sign_compute_sha512_buflist(list.list(), object_size, first_offset,
                                                                  second_offset, skip, digest.data(), verbose,
                                                                  operation_type);
        if (expected && (status != CS_STATUS_SUCCESS || digest != *expected)) {
            fuzz::fail("buffer list digest differs");
        }
        if (!expected && status == CS_STATUS_SUCCESS) {
            fuzz::fail("buffer list driver hashed with fields it must refuse");
        }
    }

    // A file, with the KVO MD5 of all its bytes. The file driver reads up to each field and
    // reports a read of nothing as a failure: a field at offset 0, or a second field right
    // after the first, ends it with a read failure.
    {
        g_file.write(object);
        const int fd = ::open(g_file.c_str(), O_RDONLY);
        if (fd < 0) {
            fuzz::fail("cannot open the scratch file");
        }
        Digest digest{};
        std::array<uint8_t, MD5_DIGEST_LENGTH_BYTES> md5{};
        const cs_status status = code_sign_compute_sha512(fd, first_offset, second_offset, skip, digest.data(),
                                                          md5.data(), verbose, 1);
        ::close(fd);
        const bool reads_nothing = fields.first == 0 || (fields.has_second && fields.second == fields.first + skip);
        if (!expected && status == CS_STATUS_SUCCESS) {
            fuzz::fail("file driver hashed with fields it must refuse");
        }
        if (expected && !reads_nothing) {
            const Digest md5_expected = openssl_digest(EVP_md5(), object);
            if (status != CS_STATUS_SUCCESS || digest != *expected ||
                std::memcmp(md5.data(), md5_expected.data(), md5.size()) != 0) {
                fuzz::fail("file digest differs");
            }
        }
    }
    return 0;
}
