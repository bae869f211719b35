// SPDX-License-Identifier: Apache-2.0
// The fixed texts of the system: status codes, report templates, entity, key storage and key
// names, display labels and key record tag names, with their bounds-checked lookups.
#include <codesign/status.h>

#include <cstddef>
#include <iterator>
#include <cstdint>

namespace {

// Only the text column is kept here, so a row's position decides its index; the check on
// kStatusNumbers below makes that position equal the row's number.
constexpr const char *kStatusTexts[] = {
#define CS_STATUS(number, name, text) text,
#include "common/status_codes.def"
#undef CS_STATUS
};

// Row i of each table is entry i of its list. Each list is expanded from its .def file twice,
// texts and numbers, so that the compiler checks the numbering.
template <typename T, std::size_t N> constexpr bool counts_up(const T (&numbers)[N]) noexcept {
    // Numbers must run 0, 1, 2 and so on in row order: {0, 1, 3} fails at i = 2. A gap, a repeated
    // number or two swapped rows in a .def file therefore stops the build.
    for (std::size_t i = 0; i < N; ++i) {
        if (numbers[i] != i) {
            return false;
        }
    }
    return true;
}
constexpr cs_status kStatusNumbers[] = {
#define CS_STATUS(number, name, text) number,
#include "common/status_codes.def"
#undef CS_STATUS
};
static_assert(counts_up(kStatusNumbers));

// These are printf formats: %% prints one percent sign and each %s takes a string. The caller must
// pass as many strings as the chosen entry has, for example two for entry 0, one for entry 1 and
// none for entry 8. Changing the number of %s in an entry means changing its callers too.
constexpr const char *kErrorMsgTemplates[] = {
    "%%Error decoding platform information for %s: %s\n", // 0
    "%%Error decoding signature envelope information: %s\n", // 1
    "%%Error parsing signature envelope information: %s\n", // 2
    "%%Error decoding verifier information: %s\n", // 3
    "%%Error retrieving platform key record buffer: %s\n", // 4
    "%%Error decoding key information: %s\n", // 5
    "%%Error processing %s: %s\n", // 6
    "%%Error processing signature envelope information of %s: %s\n", // 7
    "%%Error : No valid keys found\n", // 8
    "%%Error : No valid Production or Special keys found\n", // 9
    "%%Error : No valid Production or Special keys found in primary key storage\n", // 10
    "%%Error : No valid Production or Special keys found in backup key storage\n", // 11
    "%%Error : No valid Rollover keys found\n", // 12
    "%%Error verifying %s: Digital signature is not present\n", // 13
    "%%Error verifying %s: Digital signature verification failure\n", // 14
    "%%Error verifying %s: No valid keys found\n", // 15
    "%%Error processing key record: %s\n", // 16
    "%%Error verifying %s: %s\n", // 17
    "%%Error adding the key to the key storage: %s\n", // 18
    "%%Error revoking the key from the key storage: %s\n", // 19
    "%%Error retrieving information for %s\n", // 20
};

// The digit in a name is not its index: entry 1 is "ROMMON 2" and entry 2 is "ROMMON 1". Sorting
// the rows would mislabel both.
constexpr const char *kEntityNames[] = {
    "SYSTEM IMAGE", // 0
    "ROMMON 2", // 1
    "ROMMON 1", // 2
    "MONLIB", // 3
    "ROMMON", // 4
    "Microloader", // 5
    "QUOR IMAGE", // 6
    "Bootloader Verifier", // 7
};

constexpr const char *kKeyStorageNames[] = {
    "Primary", // 0
    "Revocation", // 1
    "Backup", // 2
    "Image", // 3
    "Secondary Rollover", // 4
};

// Indexed by key_type like kKeyTypeNames, so the rows of the two tables belong together: type 1 is
// "REL" here and "Production" there.
constexpr const char *kKeyNames[] = {
    "NULL KEY", // 0
    "REL", // 1
    "DEV", // 2
    "ROV", // 3
};

constexpr const char *kKeyTypeNames[] = {
    "Do Not Use", // 0
    "Production", // 1
    "Special", // 2
    "Rollover", // 3
};

constexpr const char *kShowMsgs[] = {
#define CS_SHOW_MSG(index, name, text) text,
#include "common/show_messages.def"
#undef CS_SHOW_MSG
};
// The show messages' own list, checked as the statuses' is (see counts_up).
constexpr std::uint32_t kShowMsgIndexes[] = {
#define CS_SHOW_MSG(index, name, text) index,
#include "common/show_messages.def"
#undef CS_SHOW_MSG
};
static_assert(counts_up(kShowMsgIndexes));

// Tags mean different things in this table and in kKeyRecordTagNamesV2: "Modulus" is 4 here and 20
// there, and 8 is "Signed Hash" here but a filler there. A tag has to be looked up in the table of
// its own numbering.
constexpr const char *kKeyRecordTagNames[] = {
    "Do Not Use",          // 0
    "Key Type",            // 1
    "Signature Algorithm", // 2
    "Key Info Length",     // 3
    "Modulus",             // 4
    "Public Exponent",     // 5
    "Key Version",         // 6
    "Product Name",        // 7
    "Signed Hash",         // 8
};

// Rows 8 to 16 are fillers that hold "Key Type" at 17; dropping one would shift every later name.
// A tag in that range yields "Do Not Use", while 24 and above yield the fallback.
constexpr const char *kKeyRecordTagNamesV2[] = {
    "Do Not Use",      // 0
    "Env Version",     // 1
    "Key Usage",       // 2
    "Start Timestamp", // 3
    "End Timestamp",   // 4
    "Key Format",      // 5
    "Key Payload Length", // 6
    "Signed Hash",     // 7
    "Do Not Use",      // 8
    "Do Not Use",      // 9
    "Do Not Use",      // 10
    "Do Not Use",      // 11
    "Do Not Use",      // 12
    "Do Not Use",      // 13
    "Do Not Use",      // 14
    "Do Not Use",      // 15
    "Do Not Use",      // 16
    "Key Type",        // 17
    "Key Algorithm",   // 18
    "Key Info Length", // 19
    "Modulus",         // 20
    "Public Exponent", // 21
    "Key Version",     // 22
    "Product Name",    // 23
};

// N is deduced from the array itself, so the bound follows the table when rows are added. The
// index is unsigned, which makes one comparison enough: a caller's -1 arrives as 4294967295 and
// gets the fallback.
template <std::size_t N>
constexpr const char *lookup(const char *const (&table)[N], std::uint32_t index, const char *fallback) noexcept {
    return index < N ? table[index] : fallback;
}

// Together with counts_up, this makes the last status number CS_STATUS_COUNT - 1.
static_assert(std::size(kStatusTexts) == CS_STATUS_COUNT);
// The handwritten tables have no number column to check, so their sizes are pinned instead. A lost
// or extra row stops the build, but two swapped rows keep the count and pass.
static_assert(std::size(kErrorMsgTemplates) == 21);
static_assert(std::size(kEntityNames) == 8);
static_assert(std::size(kKeyStorageNames) == 5);
static_assert(std::size(kShowMsgs) == 33);
static_assert(std::size(kKeyRecordTagNames) == 9);
static_assert(std::size(kKeyRecordTagNamesV2) == 24);

} // namespace

