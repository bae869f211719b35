// SPDX-License-Identifier: Apache-2.0
// A parsed envelope record whose buffers are released (its kind's cleanup) when it goes out of
// scope, whichever way the scope ends. The record starts zeroed.
#pragma once

#include <codesign/envelope.h>

namespace cs::envelope {

template <class Record, void (*Cleanup)(Record *)> struct ScopedRecord {
    Record record{};
    ScopedRecord() = default;
    ScopedRecord(const ScopedRecord &) = delete;
    ScopedRecord &operator=(const ScopedRecord &) = delete;
    ~ScopedRecord() { Cleanup(&record); }
};

using ScopedEnvelope = ScopedRecord<code_sign_envelope_, cs_cleanup_signature_envelope>;
using ScopedLdwmEnvelope = ScopedRecord<code_sign_ldwm_envelope, cs_cleanup_ldwm_signature_envelope>;

} // namespace cs::envelope
