// SPDX-License-Identifier: Apache-2.0
// LDWM envelope parsing: the fixed prefix and its per-board header-length rules, the TLV walk,
// the signer identity, the record's buffers and the parameter name tables.
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/alloc.hpp"
#include "support/test_support.hpp"
#include "tlv_fixtures.hpp"
#include "common/status_codes.hpp"

namespace {

using namespace envtest;

// Builds LDWM envelopes byte by byte, runs cs_parse_signature_ldwm_envelope on them and checks the
// status, the record and the printed text. LdwmEnvelope turns a list of TLVs into a region behind
// a 12-byte prefix, parse() calls the parser on a heap copy, and Cleanup releases the buffers that
// the record then owns. Tests vary the TLV list, the prefix, the length handed over or the board
// subtype file. That file must be written before the parse it is meant for, because the
// header-length rule of version 128.1 depends on it. The last test stands apart and checks the
// parameter name tables.
constexpr const char *kSubtypeFile = "sys/bus/platform/devices/cpld/board_subtype";

// Tag 3 wraps the sub-tags 4, 5 and 6 in that order, each with a one-byte tag and a two-byte
// length. With the default serial the value is 28 + 6 + 6 = 40 bytes and the whole TLV 43. The
// tests subtract 3 from its size because signer_id_len leaves out the header of tag 3.
Bytes signer_identity(const Bytes &serial = {0x31, 0x32, 0x33}) {
    return tlv(3, concat({tlv(4, text("CN=rommon;OU=boot;O=maker")), tlv(5, serial), tlv(6, {0xCA, 0xFE, 0x01})}));
}

// The TLVs of a complete LDWM envelope: signer identity, tags 7 to 12, and the LDWM signature
// itself (tag 13, which the parser skips). They end on a multiple of four.
std::vector<Bytes> standard_tlvs(const Bytes &serial = {0x31, 0x32, 0x33}) {
    // Positions matter here, since tests replace or erase entries by index: tag 7 is at 1, tag 11
    // at 5, tag 12 at 6 and tag 13 at 7. With the default serial the sizes add up to 43 + 6 * 4 +
    // 45 = 112.
    return {signer_identity(serial), tlv(7, {1}),  tlv(8, {2}),  tlv(9, {3}),
            tlv(10, {4}),            tlv(11, {1}), tlv(12, {2}), tlv(13, Bytes(42, 0x5A))};
}

// The defaults give a valid 129.1 envelope with H = 112 and 124 bytes in all. Nothing is encoded
// before build() is called, so a test can change the members freely until then.
struct LdwmEnvelope {
    uint8_t major = 129;
    uint8_t minor = 1;
    std::vector<Bytes> tlvs = standard_tlvs();
    bool pad = true;         // close the region on a multiple of four with 0xEB bytes
    size_t trailer = 0;      // bytes after the region (a 128.1 envelope carries 6)
    long header_delta = 0;   // added to the H written in the prefix

    // Joins the TLVs and, with pad set, adds 0xEB bytes up to the next multiple of four: 111 bytes
    // get one, 112 get none. A case that brings its own pad bytes or needs an unaligned end must
    // clear pad, or this loop would change what it tests.
    Bytes region() const {
        Bytes r;
        for (const Bytes &t : tlvs) r.insert(r.end(), t.begin(), t.end());
        while (pad && r.size() % 4 != 0) r.push_back(0xEB);
        return r;
    }
    Bytes build() const {
        const Bytes r = region();
        // H counts the region alone, without prefix and trailer. A header_delta of 1 on the
        // standard region writes 113 while the buffer still holds 112 region bytes, so H and the
        // real length disagree on purpose.
        const uint32_t h = static_cast<uint32_t>(static_cast<long>(r.size()) + header_delta);
        // Bytes 0 to 4 are the version TLV (tag 1, length 2, major, minor) and bytes 5 to 11 the
        // header-length TLV (tag 2, length 4, H with its high byte first). TruncatedPrefixes cuts
        // and edits by these offsets.
        Bytes out{1, 0, 2, major, minor, 2, 0, 4, static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
                  static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
        out.insert(out.end(), r.begin(), r.end());
        out.insert(out.end(), trailer, 0x00);
        return out;
    }
};

// Parses a heap copy of exactly the given bytes, so that any read past them is caught.
struct Parsed {
    cs_status status;
    // Points to buffers that the parser allocated. Copying a Parsed copies the pointers and not
    // the buffers, so they must be released through one copy only.
    code_sign_ldwm_envelope env;
};

Parsed parse(const Bytes &bytes, size_t length) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<long>(length));
    exact.shrink_to_fit();
    // The record starts zeroed, so a parse that stops early leaves null pointers, which both the
    // cleanup and the null checks in the tests depend on.
    Parsed p{};
    // An empty vector may return null from data(), and the parser answers a null envelope with
    // kBadCallerArgument. Passing some non-null address lets length 0 reach the length checks
    // instead.
    p.status = cs_parse_signature_ldwm_envelope(exact.empty() ? reinterpret_cast<const uint8_t *>("") : exact.data(),
                                                static_cast<int32_t>(length), &p.env);
    return p;
}

