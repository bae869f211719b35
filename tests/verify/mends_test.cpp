// SPDX-License-Identifier: Apache-2.0
// Offsets, sizes and lengths that would make an entry point read outside the object, and
// signature fields whose skips would leave bytes of the object unhashed.
#include "verify_fixtures.hpp"

#include "envelope/envelope_builder.hpp"
#include "support/change_during_reads.hpp"
#include "common/status_codes.hpp"

#include <algorithm>
#include <filesystem>

#include <climits>

namespace vt {
namespace {

class VerifyBounds : public VerifyTest {};

const Signed &small_image() {
    static const Signed s = sign_file(random_bytes(1000, 31), {"--key", dev_key("dev-production-1")});
    return s;
}

cs_status verify_with(Entry entry, const Signed &s, int32_t object_size, int32_t env_offset, int32_t env_size) {
    cstest::StdoutCapture quiet;
    switch (entry) {
    case Entry::File:
        return cs_verify_digital_signature_file(s.path.c_str(), env_offset, env_size, 0, 0, 0);
    case Entry::Buffer:
        return cs_verify_digital_signature_buffer(s.bytes.data(), object_size, env_offset, env_size, 0, 0);
    case Entry::Buflist: {
        const code_sign_buflist list[] = {{s.bytes.data(), static_cast<int32_t>(s.bytes.size())}};
        return cs_verify_digital_signature_buflist(list, object_size, env_offset, env_size, 0, 0);
    }
    }
    return 0;
}

TEST_F(VerifyBounds, NegativeAndOverflowingPlacesAreRefused) {
    Device device;
    const Signed &s = small_image();
    const auto size = static_cast<int32_t>(s.bytes.size());
    struct Case {
        const char *name;
        int32_t object_size; // buffer entry points only
        int32_t env_offset;
        int32_t env_size;
    } cases[] = {
        {"negative offset, end inside", size, -8, 16},
        {"negative offset, envelope's own size", size, -s.env_size, s.env_size},
        {"negative size", size, s.env_offset, -1},
        {"both negative", size, -1, -1},
        {"offset + size wraps below zero", size, INT32_MAX - 4, 10},
        {"size + offset wraps", size, 10, INT32_MAX},
        {"smallest offset", size, INT32_MIN, 100},
    };
    for (const Case &c : cases) {
        for (Entry entry : kAllEntries) {
            SCOPED_TRACE(std::string(c.name) + " " + entry_name(entry));
            EXPECT_EQ(verify_with(entry, s, c.object_size, c.env_offset, c.env_size), 3u);
        }
    }
    for (int32_t object_size : {-1, INT32_MIN}) {
        EXPECT_EQ(verify_with(Entry::Buffer, s, object_size, 0, 0), 3u);
        EXPECT_EQ(verify_with(Entry::Buflist, s, object_size, 0, 0), 3u);
    }
    ASSERT_EQ(verify_with(Entry::Buflist, s, size, s.env_offset, s.env_size), 0u);
}

TEST_F(VerifyBounds, NegativeListEntryIsRefused) {
    Device device;
    const Signed &s = small_image();
    const auto size = static_cast<int32_t>(s.bytes.size());
    const int32_t head = s.env_offset;
    const struct {
        const char *name;
        std::vector<code_sign_buflist> list;
    } cases[] = {
        {"before the envelope", {{s.bytes.data(), -5}, {s.bytes.data(), size}}},
        {"after the envelope's entry", {{s.bytes.data(), head}, {s.bytes.data() + head, size - head - 1},
                                        {s.bytes.data(), -1}, {s.bytes.data() + size - 1, 1}}},
        {"inside the envelope", {{s.bytes.data(), head + 10}, {s.bytes.data(), -10},
                                 {s.bytes.data() + head + 10, size - head - 10}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cstest::StdoutCapture quiet;
        EXPECT_EQ(cs_verify_digital_signature_buflist(c.list.data(), size, s.env_offset, s.env_size, 0, 0), cs::status::kBadCallerArgument);
    }
    // Entries after the one holding the last byte are never looked at.
    const code_sign_buflist tail[] = {{s.bytes.data(), head}, {s.bytes.data() + head, size - head},
                                      {nullptr, -1}};
    cstest::StdoutCapture quiet;
    EXPECT_EQ(cs_verify_digital_signature_buflist(tail, size, s.env_offset, s.env_size, 0, 0), cs::status::kOk);
}

// An object of 500 random bytes, the envelope, and 300 more bytes.
Signed object_around(const envtest::Bytes &envelope) {
    Bytes object = random_bytes(500, 33);
    Signed s;
    s.env_offset = static_cast<int32_t>(object.size());
    s.env_size = static_cast<int32_t>(envelope.size());
    object.insert(object.end(), envelope.begin(), envelope.end());
    object.insert(object.end(), 300, 0);
    s.bytes = object;
    s.path = write_temp(object);
    return s;
}

// Both signature fields are skipped with the later signature's length. With tag 13 first and a
// 512-byte tag 11 after it, 515 bytes would be skipped at tag 13, whose TLV is 259 bytes long:
// the 256 bytes after it (here signer fields that reports show) would be neither hashed nor
// signed. Every entry point refuses the envelope before anything is hashed.
TEST_F(VerifyBounds, SkipPastTheSecondSignatureIsRefused) {
    Device device;
    using namespace envtest;
    const Bytes second = tlv(CS_ENV_TAG_SIGNATURE_V2, signature_bytes(256, 3));
    const Bytes long_first = tlv(CS_ENV_TAG_SIGNATURE, signature_bytes(512, 5));
    const Bytes signer = tlv(CS_ENV_TAG_SIGNER_ID, signer_identity_value());
    // Signer fields of 256 bytes in all: name 224, serial 8 and CA name 12 bytes with their headers.
    const Bytes signer_256 = tlv(CS_ENV_TAG_SIGNER_ID, signer_identity_value(std::string(224, 'x')));
    const auto with_order = [](std::vector<Bytes> first) {
        Envelope e = standard_envelope();
        e.remove(CS_ENV_TAG_SIGNATURE).remove(CS_ENV_TAG_SIGNER_ID);
        e.tlvs.insert(e.tlvs.begin(), first.begin(), first.end());
        return e.build();
    };
    const struct {
        const char *name;
        Bytes envelope;
        cs_status status;
    } cases[] = {
        // The signer fields lie in the 256 bytes after tag 13: the attack on what reports show.
        {"signer fields after tag 13", with_order({second, signer_256, long_first}), 46},
        {"filler after tag 13", with_order({signer, second, filler(256), long_first}), cs::status::kEnvBadSignatureLength},
        // Adjacent fields: the skip at tag 13 runs into tag 11.
        {"adjacent fields", with_order({signer, second, long_first}), 46},
        // The other order skips 259 bytes at a 515-byte tag 11: more is hashed than needed, and
        // the (made up) signatures are checked.
        {"512-byte tag 11 first", with_order({signer, long_first, second}), 19},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes &envelope = c.envelope;
        code_sign_envelope_ env{};
        // The parser still reads the layout as it always has.
        const cs_status parsed = cs_parse_and_verify_signature_envelope(
            envelope.data(), static_cast<int32_t>(envelope.size()), &env);
        cs_cleanup_signature_envelope(&env);
        ASSERT_EQ(parsed, cs::status::kOk);
        const Signed s = object_around(envelope);
        for (Entry entry : kAllEntries) EXPECT_EQ(verify(entry, s).status, c.status) << entry_name(entry);
    }
}

// A file that holds a forged envelope (another signer, the genuine signature) while its
// envelope is read and the genuine one while it is hashed would verify, and the boot-up record
// would show the forged signer. The envelope read back while hashing is held against the copy
// that was parsed: the verification fails and nothing is recorded.
TEST_F(VerifyBounds, EnvelopeSwappedWhileTheFileIsReadIsNotVerified) {
    Device device;
    const Signed s = sign_file(random_bytes(200000, 34), {"--key", dev_key("dev-production-1")});
    code_sign_envelope_ env{};
    ASSERT_EQ(cs_parse_and_verify_signature_envelope(s.bytes.data() + s.env_offset, s.env_size, &env), cs::status::kOk);
    const std::string signer = env.signer_name;
    cs_cleanup_signature_envelope(&env);
    const auto at = std::search(s.bytes.begin(), s.bytes.end(), signer.begin(), signer.end()) - s.bytes.begin();
    ASSERT_LT(static_cast<std::size_t>(at), s.bytes.size());
    Bytes forged = s.bytes;
    forged[static_cast<std::size_t>(at)] ^= 0x20; // the signer's first letter in the other case

    const std::string path = write_temp(forged);
    const std::string record = device.path() + "/tmp/csinfo";
    cs_status status = 0;
    {
        const cstest::ChangeDuringReads during([&] { cstest::write_file(path, s.bytes); });
        cstest::StdoutCapture quiet;
        status = cs_verify_digital_signature_file(path.c_str(), s.env_offset, s.env_size, 0, 0, CS_OP_BOOT_RECORD);
    }
    EXPECT_EQ(status, cs::status::kFileReadFailure);
    EXPECT_FALSE(std::filesystem::exists(record));
    // The genuine file verifies and is recorded with its signer.
    cstest::StdoutCapture quiet;
    ASSERT_EQ(cs_verify_digital_signature_file(path.c_str(), s.env_offset, s.env_size, 0, 0, CS_OP_BOOT_RECORD), cs::status::kOk);
    const Bytes text = cstest::read_file(record);
    EXPECT_NE(std::string(text.begin(), text.end()).find(signer.substr(3, 6)), std::string::npos);
}

} // namespace
} // namespace vt
