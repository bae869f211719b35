// SPDX-License-Identifier: Apache-2.0
// The verification entry points: what they print, the special-image policy, the operation
// types, the object and digest size checks, the same outcome from all three on one image, the
// options record and the release of a heap envelope record.
#include "verify_fixtures.hpp"

#include "common/alloc.hpp"
#include "common/status_codes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vt {
namespace {

// Both expected lines are built from the same s.digest, since in a verified image the digest
// computed from the content equals the one held in the signature. The blanks inside the label
// belong to the compared text.
std::string computed(const Signed &s) { return hash_line("Computed Hash   SHA2: ", s.digest); }
std::string embedded(const Signed &s) { return hash_line("Embedded Hash   SHA2: ", s.digest); }

class EntryPoints : public VerifyTest {};

// Checks how the verbose output ends, for each entry point and for good and foreign signatures. A
// foreign signature gives a computed line but no embedded one.
TEST_F(EntryPoints, HashLinesCloseTheVerboseOutput) {
    Device device;
    const Signed &good = production_image();
    const Signed &bad = foreign_image();
    // tail is compared with the end of the output only, so the progress text before it is left
    // open. kvo_md5 is set in the Buffer rows as well, although no KVO line is expected there.
    struct Case {
        Entry entry;
        const Signed *image;
        uint32_t kvo_md5;
        cs_status status;
        std::string tail;
    } cases[] = {
        {Entry::File, &good, 1, cs::status::kOk, computed(good) + embedded(good) + kvo_line(good.bytes)},
        {Entry::File, &good, 0, cs::status::kOk, computed(good) + embedded(good)},
        {Entry::File, &bad, 1, cs::status::kVerificationFailure, computed(bad) + kvo_line(bad.bytes)},
        {Entry::Buffer, &good, 1, cs::status::kOk, computed(good) + embedded(good)},
        {Entry::Buffer, &bad, 1, cs::status::kVerificationFailure, computed(bad)},
        {Entry::Buflist, &good, 0, cs::status::kOk, computed(good) + embedded(good)},
        {Entry::Buflist, &bad, 0, cs::status::kVerificationFailure, computed(bad)},
    };
    // The status goes into the trace because the rows have no name of their own; entry point and
    // status together narrow down which row failed.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(entry_name(c.entry)) + " " + std::to_string(c.status));
        const Outcome o = verify(c.entry, *c.image, 1, 0, c.kvo_md5);
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(ends_with(o.out, c.tail)) << o.out;
        // ends_with would not notice a hash line printed twice, or a KVO line somewhere before the
        // tail, so the occurrences are counted too. Example: the Buffer rows pass kvo_md5 as 1 and
        // must still count 0 KVO lines, while the File row with 1 must count exactly one.
        EXPECT_EQ(count_of(o.out, "Computed Hash"), 1u);
        EXPECT_EQ(count_of(o.out, "KVO Hash"), c.entry == Entry::File && c.kvo_md5 ? 1u : 0u);
    }
    // Without verbose the file and buffer entry points print nothing; the caller reports.
    for (Entry entry : {Entry::File, Entry::Buffer}) {
        // The KVO line is asked for here (last argument 1), yet verbose 0 must silence it along
        // with the rest. Buflist is left out of this loop because the list hashing driver prints
        // its label and start line even when verbose is 0.
        EXPECT_EQ(verify(entry, good, 0, 0, 1).out, "");
        EXPECT_EQ(verify(entry, bad, 0, 0, 1).out, "");
    }
    // The verifier operation type writes the same lines straight to standard output.
    const Outcome direct = verify(Entry::Buffer, good, 1, CS_OP_VERIFIER);
    EXPECT_EQ(direct.status, cs::status::kOk);
    EXPECT_TRUE(ends_with(direct.out, computed(good) + embedded(good))) << direct.out;
}

// Looks for the allocation whose failure hits the hashing step, then checks that neither hash line
// is printed for a digest that was never finished. The position of that allocation is not fixed
// here; n simply climbs from 1 until the output reports the hashing failure, at most to 63.
TEST_F(EntryPoints, NoKvoLineWhenHashingFails) {
    Device device;
    // The loop recognises a hashing failure only by its error text, so the error class has to be
    // on before the first verification.
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    bool hashing_failed = false;
    for (unsigned n = 1; n < 64 && !hashing_failed; ++n) {
        // Earlier values of n may make the verification fail before the hashing, for example while
        // the envelope is handled. Those rounds are passed over without a check.
        cs::test::fail_allocation(n);
        const Outcome o = verify(Entry::File, production_image(), 1, 0, 1);
        // Set back to 0 straight after the call, so that the forced failure covers this one
        // verification and does not reach the checks or the next round.
        cs::test::fail_allocation(0);
        if (contains(o.out, "Computation of SHA512 Hash failed")) {
            hashing_failed = true;
            EXPECT_EQ(o.status, cs::status::kNoMemoryForVerification);
            EXPECT_FALSE(contains(o.out, "KVO Hash")) << o.out;
            EXPECT_FALSE(contains(o.out, "Computed Hash")) << o.out;
        }
    }
    // Without this line the test would pass without having checked anything if no n up to 63 led
    // to the hashing failure.
    EXPECT_TRUE(hashing_failed);
}

