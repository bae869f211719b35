// SPDX-License-Identifier: Apache-2.0
// Many verifications in one process: 10,000 calls of the buffer, buffer-list and file entry
// points over good and bad input leave no big number in use, no descriptor open and (outside
// the sanitizer builds, whose allocator glibc does not see) the heap where it started.
#include <codesign/codesign.h>
#include <codesign/host.h>

#include "hardening/fixtures.hpp"
#include "common/status_codes.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define HARD_HEAP_VISIBLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARD_HEAP_VISIBLE 0
#endif
#endif
#ifndef HARD_HEAP_VISIBLE
#define HARD_HEAP_VISIBLE 1
#endif

namespace {

using hard::Bytes;

// verify has to be repeatable: the test calls each entry once as warm-up and then about 909 times
// (10,000 calls over 11 inputs), and expects the same status each time.
struct Input {
    std::string name;
    std::function<cs_status()> verify;
    cs_status expected;
};

Bytes flipped(Bytes bytes, std::size_t at) {
    // XOR with a nonzero value changes the byte whatever it held; the parameter is a copy, so the
    // caller's image stays as it was.
    bytes.at(at) ^= 0x5A;
    return bytes;
}

std::function<cs_status()> buffer(Bytes bytes, int32_t env_offset, int32_t env_size) {
    // The closure owns its bytes, so the pointer handed to the library stays valid for as long as
    // the entry lives, after inputs() has returned.
    return [bytes = std::move(bytes), env_offset, env_size] {
        return cs_verify_digital_signature_buffer(bytes.data(), static_cast<int32_t>(bytes.size()), env_offset, env_size,
                                                  0, 0);
    };
}

std::vector<Input> inputs(const hard::Device &device) {
    const hard::Signed &image = hard::signed_image();
    const Bytes &good = image.bytes;
    const int32_t at = image.env_offset, size = image.env_size;
    const auto signature_byte = static_cast<std::size_t>(image.signature_offset + 3 + 17);
    // The offset case moves the start by one and shrinks the size by one, so the envelope still
    // ends where it did and only its start is wrong. The last buffer case keeps the start and adds
    // one byte to the size.
    std::vector<Input> list = {
        {"good buffer", buffer(good, at, size), cs::status::kOk},
        {"payload byte changed", buffer(flipped(good, 10), at, size), cs::status::kVerificationFailure},
        {"signature byte changed", buffer(flipped(good, signature_byte), at, size), cs::status::kVerificationFailure},
        {"envelope version changed", buffer(flipped(good, static_cast<std::size_t>(at) + 3), at, size), cs::status::kEnvUnsupportedVersion},
        {"envelope offset one too far", buffer(good, at + 1, size - 1), cs::status::kEnvVersionNotFound},
        {"envelope cut short", buffer(good, at, size - 40), cs::status::kEnvBadHeaderLength},
        {"envelope beyond the buffer", buffer(good, at, size + 1), cs::status::kBadCallerArgument},
        {"buffer list", [&image] {
             const auto total = static_cast<int32_t>(image.bytes.size());
             // The two lengths have to add up to total; the second is what is left after 700
             // bytes, so the image must be longer than that.
             const code_sign_buflist list[] = {{image.bytes.data(), 700}, {image.bytes.data() + 700, total - 700}};
             return cs_verify_digital_signature_buflist(list, total, image.env_offset, image.env_size, 0, 0);
         },
         cs::status::kOk},
    };
    const std::string good_file = device.image_path();
    const std::string bad_file = device.path() + "/bootflash/changed.bin";
    cstest::write_file(bad_file, flipped(good, 100));
    list.push_back({"good file", [good_file, at, size] {
                        return cs_verify_digital_signature_file(good_file.c_str(), at, size, 0, 0, 0);
                    },
                    0});
    list.push_back({"changed file", [bad_file, at, size] {
                        return cs_verify_digital_signature_file(bad_file.c_str(), at, size, 0, 0, 0);
                    },
                    19});
    list.push_back({"missing file", [path = device.path() + "/bootflash/none.bin", at, size] {
                        return cs_verify_digital_signature_file(path.c_str(), at, size, 0, 0, 0);
                    },
                    13});
    return list;
}

// uordblks leaves out blocks obtained by mmap and still counts freed chunks parked in glibc's
// thread cache, so the figure can move a little without a leak.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

TEST(Load, TenThousandVerificationsLeaveNothingBehind) {
    hard::Device device;
    const std::vector<Input> list = inputs(device);
    // Warm-up: every input once, with its documented status; lazily made state (stdio buffers,
    // the host platform's records) exists from here on.
    for (const Input &input : list) {
        EXPECT_EQ(input.expected, input.verify()) << input.name;
    }
    const int descriptors = hard::open_descriptors();
    const std::size_t heap = heap_in_use();
    ASSERT_EQ(0, RsaLibCountBigNumInUse);

    constexpr int kVerifications = 10000;
    int wrong = 0;
    for (int i = 0; i < kVerifications; ++i) {
        const Input &input = list[static_cast<std::size_t>(i) % list.size()];
        // verify() is in the left operand, so it runs on every pass; the count rises on mismatches
        // alone, and the first five get a message while the rest show only in the total.
        if (input.verify() != input.expected && ++wrong <= 5) {
            ADD_FAILURE() << input.name << " gave another status at call " << i;
        }
    }
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(0, RsaLibCountBigNumInUse);
    EXPECT_EQ(0, cs_host_open_storage_handles());
    EXPECT_EQ(descriptors, hard::open_descriptors());
    if (HARD_HEAP_VISIBLE) {
        // A leak of even one byte per call would show as 10,000 bytes at least.
        constexpr std::size_t kTolerance = 1024;
        // A leak in just one of the 11 inputs shows too: about 909 calls, each holding a chunk of
        // at least 32 bytes on 64-bit glibc, come to some 29,000 bytes. The reading is taken
        // before the check, so building a failure message cannot add to it.
        const std::size_t now = heap_in_use();
        EXPECT_LE(now, heap + kTolerance) << "heap grew from " << heap << " to " << now << " bytes";
    }
}

} // namespace
