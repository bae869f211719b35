// SPDX-License-Identifier: Apache-2.0
// The progress line and the console output of the hashing drivers.
#include "verify/hash_test_support.hpp"
#include "common/status_codes.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Returns exactly what one call prints, so an empty string means that the position was passed
// over.
std::string progress_text(int32_t total, int32_t position, int direct) {
    cstest::StdoutCapture out;
    display_hash_progress(total, position, direct);
    return out.take();
}

// Position 0 prints the label, even with a total of 0. Later positions print only when the whole
// percentage is a multiple of 5. Example: 458,752 * 100 / 1,000,000 is 45.8, cut to 45, and is
// printed; 65,536 gives 6 and is not. The four backspaces erase the four characters of the
// previous value, so each value fills four: "5  %", "45 %", "100%".
TEST(HashProgress, Line) {
    struct Case {
        int32_t total, position;
        const char *text;
    };
    const Case cases[] = {
        {1000000, 0, "Hash Computation:    0  %"},
        {0, 0, "Hash Computation:    0  %"},
        {1000000, 65536, ""},           // 6: not a multiple of 5
        {1000000, 458752, "\b\b\b\b45 %"},
        {1000000, 50000, "\b\b\b\b5  %"},
        {100, 100, "\b\b\b\b100%"},
        {100, 99, ""},
        {2000000000, 1000000000, "\b\b\b\b50 %"}, // position * 100 does not fit 32 bits
        {INT32_MAX, INT32_MAX, "\b\b\b\b100%"},
        {0, 5, ""},                     // no total: nothing, and no division by zero
        {-1, 5, ""},
        {100, -5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << "/" << c.total);
        // The direct flag changes only the way to standard output, so both settings must give the
        // same text.
        EXPECT_EQ(progress_text(c.total, c.position, 0), c.text);
        EXPECT_EQ(progress_text(c.total, c.position, 1), c.text);
    }
}

// The drivers over a 1,000,000-byte object with one field at 600,000: the line shows 0, then 45
// (at 458,752 bytes), 60 (at the field) and 100; 6, 13, ..., 39 and the rest print nothing.
TEST(HashProgress, DriverOutput) {
    // The drivers advance by 65,536 bytes: seven steps make 458,752, or 45 percent, the next two
    // give 52 and 58, and then the stop at the field gives 60.
    constexpr const char *kSteps = "\b\b\b\b45 %\b\b\b\b60 %\b\b\b\b100%";
    const std::string label = "Hash Computation:    0  %";
    const std::string start = "\nStarting image verification\n";
    struct Case {
        const char *name;
        int driver; // 0 memory, 1 list, 2 file
        uint32_t verbose, operation_type;
        std::string text;
    };
    // The frames around the steps differ between drivers and are compared exactly: the list driver
    // prints the label before the start line, the file driver the other way round, and the file
    // driver has a blank before "Done!".
    const std::vector<Case> cases = {
        {"memory", 0, 1, 0, label + kSteps + "Done!\n"},
        {"memory_direct", 0, 1, CS_OP_VERIFIER, label + kSteps + "Done!\n"},
        {"memory_quiet", 0, 0, 0, ""},
        {"list", 1, 1, 0, label + start + kSteps + "Done!\n"},
        {"list_direct", 1, 1, CS_OP_VERIFIER, label + start + kSteps + "Done!\n"},
        {"list_quiet", 1, 0, 0, label + start}, // the label and start line whatever verbose says
        {"file", 2, 1, 0, start + label + kSteps + " Done!\n"},
        {"file_quiet", 2, 0, 0, ""},
    };
    const auto object = hashtest::random_bytes(1000000, 4);
    // The 259 bytes of the field at 600,000 are left out of the hash, so the second range begins
    // at 600,259.
    const auto expected = hashtest::sha512_of(object, {{0, 600000}, {600259, 1000000}});
    // The sizes include a one-byte piece and an empty one, so the list's borders do not fall
    // together with the driver's steps.
    const hashtest::SplitImage image(object, {1, 0, 70000});
    const hashtest::OpenFile file(object);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hashtest::Digest digest{};
        cstest::StdoutCapture out;
        cs_status s = 1;
        switch (c.driver) {
        case 0:
            s = code_sign_compute_sha512_buffer(object.data(), 1000000, 600000, 0, 259, digest.data(), c.verbose,
                                                c.operation_type);
            break;
        case 1:
            s = code_sign_compute_sha512_buflist(image.list(), 1000000, 600000, 0, 259, digest.data(), c.verbose,
                                                 c.operation_type);
            break;
        default:
            s = code_sign_compute_sha512(file.fd(), 600000, 0, 259, digest.data(), nullptr, c.verbose, 0);
            break;
        }
        EXPECT_EQ(out.take(), c.text);
        EXPECT_EQ(s, cs::status::kOk);
        // One expected digest serves all the rows: neither the driver nor the amount of output may
        // change the result.
        EXPECT_EQ(hashtest::as_vector(digest), expected);
    }
}

// The drivers' debug lines in the verbose class, on top of their console output.
TEST(HashProgress, VerboseDebugLines) {
    // All three calls pass verbose as 0, so the debug lines come from the debug class alone. The
    // list driver adds its label and start line regardless.
    const auto object = hashtest::random_bytes(200000, 4);
    const hashtest::OpenFile file(object);
    const hashtest::DebugClasses verbose(CS_DEBUG_VERBOSE);
    hashtest::Digest digest{};
    {
        cstest::StdoutCapture out;
        // The field at 70,000 is passed after the one at 150,000, but it lies first in the file:
        // reading stops there, skips 259 bytes and goes on to 150,000.
        ASSERT_EQ(code_sign_compute_sha512(file.fd(), 150000, 70000, 259, digest.data(), nullptr, 0, 0), cs::status::kOk);
        const std::string text = out.take();
        // Each line is searched for on its own, so neither the order nor any further text is
        // checked for the file driver; the other two drivers are compared as a whole.
        for (const char *line : {"\nStarting sha2 calculation", "\nTotal step count: 3\n",
                                 "\ncode_sign_compute_sha512: Finished reading 70000 bytes",
                                 "\ncode_sign_compute_sha512: Skipping bytes: 259",
                                 "\ncode_sign_compute_sha512: Finished reading 150000 bytes",
                                 "\nFinished sha2 calculation"}) {
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    }
    {
        const hashtest::SplitImage image(object, {});
        cstest::StdoutCapture out;
        ASSERT_EQ(code_sign_compute_sha512_buflist(image.list(), 200000, 150000, 70000, 259, digest.data(), 0, 0), cs::status::kOk);
        // The first debug line ends without a newline, so the progress label follows directly
        // behind it. No percentages appear, because verbose is 0.
        EXPECT_EQ(out.take(), "\nStarting sha2 calculationHash Computation:    0  %\nStarting image verification\n"
                              "\ncode_sign_compute_sha512_buflist:current offset: 70000, remaining size: 0, sig tlv "
                              "offset: 150000\n\nFinished sha2 calculation");
    }
    {
        cstest::StdoutCapture out;
        // The 0 in place of 70,000 means that there is no second field, just as in the driver test
        // above.
        ASSERT_EQ(code_sign_compute_sha512_buffer(object.data(), 200000, 150000, 0, 259, digest.data(), 0, 0), cs::status::kOk);
        EXPECT_EQ(out.take(), "\nStarting sha2 calculation\nFinished sha2 calculation");
    }
}

} // namespace
