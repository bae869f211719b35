// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace {

using Lookup = const char *(*)(uint32_t);

// Each row ties a lookup function to one index and the exact text it must give back, so functions
// of the same signature can share a single loop. The boundary test walks these rows, while the
// tests after it call the functions directly for wrapped negative values, shared texts and the
// whole status list. No state passes between the tests, so they can run in any order.
struct LookupCase {
    // Serves the failure message, since a function pointer has no readable name to print. Nothing
    // ties it to the pointer beside it, so a copied row needs both changed.
    const char *lookup_name;
    Lookup lookup;
    // Unsigned and 32 bits wide, so UINT32_MAX is the largest index a row can hold. A plain -1 in
    // a row would not compile, because braces forbid the narrowing; the negative case therefore
    // has its own test.
    uint32_t index;
    // Compared character by character, including trailing spaces, newlines and conversions such as
    // %s or %d. These texts are treated as plain data here and are not formatted.
    const char *expected;
};

// The first and last row of every table, the first index past it and the largest index.
// One row per lookup and index: the rows are data and alike by design.
const LookupCase kLookupCases[] = {
    {"error_string", code_sign_decode_error_string, 0, "No error"},
    {"error_string", code_sign_decode_error_string, 3, "Invalid paramter value passed by caller"},
    {"error_string", code_sign_decode_error_string, 54, "Signature envelope has missing fields"},
    {"error_string", code_sign_decode_error_string, 88, "Vetch/Sorrel failure."},
    {"error_string", code_sign_decode_error_string, 89, "Unknown error code"},
    {"error_string", code_sign_decode_error_string, UINT32_MAX, "Unknown error code"},
    {"error_msg_string", code_sign_decode_error_msg_string, 0, "%%Error decoding platform information for %s: %s\n"},
    {"error_msg_string", code_sign_decode_error_msg_string, 20, "%%Error retrieving information for %s\n"},
    {"error_msg_string", code_sign_decode_error_msg_string, 21, "Unknown error msg"},
    {"error_msg_string", code_sign_decode_error_msg_string, UINT32_MAX, "Unknown error msg"},
    {"entity_string", code_sign_decode_entity_string, 0, "SYSTEM IMAGE"},
    {"entity_string", code_sign_decode_entity_string, 6, "QUOR IMAGE"},
    {"entity_string", code_sign_decode_entity_string, 7, "Bootloader Verifier"},
    {"entity_string", code_sign_decode_entity_string, 8, "Unknown entity"},
    {"entity_string", code_sign_decode_entity_string, UINT32_MAX, "Unknown entity"},
    {"key_storage_type_string", code_sign_decode_key_storage_type_string, 0, "Primary"},
    {"key_storage_type_string", code_sign_decode_key_storage_type_string, 4, "Secondary Rollover"},
    {"key_storage_type_string", code_sign_decode_key_storage_type_string, 5, "Unknown"},
    {"key_storage_type_string", code_sign_decode_key_storage_type_string, UINT32_MAX, "Unknown"},
    {"key_record_decode_name", code_sign_key_record_decode_name, 0, "Do Not Use"},
    {"key_record_decode_name", code_sign_key_record_decode_name, 8, "Signed Hash"},
    {"key_record_decode_name", code_sign_key_record_decode_name, 9, "UNKNOWN TYPE"},
    {"key_record_decode_name_v2", code_sign_key_record_decode_name_v2, 0, "Do Not Use"},
    {"key_record_decode_name_v2", code_sign_key_record_decode_name_v2, 7, "Signed Hash"},
    {"key_record_decode_name_v2", code_sign_key_record_decode_name_v2, 8, "Do Not Use"},
    {"key_record_decode_name_v2", code_sign_key_record_decode_name_v2, 16, "Do Not Use"},
    {"key_record_decode_name_v2", code_sign_key_record_decode_name_v2, 17, "Key Type"},
    {"key_record_decode_name_v2", code_sign_key_record_decode_name_v2, 23, "Product Name"},
    {"key_record_decode_name_v2", code_sign_key_record_decode_name_v2, 24, "UNKNOWN TYPE"},
    {"get_keyname", code_sign_get_keyname, 0, "NULL KEY"},
    {"get_keyname", code_sign_get_keyname, 3, "ROV"},
    {"get_keyname", code_sign_get_keyname, 4, "UNKNOWN TYPE"},
    {"get_key_string", code_sign_get_key_string, 0, "Do Not Use"},
    {"get_key_string", code_sign_get_key_string, 3, "Rollover"},
    {"get_key_string", code_sign_get_key_string, 4, "Unknown"},
    {"get_key_string", code_sign_get_key_string, UINT32_MAX, "Unknown"},
    {"show_msgs", code_sign_decode_show_msgs, 0, "Verifier Information"},
    {"show_msgs", code_sign_decode_show_msgs, 21, "Modulus (%d bytes)   :"},
    {"show_msgs", code_sign_decode_show_msgs, 32, "4096-bit "},
    {"show_msgs", code_sign_decode_show_msgs, 33, "Unknown show message"},
    {"show_msgs", code_sign_decode_show_msgs, UINT32_MAX, "Unknown show message"},
};