// Runs the special image through all three entry points for combinations of load status and
// operation type. With load status 1 every listed type passes without a notice. With 0 or 2 the
// types holding bit 32 or 64 are refused, and the others pass with a notice. Example: 528 is 512 +
// 16, holds neither bit and passes; 96 is 32 + 64 and is refused.
TEST_F(EntryPoints, SpecialImagePolicy) {
    const Signed &s = special_image();
    const std::string file_notice = s.path + " signed with special key will not be booted\n";
    const std::string file_refusal = s.path + " booting not allowed.\n";
    // notice is true only for rows that succeed with a load status other than 1. A refused row has
    // notice false, because it prints the refusal text instead.
    struct Case {
        int load_status;
        uint32_t operation_type;
        cs_status status;
        bool notice;
    } cases[] = {
        {1, 0, cs::status::kOk, false},   {1, 16, cs::status::kOk, false},  {1, 32, cs::status::kOk, false},  {1, 64, cs::status::kOk, false},  {1, 96, cs::status::kOk, false},
        {1, 528, cs::status::kOk, false}, {0, 0, cs::status::kOk, true},    {0, 16, cs::status::kOk, true},   {0, 528, cs::status::kOk, true},  {0, 32, cs::status::kSpecialImageBootFailure, false},
        {0, 64, cs::status::kSpecialImageBootFailure, false}, {0, 96, cs::status::kSpecialImageBootFailure, false}, {2, 32, cs::status::kSpecialImageBootFailure, false}, {2, 0, cs::status::kOk, true},
    };
    Device device;
    for (const Case &c : cases) {
        for (Entry entry : kAllEntries) {
            SCOPED_TRACE(std::string(entry_name(entry)) + " load " + std::to_string(c.load_status) + " op " +
                         std::to_string(c.operation_type));
            // The device lives through the whole table, so the load status is set before each
            // call; otherwise the value of the previous row would decide the result.
            device.set_load_status(c.load_status);
            const Outcome o = verify(entry, s, 1, c.operation_type);
            EXPECT_EQ(o.status, c.status);
            const bool file = entry == Entry::File;
            // Only the file entry point has a path to name. The other two receive memory and speak
            // of "software" in the same sentence.
            const std::string notice = file ? file_notice : "software signed with special key will not be booted\n";
            const std::string refusal = file ? file_refusal : "software booting not allowed.\n";
            if (c.notice) {
                // The notice has to come last, after the hash lines that verbose 1 prints. A
                // notice given before the hashing would fail here.
                EXPECT_TRUE(ends_with(o.out, notice)) << o.out;
            } else {
                EXPECT_FALSE(contains(o.out, notice)) << o.out;
            }
            if (c.status == cs::status::kSpecialImageBootFailure) {
                // Refused before any hashing.
                EXPECT_EQ(o.out, refusal);
            } else {
                EXPECT_FALSE(contains(o.out, refusal));
            }
        }
    }
}

// The load status alternates between 1 and 0 on one device, so a value remembered from the first
// verification would give the wrong status in the second round. Status 21 is the refusal of a
// special image.
TEST_F(EntryPoints, ImageLoadStatusIsAskedOnEveryVerification) {
    Device device;
    const Signed &s = special_image();
    for (int load_status : {1, 0, 1, 0}) {
        device.set_load_status(load_status);
        EXPECT_EQ(verify(Entry::Buffer, s, 0, CS_OP_BOOT).status, load_status == 1 ? 0u : 21u);
    }
    // A production image is never refused.
    EXPECT_EQ(verify(Entry::Buffer, production_image(), 0, CS_OP_BOOT).status, 0u);
}