Parsed parse(const Bytes &bytes) { return parse(bytes, bytes.size()); }

// Runs at the end of the scope, also when an ASSERT leaves the test early. It holds a reference,
// so it has to be declared after the record it cleans up.
struct Cleanup {
    code_sign_ldwm_envelope &env;
    ~Cleanup() { cs_cleanup_ldwm_signature_envelope(&env); }
};

// GoogleTest makes a new fixture object for each test, so a subtype written by one test is not
// carried into the next. A test that never calls set_board runs without a subtype file.
class LdwmEnvelopeTest : public ::testing::Test {
protected:
    void set_board(const std::string &subtype) const { root_.write(kSubtypeFile, subtype); }
    cstest::DeviceRoot root_;
};

TEST_F(LdwmEnvelopeTest, CompleteEnvelopeFillsTheRecord) {
    LdwmEnvelope e;
    Parsed p = parse(e.build());
    Cleanup c{p.env};
    ASSERT_EQ(cs::status::kOk, p.status);
    EXPECT_EQ(129, p.env.version_major);
    EXPECT_EQ(1, p.env.version_minor);
    EXPECT_EQ(e.region().size(), p.env.hdr_length);
    EXPECT_EQ(signer_identity().size() - 3, p.env.signer_id_len);
    EXPECT_STREQ("CN=rommon;OU=boot;O=maker", p.env.signer_name);
    // The serial number lies inside the record as eight bytes, with zeros after the three that
    // were given.
    const uint8_t serial[8] = {0x31, 0x32, 0x33, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(serial, p.env.ca_serial_num, 8));
    ASSERT_NE(nullptr, p.env.ca_name);
    EXPECT_EQ(3, p.env.ca_name_len);
    // Four bytes are compared although ca_name_len is 3, because the buffer holds a zero byte
    // after the counted ones.
    const uint8_t ca_name[4] = {0xCA, 0xFE, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(ca_name, p.env.ca_name, 4));
    EXPECT_EQ(1, p.env.key_type);
    EXPECT_EQ(2, p.env.ldwm_algo);
    EXPECT_EQ(3, p.env.ldwm_sig_type);
    EXPECT_EQ(4, p.env.ldwm_w_param);
    EXPECT_EQ(1, p.env.mts_param);
    EXPECT_EQ(2, p.env.apath_param);
    // Tag n sets bit n - 1, so thirteen tags fill bits 0 to 12.
    EXPECT_EQ(0x1FFFu, p.env.bitfield); // tags 1 to 12 and the skipped tag 13
    LdwmEnvelope unpadded;
    unpadded.pad = false;
    EXPECT_EQ(0u, unpadded.region().size() % 4) << "the fixture's TLVs end on a multiple of four";
}

TEST_F(LdwmEnvelopeTest, OnlyVersions128And129Point1AreSupported) {
    struct Case {
        uint8_t major, minor;
        size_t trailer;
        cs_status expected;
    };
    // Without a board file 128.1 needs six bytes after the region: 12 + 112 + 6 = 130, and 130 -
    // 18 = 112 = H. The 128.2 row has the same trailer, so only its minor version can cause the
    // refusal.
    for (const Case &c : {Case{1, 1, 0, 39}, Case{128, 1, 6, 0}, Case{129, 1, 0, 0}, Case{128, 2, 6, 39},
                          Case{130, 1, 0, 39}, Case{129, 0, 0, 39}}) {
        Parsed p = parse(LdwmEnvelope{.major = c.major, .minor = c.minor, .trailer = c.trailer}.build());
        Cleanup cleanup{p.env};
        EXPECT_EQ(c.expected, p.status) << int(c.major) << "." << int(c.minor);
        EXPECT_EQ(c.major, p.env.version_major);
        // The version numbers are stored before they are judged, but a refused version sets no tag
        // bit, not even the one for tag 1.
        if (c.expected != cs::status::kOk) {
            EXPECT_EQ(0u, p.env.bitfield);
            EXPECT_EQ(nullptr, p.env.signer_name);
        }
    }
}

