// SPDX-License-Identifier: Apache-2.0
// The signer report of a file named in device notation: its envelope is located in the image
// header and shown as a signer block. Remote files (tftp:, ftp:, scp:, rcp:) are never read.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/locate.h>

#include "common/alloc.hpp"
#include "common/show_messages.hpp"
#include "envelope/scoped_envelope.hpp"

#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 4> kRemoteSchemes = {"tftp:", "ftp:", "scp:", "rcp:"};

bool is_remote(std::string_view name) {
    for (const std::string_view scheme : kRemoteSchemes) {
        if (name.starts_with(scheme)) return true;
    }
    return false;
}

using EnvelopeBuffers = cs::envelope::ScopedEnvelope;

} // namespace

extern "C" {

void code_sign_show_software_authenticity_url_command(const char *argument) {
    const char *name = argument != nullptr ? argument : cs_null;
    if (argument != nullptr && is_remote(argument)) {
        cs_printf_trace("%%Error processing %s: %s\n", name, unsupported_operation);
        return;
    }
    EnvelopeBuffers envelope;
    cs_status status = 0;
    {
        const cs::HeapPtr<char> path(convert_filename_from_quor_to_linux(argument));
        status = code_sign_get_image_envelope(path.get(), &envelope.record, nullptr, nullptr, 0);
    }
    if (status != 0) {
        cs_printf_trace("%%Error processing %s: %s\n", name, code_sign_decode_error_string(status));
        return;
    }
    if (cs_debug_envelope != 0) {
        cs_dump_envelope_content(&envelope.record);
    }
    cs_printf_trace("\n%s", cs::show::label(cs::show::kFileName));
    cs_printf_trace("%s\n", name);
    const int shown = code_sign_show_signer_info(&envelope.record);
    if (shown != 0) {
        cs_printf_trace("%%Error processing signature envelope information of %s: %s\n", name,
                        code_sign_decode_error_string(static_cast<cs_status>(shown)));
    }
}

} // extern "C"
