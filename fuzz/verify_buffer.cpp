// SPDX-License-Identifier: Apache-2.0
// The verification entry points over a fuzzed object: one buffer, one buffer returning the
// digest, a list of buffers, or a file. Control fields at the front of the input choose the
// entry point, the key source, the flags, the operation type, the envelope's offset and size
// and where the buffer list is cut (scripts/make-fuzz-corpus.sh writes them):
//   byte 0       bits 0-1 entry point (0 buffer, 1 buffer returning the digest, 2 buffer list,
//                3 file), bit 2 hardware key source, bit 3 verbose, bit 4 KVO MD5,
//                bits 5-7 the digest buffer size - 61 (entry point 1), or how many bytes the
//                buffer list holds beyond the image size it is given (entry point 2)
//   bytes 1-2    operation type          bytes 3-6   envelope offset     bytes 7-10  envelope size
//   byte 11      bits 0-2 n, extra buffer-list pieces, then n 2-byte piece lengths; bits 3-7 the
//                library allocation to fail (counted from the start of the entry point checked,
//                0: none)
//   the rest     the object
// Verification runs against the development keys: version-1 platform storages, or the same
// keys as version-2 records from the hardware key source. The buffer entry point runs on every
// input, as the reference the chosen entry point is compared with.
#include "fuzz_support.hpp"

#include <fcntl.h>

#include <array>
#include <vector>

namespace {

std::string g_keystore_root;
std::string g_sorrel_root;
const fuzz::ScratchFile g_file("object");

int lowest_free_fd() {
    const int fd = ::open("/dev/null", O_RDONLY);
    ::close(fd);
    return fd;
}

} // namespace

// libFuzzer's entry points: every target is a program of its own and defines both, so their
// first lines (quiet output, device roots, the size guard, the first control byte) are alike
// across fuzz/*.cpp by design; what they share is already one call each into fuzz_support.hpp.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    g_keystore_root = fuzz::prepared_device("keystore");
    g_sorrel_root = fuzz::prepared_device("sorrel");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) {
        return 0;
    }
    fuzz::InputReader in(data, size);
    const uint8_t mode = in.u8();
    const uint32_t operation_type = in.u16();
    const auto env_offset = static_cast<int32_t>(in.u32());
    const auto env_size = static_cast<int32_t>(in.u32());
    const uint8_t pieces_byte = in.u8();
    const unsigned pieces = pieces_byte % 8;
    const unsigned fail_at = pieces_byte >> 3;
    const std::span<const uint8_t> lengths = in.take(2 * pieces);
    fuzz::InputReader piece_lengths(lengths.data(), lengths.size());
    // The object in a block of exactly its size.
    const std::vector<uint8_t> object(in.rest().begin(), in.rest().end());
    const auto object_size = static_cast<int32_t>(object.size());
    // The size the entry points are given: a buffer list may hold bytes beyond its image.
    const int32_t image_size = (mode & 3) == 2 ? object_size - std::min<int32_t>(mode >> 5, object_size) : object_size;

    const uint32_t verbose = (mode >> 3) & 1;
    const uint32_t kvo_md5 = (mode >> 4) & 1;
    const std::string &root = (mode & 4) != 0 ? g_sorrel_root : g_keystore_root;
    cs_host_set_device_root(root.c_str());
    const int free_fd = lowest_free_fd();

    // The buffer entry point is the reference: the other entry points must reach the same
    // status on the same object, except where they differ by design (only buffer hashing
    // honours the zero header; the file driver fails on a read of nothing before a field), and
    // except when the allocation asked to fail did fail.
    const uint8_t *object_bytes = fuzz::bytes_of(object);
    const bool zero_header = (operation_type & CS_OP_ZERO_HEADER) != 0;
    bool failed = false;
    auto buffer = [&] {
        return cs_verify_digital_signature_buffer(object_bytes, image_size, env_offset, env_size, verbose,
                                                  operation_type);
    };
    const cs_status reference = (mode & 3) == 0 ? fuzz::with_failing_allocation(fail_at, buffer, failed) : buffer();
    // Both signature fields are skipped with the later signature's length: with tag 13 before a
    // 512-byte tag 11 the skip at tag 13 would pass over bytes that nothing signs, and such an
    // envelope is refused before anything is hashed.
    if (((mode & 3) != 0 || !failed) && env_offset >= 0 && env_size >= 0 && env_offset <= image_size &&
        env_size <= image_size - env_offset) {
        code_sign_envelope_ env{};
        if (cs_parse_and_verify_signature_envelope(object_bytes + env_offset, env_size, &env) == CS_STATUS_SUCCESS) {
            const bool skip_past_second = (env.bitfield & (1u << 12)) != 0 && env.signature_length != 256;
            cs_cleanup_signature_envelope(&env);
            if (skip_past_second && reference != 46) {
                fuzz::fail("envelope whose skip runs past its second signature was not refused");
            }
        }
    }
    switch (mode & 3) {
    case 0:
        break;
    case 1: {
        const int32_t hash_size = 61 + (mode >> 5);
        std::vector<uint8_t> hash(std::max(hash_size, 64));
        const cs_status status = fuzz::with_failing_allocation(
            fail_at,
            [&] {
                return cs_verify_digital_signature_buffer_returning_hash(object_bytes, object_size, env_offset,
                                                                         env_size, verbose, operation_type,
                                                                         hash.data(), hash_size);
            },
            failed);
        if (!failed && status != (hash_size < 64 ? 3 : reference)) {
            fuzz::fail("buffer entry points disagree");
        }
        break;
    }
    case 2: {
        const cs_status status = fuzz::with_failing_allocation(
            fail_at,
            [&] {
                // The pieces hold the whole object; the image is its first image_size bytes.
                const fuzz::BufferList list(object, piece_lengths, pieces);
                return cs_verify_digital_signature_buflist(list.list(), image_size, env_offset, env_size, verbose,
                                                           operation_type);
            },
            failed);
        if (!failed && !zero_header && status != reference) {
            fuzz::fail("buffer list and buffer entry points disagree");
        }
        break;
    }
    default: {
        g_file.write(object);
        const cs_status status = fuzz::with_failing_allocation(
            fail_at,
            [&] {
                return cs_verify_digital_signature_file(g_file.c_str(), env_offset, env_size, verbose, kvo_md5,
                                                        operation_type);
            },
            failed);
        // Successful boot verifications append the boot-up record: keep it from growing.
        ::unlink((root + "/tmp/csinfo").c_str());
        if (!failed && !zero_header && status != reference && status != 16) {
            fuzz::fail("file and buffer entry points disagree");
        }
        break;
    }
    }

    fuzz::expect_nothing_left_open();
    if (lowest_free_fd() != free_fd) {
        fuzz::fail("file descriptor left open");
    }
    return 0;
}