TEST_F(LdwmEnvelopeTest, TruncatedPrefixes) {
    const Bytes full = LdwmEnvelope{}.build();
    struct Case {
        size_t length;
        cs_status expected;
    };
    // 0-2: no version TLV; 3-4: version value missing; 5-7: no header-length TLV; 8-11: H missing.
    for (const Case &c : {Case{0, 41}, Case{2, 41}, Case{3, 43}, Case{4, 43}, Case{5, 41}, Case{7, 41},
                          Case{8, 43}, Case{11, 43}, Case{12, 43}}) {
        // At length 12 the prefix is complete, yet H still says 112 while 12 - 12 leaves 0, so the
        // header-length rule refuses it.
        Parsed p = parse(full, c.length);
        Cleanup cleanup{p.env};
        EXPECT_EQ(c.expected, p.status) << "length " << c.length;
    }
    code_sign_ldwm_envelope env{};
    EXPECT_EQ(cs::status::kEnvIncomplete, cs_parse_signature_ldwm_envelope(full.data(), -1, &env));

    // One byte of the prefix changed.
    struct Edit {
        const char *what;
        size_t at;
        uint8_t value;
        cs_status expected;
    };
    for (const Edit &edit : {Edit{"version tag", 0, 2, 55}, Edit{"version length", 2, 3, 43},
                             Edit{"header-length tag", 5, 3, 56}, Edit{"header-length length", 7, 2, 43}}) {
        Bytes bad = full;
        bad[edit.at] = edit.value;
        // These edits fail inside the prefix, before the signer identity is reached, so the
        // temporary record owns no buffer that would need a cleanup.
        EXPECT_EQ(edit.expected, parse(bad).status) << edit.what;
    }
}

TEST_F(LdwmEnvelopeTest, NullEnvelopeLeavesTheRecordAlone) {
    code_sign_ldwm_envelope env{};
    // A marker value: if the parser cleared the record before it tested its arguments, key_type
    // would read 0 afterwards.
    env.key_type = 7;
    EXPECT_EQ(cs::status::kBadCallerArgument, cs_parse_signature_ldwm_envelope(nullptr, 10, &env));
    EXPECT_EQ(7, env.key_type);
    const Bytes full = LdwmEnvelope{}.build();
    EXPECT_EQ(cs::status::kBadCallerArgument, cs_parse_signature_ldwm_envelope(full.data(), static_cast<int32_t>(full.size()), nullptr));
    cs_cleanup_ldwm_signature_envelope(nullptr);
}

TEST_F(LdwmEnvelopeTest, HeaderLengthRuleDependsOnVersionAndBoard) {
    struct Case {
        const char *board; // null: no subtype file
        uint8_t major;
        size_t trailer;
        long header_delta;
        cs_status expected;
    };
    // The standard region gives H = 112. With a trailer of 5 a 128.1 envelope has 129 bytes, and
    // 129 - 18 = 111 does not match. For 129.1 the length is 124, so only 124 - 12 = 112 is
    // accepted and a delta of 1 fails.
    const Case cases[] = {
        {nullptr, 129, 0, 0, 0},        // H = length - 12
        {nullptr, 129, 0, 1, 43},       // H = length - 11
        {"MERIDIAN-8\n", 129, 0, 0, 0}, // the board does not matter for 129.1
        {"MERIDIAN-8\n", 129, 0, 1, 43},
        {nullptr, 128, 6, 0, 0},        // H = length - 18
        {nullptr, 128, 5, 0, 43},       // H = length - 17
        {"MERIDIA\n", 128, 6, 0, 0},    // seven letters are not the board
        {"MERIDIA\n", 128, 5, 0, 43},
        {"HALCYON\n", 128, 0, 0, 43},
    };
    for (const Case &c : cases) {
        if (c.board != nullptr) {
            set_board(c.board);
        } else {
            // The rows share one device root, so the file of the row before has to go. If
            // MERIDIAN-8 stayed in place, the next 128.1 row would be held to 2390 bytes and its H
            // of 112 refused.
            std::remove(root_.file(kSubtypeFile).c_str());
        }
        Parsed p = parse(LdwmEnvelope{.major = c.major, .trailer = c.trailer, .header_delta = c.header_delta}.build());
        Cleanup cleanup{p.env};
        EXPECT_EQ(c.expected, p.status) << (c.board ? c.board : "no board") << " " << int(c.major) << " trailer "
                                        << c.trailer << " delta " << c.header_delta;
    }
}