// The record depends on the whole operation type and on the entry point. Type 96 contains bit 64
// and still leaves no record, and type 64 leaves none when the image comes through the buffer or
// list entry point.
TEST_F(EntryPoints, BootRecordOnlyForFileVerificationOfTypeSixtyFour) {
    struct Case {
        Entry entry;
        uint32_t operation_type;
        bool recorded;
    } cases[] = {
        {Entry::File, CS_OP_BOOT_RECORD, true}, {Entry::File, 96, false},         {Entry::File, 0, false},
        {Entry::File, CS_OP_VERIFIER, false},   {Entry::Buffer, 64, false},       {Entry::Buflist, 64, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(entry_name(c.entry)) + " " + std::to_string(c.operation_type));
        // Each row needs a device of its own: the first row writes a record, and the following
        // rows check that none exists under their device's path.
        Device device;
        const std::string record = device.path() + "/tmp/csinfo";
        EXPECT_EQ(verify(c.entry, production_image(), 0, c.operation_type).status, 0u);
        // Tests for the file in both directions, so a record written when it should not be fails
        // just as an absent one does.
        EXPECT_EQ(access(record.c_str(), F_OK) == 0, c.recorded);
        if (c.recorded) {
            const Bytes text = cstest::read_file(record);
            EXPECT_TRUE(contains(std::string(text.begin(), text.end()), "Production")) << record;
        }
    }
    // A failed verification records nothing.
    Device device;
    // The same operation type as the recording row, with a foreign signature, so the failed
    // verification alone makes the difference.
    EXPECT_EQ(verify(Entry::File, foreign_image(), 0, CS_OP_BOOT_RECORD).status, 19u);
    EXPECT_NE(access((device.path() + "/tmp/csinfo").c_str(), F_OK), 0);
}

// Compares statuses only, with the file entry point as the reference for the other two. The images
// cover success, key, payload, envelope and placement failures.
TEST_F(EntryPoints, AllThreeAgreeOnOneImage) {
    const Signed &good = production_image();
    // Derives a variant from the good image. The new file is written after the change, because the
    // file entry point reads from the path while the other two read s.bytes; with the old path
    // they would be judging different content.
    auto with = [&](auto change) {
        Signed s = good;
        change(s);
        s.path = write_temp(s.bytes);
        return s;
    };
    // The checks at the end pick rows by index (0, 3, 8 and 9), so a new row belongs at the end.
    // Where env_offset grows by 1, env_size shrinks by 1: the range still ends at the same byte,
    // which lets it pass the size check and fail in the parser.
    const Signed cases[] = {
        good,
        special_image(),
        foreign_image(),
        with([](Signed &s) { s.bytes[100] ^= 1; }),                            // payload
        with([](Signed &s) { s.bytes[s.bytes.size() - 100] ^= 1; }),           // signature
        with([](Signed &s) { s.env_offset += 1; s.env_size -= 1; }),           // no envelope there
        with([](Signed &s) { s.env_size -= 4; }),                              // envelope cut short
        with([](Signed &s) { s.bytes.insert(s.bytes.begin(), 0); s.env_offset += 1; }), // shifted
        sign_file(random_bytes(100, 5), {"--key", dev_key("dev-production-1"), "--key-version", "C"}),
        sign_file(random_bytes(100, 6), {"--key", dev_key("dev-production-2"), "--offset", "10"}),
    };
    Device device;
    // Type 0 lets the special image through whatever the load status, while 96 brings the
    // special-image policy into play, so agreement is checked on both paths.
    for (uint32_t operation_type : {0u, 96u}) {
        for (const Signed &s : cases) {
            const Outcome file = verify(Entry::File, s, 0, operation_type);
            EXPECT_EQ(verify(Entry::Buffer, s, 0, operation_type).status, file.status);
            EXPECT_EQ(verify(Entry::Buflist, s, 0, operation_type).status, file.status);
        }
    }
    // Agreement alone would also hold if all three were wrong in the same way, so four rows are
    // tied to fixed statuses: success with either production key, 19 for the changed payload and
    // 51 for key version "C".
    EXPECT_EQ(verify(Entry::File, cases[0]).status, 0u);
    EXPECT_EQ(verify(Entry::File, cases[9]).status, 0u);
    EXPECT_EQ(verify(Entry::File, cases[3]).status, 19u);
    EXPECT_EQ(verify(Entry::File, cases[8]).status, 51u);
}

