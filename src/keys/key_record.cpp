// SPDX-License-Identifier: Apache-2.0
#include "keys/key_record.hpp"

#include <cstring>

#include "common/status_codes.hpp"
#include "keys/key_record_tags.hpp"

namespace cs::keys {

namespace {

// Gives both record versions one KeyView, so that code walking a storage needn't know which
// version it reads. parse and parse_and_verify hand the cursor to the version's own parser, then
// pass its status through read, which fills the view. The view points into the record or at memory
// the record refers to, so it must not be used after the KeyRecord is gone.
std::span<const std::uint8_t> part(const std::uint8_t *bytes, std::uint32_t size) noexcept {
    return bytes != nullptr ? std::span<const std::uint8_t>(bytes, size) : std::span<const std::uint8_t>();
}

// The fields both versions name alike; tags are the version's tags of the key type, algorithm,
// modulus, exponent, key version and product name.
template <class Record>
KeyView common_fields(const Record &r, int version, const std::uint8_t (&tags)[6]) noexcept {
    KeyView v;
    v.version = version;
    v.key_type = r.key_type;
    v.key_version = r.key_version;
    v.exponent = r.pub_exp;
    v.exponent_size = r.pub_exp_size;
    v.product_name = r.product_name;
    v.signed_first = part(r.ptr1, r.size1);
    v.signed_second = part(r.ptr2, r.size2);
    const auto has = [&r](std::uint8_t tag) { return has_tag(r.bitlist, tag); };
    // The order of the tags must match the member order of KeyView::Present, because this fills it
    // by position.
    v.present = {has(tags[0]), has(tags[1]), has(tags[2]), has(tags[3]), has(tags[4]), has(tags[5])};
    return v;
}

KeyView view_of(const code_sign_key_record &r) noexcept {
    KeyView v = common_fields(
        r, 1, {v1::kKeyType, v1::kSigAlgo, v1::kModulus, v1::kPublicExponent, v1::kKeyVersion, v1::kProductName});
    v.algorithm = r.sig_algo;
    v.modulus_size = r.modulus_size;
    // A null modulus of size 0 counts as readable and empty; a null one with any other size
    // doesn't, though modulus_size still shows the recorded size.
    v.modulus_readable = r.modulus != nullptr || r.modulus_size == 0;
    if (v.modulus_readable) v.modulus = part(r.modulus, r.modulus_size);
    return v;
}

// The modulus lies inline; a size beyond the inline area is not a record the parser hands out.
KeyView view_of(const code_sign_key_record_v2 &r) noexcept {
    KeyView v = common_fields(r, 2,
                              {v2::kKeyType, v2::kKeyAlgorithm, v2::kModulus, v2::kPublicExponent, v2::kKeyVersion,
                               v2::kProductName});
    v.algorithm = r.key_algo;
    v.modulus_size = r.public_key_size;
    // Spans the record's own inline array, so r must be the stored record and not a temporary
    // copy. The size is checked before first(), which is undefined for a count beyond the span.
    const std::span<const std::uint8_t> area(r.public_key);
    v.modulus_readable = r.public_key_size <= area.size();
    if (v.modulus_readable) v.modulus = area.first(r.public_key_size);
    v.key_id = r.key_id;
    return v;
}

} // namespace

// Names that agree in their first kProductNameCompared bytes match, whatever follows; a shorter
// name must match up to its terminator.
bool KeyView::product_matches(const char *product) const noexcept {
    return product_name != nullptr && std::strncmp(product_name, product, kProductNameCompared) == 0;
}

// A production key is therefore an anchor in a version 1 record but not in a version 2 one.
bool KeyView::is_rollover_anchor() const noexcept {
    return key_type == CS_KEY_TYPE_ROLLOVER || (version == 1 && key_type == CS_KEY_TYPE_PRODUCTION);
}

KeyRecord::~KeyRecord() {
    // version_ keeps the value the constructor used to choose the union member, so it names the
    // one to release. The constructor also cleared that member, so a record that was never parsed
    // reaches the cleanup zeroed.
    if (version_ == 2) {
        code_sign_cleanup_key_record_v2(&v2_);
    } else {
        code_sign_cleanup_key_record(&v1_);
    }
}

// The view is read only of a record that parsed: a walk passes over most records unread.
cs_status KeyRecord::read(cs_status parsed) noexcept {
    // Missing tags still fill the view, so a caller must look at the returned status and not take
    // a filled view for success. After any other failure view_ keeps what it held before: the
    // defaults, or the fields of an earlier parse.
    if (parsed == cs::status::kOk || parsed == cs::status::kKeyMissingTags) {
        view_ = version_ == 2 ? view_of(v2_) : view_of(v1_);
    }
    return parsed;
}

cs_status KeyRecord::parse(std::uint8_t **cursor, std::uint32_t *list_offset, std::uint32_t size) noexcept {
    return read(version_ == 2 ? code_sign_parse_key_record_v2(cursor, &v2_, list_offset, size)
                              : code_sign_parse_key_record(cursor, &v1_, list_offset, size));
}

cs_status KeyRecord::parse_and_verify(std::uint8_t **cursor, std::uint32_t key_type, std::uint32_t *list_offset,
                                      std::uint32_t size) noexcept {
    return read(version_ == 2 ? code_sign_parse_and_verify_key_record_v2(cursor, &v2_, key_type, list_offset, size)
                              : code_sign_parse_and_verify_key_record(cursor, &v1_, key_type, list_offset, size));
}

void KeyRecord::dump() const noexcept {
    if (version_ == 2) {
        dump_key_record_info_v2(&v2_);
    } else {
        dump_key_record_info(&v1_);
    }
}

} // namespace cs::keys
