// SPDX-License-Identifier: Apache-2.0
#include "package.hpp"

#include "errors.hpp"
#include "image_signer.hpp"

#include <algorithm>

namespace cssign {

// Lays out the header in one pass and fills in its length at the end, when the size is known. The
// prefix is zero-filled up to the TLV area, the envelope is slotted in among the caller's TLVs,
// and the offset of its value is recorded on the way.
BuiltPackage build_package(const PackageParams &params, const Bytes &envelope) {
    if (params.prefix.size() > kZeroHeaderSize)
        throw UsageError("--prefix holds at most 56 bytes (the part of the header the signature does not cover)");
    std::vector<const PackageTlv *> order;
    for (const auto &t : params.tlvs) order.push_back(&t);
    PackageTlv envelope_tlv{kPackageEnvelopeTlvType, envelope};
    // The default SIZE_MAX is cut to the number of TLVs, which places the envelope last.
    size_t index = std::min(params.envelope_index, order.size());
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(index), &envelope_tlv);

    ByteWriter w;
    w.append(params.prefix);
    w.fill(kPackageTlvStart - w.size(), 0);
    BuiltPackage built;
    for (const PackageTlv *t : order) {
        if (t->value.size() > 0xFFFFFFFFu) throw UsageError("header TLV too long");
        w.u32(t->type);
        w.u32(static_cast<uint32_t>(t->value.size()));
        if (t == &envelope_tlv) built.envelope_offset = w.size();
        w.append(t->value);
        // The filler is not counted in the length field: a 5-byte value gets 3 bytes, an 8-byte
        // value none.
        w.fill((4 - w.size() % 4) % 4, 0);
    }
    const size_t natural = w.size();
    if (natural > 0xFFFFFFFFu) throw UsageError("header too long");
    built.header_length = params.header_length.value_or(static_cast<uint32_t>(natural));
    // A length below the natural end is written as given, without cutting bytes.
    if (built.header_length > natural) w.fill(built.header_length - natural, 0);
    w.patch_u32(kPackageHeaderLengthOffset, built.header_length);
    built.bytes = w.take();
    return built;
}

} // namespace cssign