// A 128.1 envelope on a MERIDIAN board declares a 2390-byte region whatever its length.
LdwmEnvelope meridian_envelope(uint32_t h) {
    LdwmEnvelope e;
    e.major = 128;
    // The pad bytes are pushed by hand below. With pad left on, region() would stretch 2390 bytes
    // to 2392.
    e.pad = false;
    Bytes region;
    for (const Bytes &t : e.tlvs) region.insert(region.end(), t.begin(), t.end());
    // Fill with an unknown TLV up to two bytes before the end of the region, then pad bytes.
    const size_t filler = h - 2 - region.size() - 3;
    // For h = 2390 the filler value has 2390 - 2 - 112 - 3 = 2273 bytes, so this TLV ends at 2388
    // and the two pad bytes reach 2390. A value of h below 117 would wrap the unsigned
    // subtraction.
    e.tlvs.push_back(tlv(200, Bytes(filler, 0x77)));
    e.tlvs.push_back({0xEB, 0xEB});
    return e;
}

TEST_F(LdwmEnvelopeTest, MeridianBoardFixesTheHeaderLength) {
    set_board("MERIDIAN-8\n");
    {
        // Accepted whatever the length says: the region is walked to its end. A region of 2390
        // bytes cannot close on a multiple of four, so the pad test is what fails.
        const LdwmEnvelope e = meridian_envelope(2390);
        ASSERT_EQ(2390u, e.region().size());
        Parsed p = parse(e.build());
        Cleanup cleanup{p.env};
        EXPECT_EQ(cs::status::kEnvBadPad, p.status);
        EXPECT_EQ(2390u, p.env.hdr_length);
        EXPECT_EQ(0x1FFFu, p.env.bitfield);
        EXPECT_STREQ("CN=rommon;OU=boot;O=maker", p.env.signer_name);
    }
    {
        // 2388 is refused even though it fits the buffer.
        LdwmEnvelope e = meridian_envelope(2388);
        // Drops the explicit pad bytes and lets region() add them: the TLVs end at 2386 and two
        // 0xEB bytes make 2388. That end is correctly padded, so the fixed length of 2390 is what
        // refuses it.
        e.tlvs.back() = {};
        e.pad = true;
        ASSERT_EQ(2388u, e.region().size());
        Parsed p = parse(e.build());
        Cleanup cleanup{p.env};
        EXPECT_EQ(cs::status::kEnvBadLength, p.status);
        EXPECT_EQ(0u, p.env.hdr_length);
    }
    {
        // Any length from 12 on passes the header test; the walk stops at the bytes handed over
        // (from the first pad byte on, the pad test fails first).
        const Bytes full = meridian_envelope(2390).build();
        // The last length tried is 2400, which hands over 2388 region bytes. The filler TLV ends
        // exactly there, but H still declares two more bytes, so the envelope counts as
        // incomplete.
        for (size_t length = 12; length < 12 + 2389; ++length) {
            Parsed p = parse(full, length);
            Cleanup cleanup{p.env};
            ASSERT_EQ(cs::status::kEnvIncomplete, p.status) << "length " << length;
            ASSERT_EQ(2390u, p.env.hdr_length);
        }
    }
    {
        // A short MERIDIAN envelope whose TLVs are complete before the buffer ends still stops
        // where the buffer does: here inside the region's declared pad bytes.
        LdwmEnvelope e;
        e.major = 128;
        // Adds 2390 - 112 = 2278 to H, so the prefix declares 2390 region bytes in a buffer of 124
        // and the header test passes on this board.
        e.header_delta = 2390 - static_cast<long>(e.region().size());
        const Bytes bytes = e.build();
        Parsed p = parse(bytes);
        Cleanup cleanup{p.env};
        EXPECT_EQ(cs::status::kEnvIncomplete, p.status);
        EXPECT_EQ(0x1FFFu, p.env.bitfield);
    }
}

