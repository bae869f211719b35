// SPDX-License-Identifier: Apache-2.0
// Bounds: every prefix of a valid envelope, every shortened region, and single-byte corruptions
// parse to a status without reading past the bytes handed over. Each input is a heap copy of
// exactly its length, so AddressSanitizer reports any read beyond it.
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "envelope/envelope_builder.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

#include <string>
#include <vector>

namespace {

using namespace envtest;

// Every kind of TLV: the required ones, a second signature, a key identifier and an unknown
// tag, ending at 1 mod 4 so that three pad bytes follow.
Envelope full_envelope() {
    Envelope e = standard_envelope();
    e.append(tlv(CS_ENV_TAG_SIGNATURE_V2, signature_bytes(256, 4)));
    e.append(key_id_tlv(0x1122334455667788ull));
    e.append(tlv(77, {1, 2, 3}));
    e.end_at_residue(1);
    return e;
}

constexpr std::size_t kRequiredItems = 7; // the first seven TLVs of the standard envelope

// The parser's status for the first n bytes of the envelope, its header length unchanged.
cs_status expected_for_prefix(std::size_t n, std::size_t full) {
    if (n < 3) return 55;
    if (n < 5) return 52;
    if (n < 8) return 41;
    if (n < 12) return 43;
    if (n < full) return 53;
    return 0;
}

TEST(EnvelopeBounds, EveryPrefixOfAValidEnvelope) {
    const Bytes full = full_envelope().build();
    cstest::StdoutCapture quiet; // key identifier lines
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const HeapCopy copy(full, n);
        const cs_status expected = expected_for_prefix(n, full.size());
        {
            ParsedEnvelope parsed;
            EXPECT_EQ(expected, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env)) << "n=" << n;
        }
        ParsedEnvelope validated;
        EXPECT_EQ(expected, cs_parse_and_verify_signature_envelope(copy.data(), copy.length(), &validated.env))
            << "n=" << n;
        if (expected != cs::status::kOk) {
            EXPECT_TRUE(validated.holds_no_buffers()) << "n=" << n;
        }
    }
}

// The region cut at every length c with the header length saying c: TLV lengths and the
// signer identity then point past the end of what was handed over.
TEST(EnvelopeBounds, EveryShortenedRegion) {
    const Envelope e = full_envelope();
    struct Item {
        std::size_t start, size;
    };
    std::vector<Item> items;
    std::size_t at = 0;
    for (const Bytes &t : e.tlvs) {
        items.push_back({at, t.size()});
        at += t.size();
    }
    const std::size_t tlv_end = at;
    const std::size_t required_end = items[kRequiredItems - 1].start + items[kRequiredItems - 1].size;
    const Bytes full = e.build();
    ASSERT_EQ(tlv_end + 3, e.region_length());

    cstest::StdoutCapture quiet;
    for (std::size_t cut = 0; cut <= e.region_length(); ++cut) {
        cs_status expected = 0;
        bool inside = false;
        for (const Item &item : items) {
            if (cut > item.start && cut < item.start + item.size) {
                expected = cut - item.start <= 2 ? 41 : 43;
                inside = true;
            }
        }
        if (!inside) {
            if (cut < required_end) {
                expected = 54;
            } else if (cut > tlv_end) {
                expected = cut == e.region_length() ? 0 : 44;
            } else {
                expected = cut % 4 == 0 ? 0 : 44;
            }
        }
        Bytes bytes = full;
        bytes[8] = static_cast<uint8_t>(cut >> 24);
        bytes[9] = static_cast<uint8_t>(cut >> 16);
        bytes[10] = static_cast<uint8_t>(cut >> 8);
        bytes[11] = static_cast<uint8_t>(cut);
        const HeapCopy copy(bytes, 12 + cut);
        ParsedEnvelope parsed;
        EXPECT_EQ(expected, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env)) << "cut=" << cut;
    }
}

TEST(EnvelopeBounds, LengthsPointingPastTheEnd) {
    struct Case {
        const char *cause;
        Bytes bytes;
        cs_status status;
    };
    Envelope long_signature = standard_envelope();
    long_signature.replace(CS_ENV_TAG_SIGNATURE, tlv_declared(CS_ENV_TAG_SIGNATURE, 512, signature_bytes(256, 1)));
    long_signature.remove(CS_ENV_TAG_KEY_VERSION);
    long_signature.pads = Bytes{};
    Envelope long_identity = standard_envelope();
    long_identity.tlvs = {tlv_declared(CS_ENV_TAG_SIGNER_ID, 0xFFFF, signer_identity_value())};
    long_identity.pads = Bytes{};
    Envelope huge_header = standard_envelope();
    huge_header.hdr_length = 0xFFFFFFFFu;
    Envelope max_length_field = standard_envelope();
    max_length_field.append(tlv_declared(200, 0xFFFF, {}));
    max_length_field.pads = Bytes{};
    const Case cases[] = {
        {"signature length past the region", long_signature.build(), cs::status::kEnvBadLength},
        {"signer identity length past the region", long_identity.build(), cs::status::kEnvBadLength},
        {"header length past the input", huge_header.build(), cs::status::kEnvBadHeaderLength},
        {"largest TLV length at the end", max_length_field.build(), cs::status::kEnvBadLength},
    };
    for (const Case &c : cases) {
        const HeapCopy copy(c.bytes);
        ParsedEnvelope parsed;
        EXPECT_EQ(c.status, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env)) << c.cause;
    }
}

// Every byte replaced by a few telling values: whatever the status, nothing is read past the
// input and a failed validation leaves no buffers.
TEST(EnvelopeBounds, SingleByteCorruptions) {
    const Bytes full = full_envelope().build();
    cstest::StdoutCapture quiet;
    for (std::size_t i = 0; i < full.size(); ++i) {
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xEB}, static_cast<uint8_t>(full[i] ^ 0x80)}) {
            Bytes bytes = full;
            bytes[i] = value;
            const HeapCopy copy(bytes);
            {
                ParsedEnvelope parsed;
                (void)cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env);
            }
            ParsedEnvelope validated;
            if (cs_parse_and_verify_signature_envelope(copy.data(), copy.length(), &validated.env) != 0) {
                EXPECT_TRUE(validated.holds_no_buffers()) << "byte " << i << " = " << int{value};
            }
        }
    }
}

} // namespace