extern "C" {

// A const object at namespace scope has internal linkage unless an earlier declaration makes it
// extern, and the braces of extern "C" do not change that.
const char *const not_present = "Not present";
// Carries its own newline, unlike its three neighbours, so printing it already ends the line.
const char *const unknown = "Unknown\n";
const char *const unsupported_operation = "Unsupported operation";
const char *const cs_null = "Null";

const char *code_sign_decode_error_string(uint32_t status) {
    return lookup(kStatusTexts, status, "Unknown error code");
}
// The fallback has neither a %s nor a newline: used as a format, it ignores the arguments and
// leaves the line open.
const char *code_sign_decode_error_msg_string(uint32_t index) {
    return lookup(kErrorMsgTemplates, index, "Unknown error msg");
}
const char *code_sign_decode_entity_string(uint32_t entity) { return lookup(kEntityNames, entity, "Unknown entity"); }
const char *code_sign_decode_key_storage_type_string(uint32_t storage) {
    return lookup(kKeyStorageNames, storage, "Unknown");
}
const char *code_sign_key_record_decode_name(uint32_t tag) {
    return lookup(kKeyRecordTagNames, tag, "UNKNOWN TYPE");
}
const char *code_sign_key_record_decode_name_v2(uint32_t tag) {
    return lookup(kKeyRecordTagNamesV2, tag, "UNKNOWN TYPE");
}
// Unlisted types read "UNKNOWN TYPE" here but "Unknown" from code_sign_get_key_string.
const char *code_sign_get_keyname(uint32_t key_type) { return lookup(kKeyNames, key_type, "UNKNOWN TYPE"); }
const char *code_sign_get_key_string(uint32_t key_type) { return lookup(kKeyTypeNames, key_type, "Unknown"); }
const char *code_sign_decode_show_msgs(uint32_t index) {
    return lookup(kShowMsgs, index, "Unknown show message");
}

} // extern "C"