TEST_F(LdwmEnvelopeTest, BoardSubtypeIsReadForEveryParse) {
    const Bytes bytes = meridian_envelope(2390).build();
    set_board("MERIDIAN-8\n");
    Parsed first = parse(bytes);
    cs_cleanup_ldwm_signature_envelope(&first.env);
    EXPECT_EQ(cs::status::kEnvBadPad, first.status);
    set_board("HALCYON\n"); // now the 128.1 rule needs six bytes after the region
    Parsed second = parse(bytes);
    cs_cleanup_ldwm_signature_envelope(&second.env);
    // The same 2402 bytes now fail on their length, as 2402 - 18 = 2384 is not the declared 2390.
    // A subtype remembered from the first parse would give kEnvBadPad again.
    EXPECT_EQ(cs::status::kEnvBadLength, second.status);
}

TEST_F(LdwmEnvelopeTest, TlvWalkRules) {
    // Repeating tag 0, 7 or 20 is refused, while tag 40 may repeat. Tag 1 is a duplicate at its
    // first use in the region because the prefix has already supplied it.
    struct Case {
        const char *name;
        std::function<void(LdwmEnvelope &)> edit;
        cs_status expected;
    };
    // Offsets start from the 112-byte region. Adding tlv(50, {1, 2, 3}) ends it at 118, so exactly
    // two pad bytes are due. Adding tlv(50, {1}) ends it at 116, where a run of four passes but a
    // single one does not. Rows that set their own ending clear pad, so that region() does not
    // complete it for them.
    const Case cases[] = {
        {"tag 11 of length 2", [](LdwmEnvelope &e) { e.tlvs[5] = tlv(11, {1, 2}); }, cs::status::kEnvBadLength},
        {"tag 7 of length 0", [](LdwmEnvelope &e) { e.tlvs[1] = tlv(7, {}); }, cs::status::kEnvBadLength},
        {"tag 13 empty", [](LdwmEnvelope &e) { e.tlvs[7] = tlv(13, {}); }, cs::status::kOk},
        {"tag 13 long", [](LdwmEnvelope &e) { e.tlvs[7] = tlv(13, Bytes(1500, 1)); }, cs::status::kOk},
        {"tag 14 and 40 skipped", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(14, {1, 2})); e.tlvs.push_back(tlv(40, {})); e.tlvs.push_back(tlv(40, {})); }, cs::status::kOk},
        {"tag 7 twice", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(7, {1})); }, cs::status::kEnvDuplicate},
        {"tag 0 twice", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(0, {})); e.tlvs.push_back(tlv(0, {})); }, cs::status::kEnvDuplicate},
        {"tag 20 twice", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(20, {})); e.tlvs.push_back(tlv(20, {})); }, cs::status::kEnvDuplicate},
        {"tag 1 in the region", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(1, {1, 1})); }, cs::status::kEnvDuplicate},
        {"tag 12 missing", [](LdwmEnvelope &e) { e.tlvs.erase(e.tlvs.begin() + 6); }, cs::status::kEnvMissingFields},
        {"signer identity missing", [](LdwmEnvelope &e) { e.tlvs.erase(e.tlvs.begin()); }, cs::status::kEnvMissingFields},
        {"length past the region", [](LdwmEnvelope &e) { e.tlvs.back() = {13, 0x10, 0x00}; e.pad = false; }, cs::status::kEnvBadLength},
        {"two bytes left", [](LdwmEnvelope &e) { e.tlvs.push_back({50, 0}); e.pad = false; }, cs::status::kEnvIncomplete},
        {"no pad bytes", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(50, {})); e.pad = false; }, cs::status::kEnvBadPad},
        {"wrong pad byte", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(50, {1, 2, 3})); e.tlvs.push_back({0xEB, 0xEA}); e.pad = false; }, cs::status::kEnvBadPad},
        {"two pad bytes", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(50, {1, 2, 3})); e.tlvs.push_back({0xEB, 0xEB}); e.pad = false; }, cs::status::kOk},
        {"third pad byte", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(50, {1, 2, 3})); e.tlvs.push_back({0xEB, 0xEB, 0xEB}); e.pad = false; }, cs::status::kEnvBadPad},
        {"pad on an aligned end", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(50, {1})); e.tlvs.push_back({0xEB}); e.pad = false; }, cs::status::kEnvBadPad},
        {"four pad bytes", [](LdwmEnvelope &e) { e.tlvs.push_back(tlv(50, {1})); e.tlvs.push_back({0xEB, 0xEB, 0xEB, 0xEB}); e.pad = false; }, cs::status::kOk},
        {"S of 0", [](LdwmEnvelope &e) { e.tlvs[0] = tlv(3, {}); }, cs::status::kEnvIncomplete},
        {"sub-tags 5, 4, 6", [](LdwmEnvelope &e) { e.tlvs[0] = tlv(3, concat({tlv(5, {1}), tlv(4, {2}), tlv(6, {3})})); }, cs::status::kEnvBadSignerIdTag},
        {"sub-tags 4, 6", [](LdwmEnvelope &e) { e.tlvs[0] = tlv(3, concat({tlv(4, {1}), tlv(6, {3})})); }, cs::status::kEnvBadSignerIdTag},
        {"only sub-tag 4", [](LdwmEnvelope &e) { e.tlvs[0] = tlv(3, tlv(4, {1})); }, cs::status::kEnvIncomplete},
        {"extra byte in S", [](LdwmEnvelope &e) { e.tlvs[0] = tlv(3, concat({tlv(4, {1}), tlv(5, {2}), tlv(6, {3}), {0}})); }, cs::status::kEnvBadSignerIdLength},
        {"sub-TLV past S", [](LdwmEnvelope &e) { e.tlvs[0] = tlv(3, concat({tlv(4, {1}), tlv(5, {2}), {6, 0, 9, 1}})); }, cs::status::kEnvBadSignerIdLength},
        {"sub-TLV header cut", [](LdwmEnvelope &e) { e.tlvs[0] = tlv(3, concat({tlv(4, {1}), tlv(5, {2}), {6, 0}})); }, cs::status::kEnvIncomplete},
    };
    for (const Case &c : cases) {
        // Each row starts from a new envelope, because the edits find their TLVs by the original
        // index.
        LdwmEnvelope e;
        c.edit(e);
        Parsed p = parse(e.build());
        Cleanup cleanup{p.env};
        EXPECT_EQ(c.expected, p.status) << c.name;
    }
}

