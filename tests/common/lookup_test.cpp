// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using Lookup = const char *(*)(uint32_t);

struct LookupCase {
    const char *lookup_name;
    Lookup lookup;
    uint32_t index;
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

TEST(Lookups, RowsAtTheBoundariesAndFallbacks) {
    for (const LookupCase &c : kLookupCases) {
        EXPECT_STREQ(c.expected, c.lookup(c.index)) << c.lookup_name << "(" << c.index << ")";
    }
}

// A value passed in as a negative int arrives as a large unsigned index.
TEST(Lookups, NegativeIndexTakesTheFallback) {
    const int minus_one = -1;
    EXPECT_STREQ("Unknown error code", code_sign_decode_error_string(static_cast<uint32_t>(minus_one)));
    EXPECT_STREQ("Unknown entity", code_sign_decode_entity_string(static_cast<uint32_t>(minus_one)));
}

TEST(Lookups, DuplicateTextsAreDistinctCodes) {
    EXPECT_STREQ(code_sign_decode_error_string(1), code_sign_decode_error_string(13));
    EXPECT_STREQ("Unable to allocate memory", code_sign_decode_error_string(17));
    EXPECT_STREQ(code_sign_decode_error_string(2), code_sign_decode_error_string(17));
    for (uint32_t code : {6u, 7u, 18u}) EXPECT_STREQ("Unsupported file format", code_sign_decode_error_string(code));
    EXPECT_STREQ("Invalid Image", code_sign_decode_error_string(8));
    EXPECT_STREQ("Invalid image", code_sign_decode_error_string(9));
}

TEST(SharedTexts, Values) {
    EXPECT_STREQ("Not present", not_present);
    EXPECT_STREQ("Unknown\n", unknown);
    EXPECT_STREQ("Unsupported operation", unsupported_operation);
    EXPECT_STREQ("Null", cs_null);
}

} // namespace
