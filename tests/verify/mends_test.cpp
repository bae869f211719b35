// Offsets, sizes and lengths that would make an entry point read outside the object, and the
// second signature checked with its own length when a 512-byte first signature follows it.
#include "verify_fixtures.hpp"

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
        EXPECT_EQ(cs_verify_digital_signature_buflist(c.list.data(), size, s.env_offset, s.env_size, 0, 0), 3u);
    }
    // Entries after the one holding the last byte are never looked at.
    const code_sign_buflist tail[] = {{s.bytes.data(), head}, {s.bytes.data() + head, size - head},
                                      {nullptr, -1}};
    cstest::StdoutCapture quiet;
    EXPECT_EQ(cs_verify_digital_signature_buflist(tail, size, s.env_offset, s.env_size, 0, 0), 0u);
}

// Tag 13 first, a 512-byte tag 11 after it: the signature length is 512, the second signature
// (the one verified) 256 bytes. cs-sign signs no object of this layout, so the envelope is made
// with placeholders, and then signed over the digest the verifier computes with them.
Signed late_long_first_signature(const std::string &second_key) {
    std::string filler = "hex:";
    for (int i = 0; i < 253; ++i) filler += "00";
    const std::vector<std::string> layout{"--sig-len", "512", "--with-second", "--order", "3,7,8,9,10,13,40,11,12",
                                          "--tlv", "40:" + filler};
    const std::string path = work_dir().file("objects/late-long.env");
    std::vector<std::string> args{"envelope", "--out", path, "--json"};
    args.insert(args.end(), layout.begin(), layout.end());
    const std::string json = cs_sign(args);
    const Bytes payload = random_bytes(2000, 32);
    Bytes object = payload;
    const Bytes placeholder = cstest::read_file(path);
    object.insert(object.end(), placeholder.begin(), placeholder.end());
    const auto first = static_cast<int32_t>(payload.size() + *json_number(json, "signature_tlv_offset"));
    const auto second = static_cast<int32_t>(payload.size() + *json_number(json, "second_signature_tlv_offset"));
    Bytes digest(64);
    EXPECT_EQ(code_sign_compute_sha512_buffer(object.data(), static_cast<int32_t>(object.size()), first, second, 515,
                                              digest.data(), 0, 0),
              0u);
    std::string digest_hex;
    for (uint8_t b : digest) digest_hex += "0123456789abcdef"[b >> 4], digest_hex += "0123456789abcdef"[b & 15];

    args = {"envelope", "--out", path, "--digest", digest_hex, "--key", dev_key("dev-production-2"), "--second-key",
            second_key};
    args.insert(args.end(), layout.begin(), layout.end());
    cs_sign(args);
    const Bytes envelope = cstest::read_file(path);
    Signed s;
    s.bytes = payload;
    s.bytes.insert(s.bytes.end(), envelope.begin(), envelope.end());
    s.env_offset = static_cast<int32_t>(payload.size());
    s.env_size = static_cast<int32_t>(envelope.size());
    s.digest = digest;
    s.path = write_temp(s.bytes);
    return s;
}

TEST_F(VerifyBounds, SecondSignatureIsCheckedWithItsOwnLength) {
    Device device;
    const Signed good = late_long_first_signature(dev_key("dev-production-1"));
    const Signed bad = late_long_first_signature(generated_key("other"));
    code_sign_envelope_ env{};
    ASSERT_EQ(cs_parse_and_verify_signature_envelope(good.bytes.data() + good.env_offset, good.env_size, &env), 0u);
    EXPECT_EQ(env.signature_length, 512u);
    EXPECT_NE(env.bitfield & (1u << 12), 0u);
    cs_cleanup_signature_envelope(&env);
    for (Entry entry : kAllEntries) {
        SCOPED_TRACE(entry_name(entry));
        EXPECT_EQ(verify(entry, good).status, 0u);
        EXPECT_EQ(verify(entry, bad).status, 19u);
    }
}

TEST_F(VerifyBounds, OverlappingSignatureFieldsCannotBeHashed) {
    Device device;
    // The 515 bytes skipped at tag 13 run into tag 11, which starts 259 bytes after it.
    const std::string path = work_dir().file("objects/overlap.env");
    const std::string json = cs_sign({"envelope", "--out", path, "--sig-len", "512", "--with-second", "--order",
                                      "3,7,8,9,10,13,11,12", "--json"});
    Bytes object = random_bytes(500, 33);
    const Bytes envelope = cstest::read_file(path);
    Signed s;
    s.env_offset = static_cast<int32_t>(object.size());
    s.env_size = static_cast<int32_t>(envelope.size());
    object.insert(object.end(), envelope.begin(), envelope.end());
    object.insert(object.end(), 300, 0);
    s.bytes = object;
    s.path = write_temp(object);
    for (Entry entry : kAllEntries) EXPECT_EQ(verify(entry, s).status, 3u) << entry_name(entry);
}

} // namespace
} // namespace vt