TEST_F(LdwmEnvelopeTest, FailedParseKeepsWhatWasSeen) {
    LdwmEnvelope e;
    e.tlvs.push_back(tlv(9, {1})); // duplicate after everything else was read
    Parsed p = parse(e.build());
    Cleanup cleanup{p.env};
    EXPECT_EQ(cs::status::kEnvDuplicate, p.status);
    EXPECT_EQ(0x1FFFu, p.env.bitfield);
    EXPECT_STREQ("CN=rommon;OU=boot;O=maker", p.env.signer_name);

    LdwmEnvelope empty;
    empty.tlvs.clear();
    // With H = 0 the length rule still holds (12 - 12 = 0) and the walk has nothing to read. Only
    // the prefix tags 1 and 2 are recorded, which gives 0x3.
    Parsed h0 = parse(empty.build());
    EXPECT_EQ(cs::status::kEnvMissingFields, h0.status);
    EXPECT_EQ(0x3u, h0.env.bitfield);
    EXPECT_EQ(0u, h0.env.hdr_length);
}

TEST_F(LdwmEnvelopeTest, SerialNumberFieldEndsWithAZeroByte) {
    struct Case {
        Bytes serial;
        Bytes field;
    };
    Bytes long_serial(64);
    // The values count down from 0xF0, so neighbouring bytes differ and a copy from the wrong
    // place would show.
    for (size_t i = 0; i < long_serial.size(); ++i) long_serial[i] = static_cast<uint8_t>(0xF0 - i);
    const Case cases[] = {
        {{0x31, 0x32, 0x33}, {0x31, 0x32, 0x33, 0, 0, 0, 0, 0}},
        {{}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 0}},
        // Longer values are kept to the field: the first seven bytes and the closing zero.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {1, 2, 3, 4, 5, 6, 7, 0}},
        {long_serial, {0xF0, 0xEF, 0xEE, 0xED, 0xEC, 0xEB, 0xEA, 0}},
    };
    for (const Case &c : cases) {
        LdwmEnvelope e;
        e.tlvs = standard_tlvs(c.serial);
        const Bytes bytes = e.build();
        // The record alone on the heap, so that a write past it is caught.
        auto env = std::make_unique<code_sign_ldwm_envelope>();
        const cs_status status = cs_parse_signature_ldwm_envelope(bytes.data(), static_cast<int32_t>(bytes.size()), env.get());
        Cleanup cleanup{*env};
        ASSERT_EQ(cs::status::kOk, status) << c.serial.size();
        EXPECT_EQ(c.field, Bytes(env->ca_serial_num, env->ca_serial_num + 8)) << c.serial.size();
        // The fields around the serial number are intact.
        EXPECT_STREQ("CN=rommon;OU=boot;O=maker", env->signer_name);
        ASSERT_NE(nullptr, env->ca_name);
        EXPECT_EQ(0xCA, env->ca_name[0]);
        EXPECT_EQ(3, env->ca_name_len);
        EXPECT_EQ(0x1FFFu, env->bitfield);
        // The length covers the whole serial even when the field cuts it short: 64 bytes give 28 +
        // 67 + 6 = 101.
        EXPECT_EQ(signer_identity(c.serial).size() - 3, env->signer_id_len);
    }
}