// Neighbouring rows pin where a table ends: status 88 must still give its own text and 89 the
// fallback, so adding a status means changing both rows. The fallback wording differs between
// functions, for example "Unknown", "Unknown entity" and "UNKNOWN TYPE". The v2 name rows also pin
// an inner boundary: 7 gives "Signed Hash", 8 and 16 give "Do Not Use", and 17 starts again with
// "Key Type".
TEST(Lookups, RowsAtTheBoundariesAndFallbacks) {
    for (const LookupCase &c : kLookupCases) {
        // An EXPECT rather than an ASSERT, so one wrong row does not hide those after it. The
        // streamed name and index identify the row, as the macro itself would show the same
        // expression for all of them. A null result counts as a mismatch and is not dereferenced
        // by the comparison.
        EXPECT_STREQ(c.expected, c.lookup(c.index)) << c.lookup_name << "(" << c.index << ")";
    }
}

// A value passed in as a negative int arrives as a large unsigned index.
TEST(Lookups, NegativeIndexTakesTheFallback) {
    // Conversion to uint32_t works modulo 2^32, so -1 becomes 4294967295, the same index as the
    // UINT32_MAX rows. This holds on any platform, whatever the width of int.
    const int minus_one = -1;
    EXPECT_STREQ("Unknown error code", code_sign_decode_error_string(static_cast<uint32_t>(minus_one)));
    EXPECT_STREQ("Unknown entity", code_sign_decode_entity_string(static_cast<uint32_t>(minus_one)));
}

// Texts are not unique, so a text cannot be turned back into its code: 1 and 13 share one, as do 2
// and 17, and 6, 7 and 18. The comparison is by content, so it does not matter whether equal
// literals share an address.
TEST(Lookups, DuplicateTextsAreDistinctCodes) {
    // Comparing two lookups shows that they agree, not what they say; the wording of both codes is
    // pinned in the full list below.
    EXPECT_STREQ(code_sign_decode_error_string(1), code_sign_decode_error_string(13));
    // Fixes the wording of 17 first, so that the next comparison pins 2 to the same literal.
    EXPECT_STREQ("Unable to allocate memory", code_sign_decode_error_string(17));
    EXPECT_STREQ(code_sign_decode_error_string(2), code_sign_decode_error_string(17));
    for (uint32_t code : {6u, 7u, 18u}) EXPECT_STREQ("Unsupported file format", code_sign_decode_error_string(code));
    // Codes 8 and 9 differ only in the case of one letter. EXPECT_STREQ is case-sensitive, so
    // exchanging the two or unifying their spelling fails here.
    EXPECT_STREQ("Invalid Image", code_sign_decode_error_string(8));
    EXPECT_STREQ("Invalid image", code_sign_decode_error_string(9));
}

