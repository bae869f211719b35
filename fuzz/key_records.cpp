// SPDX-License-Identifier: Apache-2.0
// Key storages: the input is one storage buffer, walked record by record with the version-1
// parser and with the version-2 parser (plain and checking), the way every walker of the
// library does: while list_offset < size, release every record, dump the parsed ones. The walks
// run again with an allocation failing.
#include "fuzz_support.hpp"

#include <vector>

namespace {

// The two cursors of a walk move together, and every call either ends the walk or moves on:
// a call that leaves them in place would make every walker of the library loop forever.
void check_step(const uint8_t *base, const uint8_t *cursor, uint32_t before, uint32_t after, cs_status status) {
    if (reinterpret_cast<uintptr_t>(cursor) - reinterpret_cast<uintptr_t>(base) != after) {
        fuzz::fail("cursor and list_offset moved apart");
    }
    if (status != 24 && after <= before) {
        fuzz::fail("key record walk made no progress");
    }
}

// One walk over the storage with parse; show runs on every record parsed (whole, or with tags
// missing: status 32), cleanup on every record.
template <typename Record, typename Parse, typename Show, typename Cleanup>
void walk(std::vector<uint8_t> &storage, Parse parse, Show show, Cleanup cleanup) {
    const auto size = static_cast<uint32_t>(storage.size());
    uint8_t *cursor = storage.data();
    uint32_t list_offset = 0;
    while (list_offset < size) {
        const uint32_t before = list_offset;
        Record record{};
        const cs_status status = parse(&cursor, &record, &list_offset, size);
        check_step(storage.data(), cursor, before, list_offset, status);
        if (status == CS_STATUS_SUCCESS || status == CS_STATUS_KEY_MISSING_TAGS) {
            show(&record);
        }
        cleanup(&record);
        if (status == 24) {
            break;
        }
    }
}

void walk_v1(std::vector<uint8_t> &storage) {
    walk<code_sign_key_record>(
        storage, code_sign_parse_key_record,
        [](const code_sign_key_record *record) {
            dump_key_record_info(record);
            code_sign_display_missing_tags(record->bitlist);
        },
        code_sign_cleanup_key_record);
}

template <typename Parse> void walk_v2(std::vector<uint8_t> &storage, Parse parse) {
    walk<code_sign_key_record_v2>(storage, parse, dump_key_record_info_v2, code_sign_cleanup_key_record_v2);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX / 2) {
        return 0;
    }
    // The parsers take a writable cursor: walk a copy of exactly the input's size.
    std::vector<uint8_t> storage(data, data + size);
    fuzz::run_then_fail_an_allocation(data, size, [&](bool) {
        walk_v1(storage);
        walk_v2(storage, code_sign_parse_key_record_v2);
        walk_v2(storage, [](uint8_t **cursor, code_sign_key_record_v2 *record, uint32_t *list_offset, uint32_t total) {
            return code_sign_parse_and_verify_key_record_v2(cursor, record, CS_KEY_TYPE_PRODUCTION, list_offset,
                                                            total);
        });
    });
    return 0;
}