TEST_F(LdwmEnvelopeTest, AllocationFailures) {
    const Bytes bytes = LdwmEnvelope{}.build();
    // The parser makes two counted allocations, the signer name and then the CA name; the serial
    // needs none. The vector inside parse() is not counted, or n = 1 would fail there and not in
    // the parser.
    for (unsigned n : {1u, 2u}) {
        cs::test::fail_allocation(n);
        Parsed p = parse(bytes);
        cs::test::fail_allocation(0);
        EXPECT_EQ(cs::status::kNoMemory, p.status) << n;
        // Failure 1 leaves no name, while failure 2 keeps the name that was already stored until
        // the cleanup frees it and sets the pointer to null.
        EXPECT_EQ(n == 1, p.env.signer_name == nullptr);
        EXPECT_EQ(nullptr, p.env.ca_name);
        cs_cleanup_ldwm_signature_envelope(&p.env);
        EXPECT_EQ(nullptr, p.env.signer_name);
    }
}

TEST_F(LdwmEnvelopeTest, ErrorsAreReportedOnTheErrorsClassOnly) {
    LdwmEnvelope e;
    e.major = 130;
    const Bytes bytes = e.build();
    {
        cstest::StdoutCapture cap;
        Parsed p = parse(bytes);
        EXPECT_EQ(cs::status::kEnvUnsupportedVersion, p.status);
        EXPECT_EQ("", cap.take());
    }
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    cstest::StdoutCapture cap;
    const Parsed p = parse(bytes);
    // The debug flag outlives this test, so it is switched off again before anything else can
    // print under it.
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 0);
    EXPECT_EQ(cs::status::kEnvUnsupportedVersion, p.status);
    EXPECT_EQ("\nUnsupported version 130.1, only 128.1 and 129.1 supported", cap.take());
}

TEST(LdwmNames, FiveTablesWithUnknownAboveFour) {
    using Decoder = const char *(*)(uint32_t);
    struct Table {
        Decoder decode;
        std::vector<std::string> names;
    };
    const Table tables[] = {
        {code_sign_ldwm_decode_algo_string,
         {"ALGO_RSVD", "SHA256_TRUNC_1", "SHA256_TRUNC_2", "SHA256_TRUNC_4", "SHA256_TRUNC_8"}},
        {code_sign_ldwm_decode_sig_string,
         {"SIGNATURE_RSVD", "SIGNATURE_Y265", "SIGNATURE_Y133", "SIGNATURE_Y67", "SIGNATURE_Y34"}},
        {code_sign_ldwm_decode_w_parm_string, {"W_RSVD", "W_ONE", "W_TWO", "W_FOUR", "W_EIGHT"}},
        {code_sign_ldwm_decode_mts_algo_string,
         {"MTS_ALGO_RSVD", "MTS_K2_H20", "MTS_K4_H10", "MTS_K8_H7", "MTS_K16_H5"}},
        {code_sign_ldwm_decode_mts_path_string,
         {"MTS_PATH_RSVD", "MTS_PATH_T20", "MTS_PATH_T30", "MTS_PATH_T49", "MTS_PATH_T75"}},
    };
    for (const Table &t : tables) {
        for (uint32_t code = 0; code < t.names.size(); ++code) EXPECT_EQ(t.names[code], t.decode(code));
        // 5 is the first code past the names, 255 the largest byte and 0xFFFFFFFF the largest
        // argument, so a lookup without an upper bound would read outside its table.
        for (uint32_t code : {5u, 255u, 0xFFFFFFFFu}) EXPECT_STREQ("Unknown", t.decode(code)) << t.names[0];
    }
}

} // namespace