// Covers the arguments that are refused before any signature is looked at, and the contract of the
// caller's digest buffer.
TEST_F(EntryPoints, ObjectAndDigestSizeChecks) {
    Device device;
    const Signed &s = production_image();
    const auto size = static_cast<int32_t>(s.bytes.size());
    // The cut below relies on this: if bytes followed the envelope, dropping the last one would
    // leave the envelope whole and the size check would not be reached.
    ASSERT_EQ(s.env_offset + s.env_size, size); // the envelope ends the file exactly

    // One byte short of the envelope's end.
    Signed cut = s;
    // env_offset and env_size keep their values, so their sum is now the object size plus one.
    cut.bytes.pop_back();
    cut.path = write_temp(cut.bytes);
    for (Entry entry : kAllEntries) EXPECT_EQ(verify(entry, cut).status, 3u) << entry_name(entry);

    // A path that does not exist and a path that names a directory are told apart by status. The
    // offset 0 and size 10 are only fillers, as neither path gets as far as reading an envelope.
    EXPECT_EQ(cs_verify_digital_signature_file((work_dir().path() + "/no-such-file").c_str(), 0, 10, 0, 0, 0), cs::status::kFileNotVerifiable);
    EXPECT_EQ(cs_verify_digital_signature_file(work_dir().path().c_str(), 0, 10, 0, 0, 0), cs::status::kBadCallerArgument);
    EXPECT_EQ(cs_verify_digital_signature_buffer(nullptr, size, s.env_offset, s.env_size, 0, 0), cs::status::kBadCallerArgument);
    EXPECT_EQ(cs_verify_digital_signature_buflist(nullptr, size, s.env_offset, s.env_size, 0, 0), cs::status::kBadCallerArgument);

    // One byte longer than the digest, so that the last element can show a write past the 64
    // bytes.
    uint8_t hash[65] = {};
    // The buffer really has room, but the stated capacity of 63 is what counts, and it is one less
    // than a SHA-512 digest needs.
    EXPECT_EQ(cs_verify_digital_signature_buffer_returning_hash(s.bytes.data(), size, s.env_offset, s.env_size, 0, 0,
                                                                hash, 63),
              cs::status::kBadCallerArgument);
    // A marker directly behind the digest; it must come out unchanged after the successful call.
    hash[64] = 0xC5;
    EXPECT_EQ(cs_verify_digital_signature_buffer_returning_hash(s.bytes.data(), size, s.env_offset, s.env_size, 0, 0,
                                                                hash, 64),
              cs::status::kOk);
    EXPECT_EQ(Bytes(hash, hash + 64), s.digest);
    EXPECT_EQ(hash[64], 0xC5);
    // The digest is handed back on a signature mismatch too.
    const Signed &bad = foreign_image();
    // hash still holds the digest of the good image from the call above, so the comparison that
    // follows shows that the failing call wrote its own result.
    EXPECT_EQ(cs_verify_digital_signature_buffer_returning_hash(bad.bytes.data(), static_cast<int32_t>(bad.bytes.size()),
                                                                bad.env_offset, bad.env_size, 0, 0, hash, 64),
              cs::status::kVerificationFailure);
    EXPECT_EQ(Bytes(hash, hash + 64), bad.digest);
}

// The wording differs between the entry points and is compared exactly. For the same parse
// failure, File puts a blank before "(55)", Buffer has none, and Buflist puts the reason in
// brackets and the number last.
TEST_F(EntryPoints, ErrorLinesNameTheEntryPoint) {
    Device device;
    const Signed &s = production_image();
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    Signed moved = s;
    // Start one byte later and length one byte less keep the end in place, so the size check
    // passes and the parser is the one to complain, with status 55.
    moved.env_offset += 1;
    moved.env_size -= 1;
    const std::pair<Entry, std::string> cases[] = {
        {Entry::File, "\ncs_verify_digital_signature_file: Failed to parse & verify the Signature Envelope. (55)"
                      "Version not found in signature envelope"},
        {Entry::Buffer, "\ncs_verify_digital_signature_buffer_returning_hash: Failed to parse & verify the Signature "
                        "Envelope.(55)Version not found in signature envelope"},
        {Entry::Buflist, "\ncs_verify_digital_signature_buflist: Failed to parse & verify the Signature Envelope. "
                         "(Version not found in signature envelope)55"},
    };
    for (const auto &[entry, line] : cases) {
        const Outcome o = verify(entry, moved);
        EXPECT_EQ(o.status, cs::status::kEnvVersionNotFound);
        EXPECT_TRUE(contains(o.out, line)) << o.out;
    }
    Signed big = s;
    // The envelope ends the file exactly, so one more byte reaches past the end and the size
    // message appears instead of a parse error. File names the path in it, the other two give the
    // buffer size, and Buflist writes "sign env size" where the others write "sig env size".
    big.env_size += 1;
    EXPECT_TRUE(contains(verify(Entry::File, big).out,
                         "cs_verify_digital_signature_file: file size of " + s.path +
                             " cannot be less than signature envelope offset (" + std::to_string(s.env_offset) +
                             ") + sig env size (" + std::to_string(s.env_size + 1) + ")\n"));
    EXPECT_TRUE(contains(verify(Entry::Buffer, big).out,
                         "cs_verify_digital_signature_buffer_returning_hash: Buffer size (" +
                             std::to_string(s.bytes.size()) + "), cannot be less than signature envelope offset (" +
                             std::to_string(s.env_offset) + ") + sig env size (" + std::to_string(s.env_size + 1) +
                             ")\n"));
    EXPECT_TRUE(contains(verify(Entry::Buflist, big).out,
                         "cs_verify_digital_signature_buflist: Buffer size (" + std::to_string(s.bytes.size()) +
                             "), cannot be less than signature envelope offset (" + std::to_string(s.env_offset) +
                             ") + sign env size (" + std::to_string(s.env_size + 1) + ")\n"));
    EXPECT_TRUE(contains(verify(Entry::File, foreign_image()).out,
                         "\ncs_verify_digital_signature_file: RSA signature verification failed."));
    EXPECT_TRUE(contains(verify(Entry::Buffer, foreign_image()).out,
                         "\ncs_verify_digital_signature_buffer_returning_hash: RSA Signature Verification Failed."));
}