// Every status text as the status table documents it, row by row, written out here rather than
// read back from the list the library's table is generated from: a text exchanged between two
// codes, or one edited, shows as the code whose line an operator would misread.
TEST(Lookups, EveryStatusTextAsDocumented) {
    // The position in the array is the status code; the numbers in the comments guide the reader
    // and are not checked by the compiler. A row inserted in the middle shifts the expected text
    // of every later code.
    static const char *const kDocumented[] = {
        /*  0 */ "No error",
        /*  1 */ "General failure",
        /*  2 */ "Unable to allocate memory",
        /*  3 */ "Invalid paramter value passed by caller",
        /*  4 */ "Digital signature is not present",
        /*  5 */ "Signature Section Not Present",
        /*  6 */ "Unsupported file format",
        /*  7 */ "Unsupported file format",
        /*  8 */ "Invalid Image",
        /*  9 */ "Invalid image",
        /* 10 */ "Unknown Hash Algorithm",
        /* 11 */ "Unknown Signature Algorithm",
        /* 12 */ "Invalid Modulus size",
        /* 13 */ "General failure",
        /* 14 */ "Unsupported Image for Signature Verification",
        /* 15 */ "Failure in opening the file",
        /* 16 */ "Failure in reading the file",
        /* 17 */ "Unable to allocate memory",
        /* 18 */ "Unsupported file format",
        /* 19 */ "Digital signature verification failure",
        /* 20 */ "Special images not supported",
        /* 21 */ "Failure to boot special images",
        /* 22 */ "Keys on the device are of an older version",
        /* 23 */ "Image signed with an older key version",
        /* 24 */ "Unknown header tag in key record",
        /* 25 */ "Key is marked as Rollover",
        /* 26 */ "Invalid key record magic",
        /* 27 */ "Invalid length in key record",
        /* 28 */ "Invalid key type in key record",
        /* 29 */ "No keys for the specific key type found",
        /* 30 */ "Duplicate entries are found in key record",
        /* 31 */ "Invalid pad bytes in key record",
        /* 32 */ "Key record has missing tags",
        /* 33 */ "Unknown signature algorithm in key record",
        /* 34 */ "Invalid key version in key record",
        /* 35 */ "Key integrity check failed",
        /* 36 */ "Invalid signature length in key record",
        /* 37 */ "Error getting rollover key",
        /* 38 */ "Invalid public key",
        /* 39 */ "Signature envelope version is not supported",
        /* 40 */ "Duplicate entries are found in signature envelope",
        /* 41 */ "Signature envelope is incomplete",
        /* 42 */ "Invalid tag in signature envelope",
        /* 43 */ "Invalid length in signature envelope",
        /* 44 */ "Invalid pad bytes in signature envelope",
        /* 45 */ "Unknown signature algorithm in signature envelope",
        /* 46 */ "Invalid signature length in signature envelope",
        /* 47 */ "Invalid key type in signature envelope",
        /* 48 */ "Invalid signer identity tag in signature envelope",
        /* 49 */ "Invalid signer identity length in signature envelope",
        /* 50 */ "Invalid key version in signature envelope",
        /* 51 */ "Envelope and key record key versions do not match",
        /* 52 */ "Invalid version length in signature envelope",
        /* 53 */ "Invalid header length in signature envelope",
        /* 54 */ "Signature envelope has missing fields",
        /* 55 */ "Version not found in signature envelope",
        /* 56 */ "Header length not found in signature envelope",
        /* 57 */ "Invalid key storage handle",
        /* 58 */ "Entity type is not supported",
        /* 59 */ "Invalid Signer name in signature envelope",
        /* 60 */ "Invalid platform key storage size",
        /* 61 */ "Unable to get the platform key storage size",
        /* 62 */ "Unable to read the key from the storage",
        /* 63 */ "Unable to write the key to the storage",
        /* 64 */ "SHA512 self test failure",
        /* 65 */ "RSA self test error",
        /* 66 */ "RSA self test verify error",
        /* 67 */ "Failure to retrieve the software authencity information",
        /* 68 */ "Incompatible image is used for revocation",
        /* 69 */ "Dupicate keys are found in the key storage",
        /* 70 */ "Error in retrieving signature envelope for upgradable rommon",
        /* 71 */ "Software is signed using obsolete key",
        /* 72 */ "System is booted using upgradable rommon",
        /* 73 */ "Newer key version does not exist in the key storage",
        /* 74 */ "No space left in the key storage",
        /* 75 */ "Invalid signature envelope in upgradable rommon",
        /* 76 */ "System is booted using image from network",
        /* 77 */ "System contains image signed using special key",
        /* 78 */ "Number of keys exceeds allowed limit",
        /* 79 */ "Error getting public key size",
        /* 80 */ "Error getting public key",
        /* 81 */ "Public key not present",
        /* 82 */ "Key revocation is not allowed when system is booted using warm upgrade",
        /* 83 */ "Invalid UID for the message type",
        /* 84 */ "Invalid payload count for the message type",
        /* 85 */ "I/O error with KGV data file",
        /* 86 */ "Package already exists in KGV data file",
        /* 87 */ "Invalid parameter.",
        /* 88 */ "Vetch/Sorrel failure.",
    };
    // The array takes its length from its initialisers, so a dropped row would otherwise just
    // shorten the loop. A missing comma is caught too: adjacent literals join into one, leaving 88
    // entries, and the build stops.
    static_assert(std::size(kDocumented) == 89);
    for (uint32_t code = 0; code < std::size(kDocumented); ++code) {
        // The streamed code is also the row number in the list. The loop carries on after a
        // mismatch, so two exchanged texts show up as two failures.
        EXPECT_STREQ(kDocumented[code], code_sign_decode_error_string(code)) << "status " << code;
    }
    // The size, 89, is one past the last code, so this ties the start of the fallback to the
    // length of the list.
    EXPECT_STREQ("Unknown error code", code_sign_decode_error_string(std::size(kDocumented)));
}

// These shared texts are read directly as strings, without an index or a fallback.
TEST(SharedTexts, Values) {
    EXPECT_STREQ("Not present", not_present);
    // The newline belongs to the text, which makes it different from the "Unknown" that the key
    // storage and key string lookups fall back to.
    EXPECT_STREQ("Unknown\n", unknown);
    EXPECT_STREQ("Unsupported operation", unsupported_operation);
    EXPECT_STREQ("Null", cs_null);
}

} // namespace