// Goes through the life of an options record: reset, three setters, and the refusal of a null
// record by all four functions.
TEST_F(EntryPoints, OptionsRecord) {
    // Filled with values that differ from the defaults, so that the checks after initialize prove
    // a reset and not just untouched zeros.
    cs_verify_arg arg{1, 64, "image.bin"};
    EXPECT_EQ(cs_verify_arg_initialize(&arg), cs::status::kOk);
    EXPECT_EQ(arg.kvo_md5, 0u);
    EXPECT_EQ(arg.operation_type, 0u);
    EXPECT_EQ(arg.desc_name, nullptr);
    const char *name = "package";
    EXPECT_EQ(cs_verify_arg_enable_kvo_md5(&arg, 1), cs::status::kOk);
    EXPECT_EQ(cs_verify_arg_set_operation_type(&arg, 528), cs::status::kOk);
    EXPECT_EQ(cs_verify_arg_set_desc_name(&arg, name), cs::status::kOk);
    EXPECT_EQ(arg.kvo_md5, 1u);
    EXPECT_EQ(arg.operation_type, 528u);
    // This compares addresses, not text: the record keeps the caller's pointer, so the string must
    // live as long as the record is used.
    EXPECT_EQ(arg.desc_name, name);

    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    cstest::StdoutCapture capture;
    EXPECT_EQ(cs_verify_arg_initialize(nullptr), cs::status::kBadCallerArgument);
    EXPECT_EQ(cs_verify_arg_enable_kvo_md5(nullptr, 1), cs::status::kBadCallerArgument);
    EXPECT_EQ(cs_verify_arg_set_operation_type(nullptr, 1), cs::status::kBadCallerArgument);
    EXPECT_EQ(cs_verify_arg_set_desc_name(nullptr, name), cs::status::kBadCallerArgument);
    // The whole output is compared, so each refused call must print exactly one line that starts
    // with its own name, in the order of the calls.
    EXPECT_EQ(capture.take(), "\ncs_verify_arg_initialize: Invalid argument"
                              "\ncs_verify_arg_enable_kvo_md5: Invalid argument"
                              "\ncs_verify_arg_set_operation_type: Invalid argument"
                              "\ncs_verify_arg_set_desc_name: Invalid argument");
}

// Checks the release function that frees the record along with its buffers, unlike
// cs_cleanup_signature_envelope, which also serves records that are not on the heap.
TEST_F(EntryPoints, HeapEnvelopeRecordRelease) {
    const Signed &s = production_image();
    // The record must come from the library's own allocator, because the release function hands it
    // back there. Zeroed memory gives the parser a record without stray pointers.
    auto *env = static_cast<code_sign_envelope_ *>(cs::alloc_zeroed(sizeof(code_sign_envelope_)));
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(cs_parse_and_verify_signature_envelope(s.bytes.data() + s.env_offset, s.env_size, env), cs::status::kOk);
    cs_enable_debug_flag(CS_DEBUG_VERBOSE, 1);
    cstest::StdoutCapture capture;
    // env points to freed memory after this call and must not be read again, which is why only the
    // output is checked.
    code_sign_cleanup_signature_envelope(env); // the sanitizers see the buffers and the record go
    EXPECT_EQ(capture.take(), "\ncode_sign_cleanup_signature_envelope START");
}

} // namespace
} // namespace vt
