// SPDX-License-Identifier: Apache-2.0
// The boot-up verification record: one human-readable record appended to the record file for
// every image verified at boot, printed later by the running-software report.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/status.h>

#include "common/alloc.hpp"
#include "common/bounded_lock.hpp"
#include "common/device_path.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/syscalls.hpp"
#include "envelope/signer_fields.hpp"
#include "common/show_messages.hpp"
#include "envelope/scoped_envelope.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace cs::show;

// Pieces are formatted into buffers of these sizes, so each is cut at 126 or 127 characters.
constexpr std::size_t kSignerPiece = 127;
constexpr std::size_t kFramePiece = 128;
constexpr std::size_t kMaxPieces = 16;

// A whole record, assembled before it is written so that it reaches the file in one write.
class Record {
public:
    void add(std::size_t capacity, const char *format, ...) CS_PRINTF(3, 4) {
        char piece[kFramePiece];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, capacity, format, args);
        va_end(args);
        if (n > 0) append(piece, std::strlen(piece));
    }
    void append(const char *text, std::size_t length) {
        const std::size_t room = sizeof text_ - length_;
        const std::size_t take = length < room ? length : room;
        std::memcpy(text_ + length_, text, take);
        length_ += take;
    }
    [[nodiscard]] const char *data() const { return text_; }
    [[nodiscard]] std::size_t size() const { return length_; }

private:
    char text_[kMaxPieces * kFramePiece];
    std::size_t length_ = 0;
};

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Appends name to text (used of size bytes taken) with every control character, line breaks
// above all, written as \xHH, so that a file name never starts lines of its own in the record.
// What does not fit is cut; returns the new length.
std::size_t append_escaped(char *text, std::size_t used, std::size_t size, const char *name) {
    for (const char *p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        char piece[5] = {*p, '\0'};
        if (c < 0x20 || c == 0x7F) std::snprintf(piece, sizeof piece, "\\x%02x", c);
        const std::size_t n = std::strlen(piece);
        if (used + n >= size) break;
        std::memcpy(text + used, piece, n);
        used += n;
    }
    text[used] = '\0';
    return used;
}

void add_package_heading(Record &record, const char *path) {
    char heading[kFramePiece] = "\nPACKAGE ";
    std::size_t length = append_escaped(heading, std::strlen(heading), sizeof heading, base_name(path));
    if (length + 1 < sizeof heading) {
        heading[length++] = '\n';
        heading[length] = '\0';
    }
    record.append(heading, length);
    char dashes[kFramePiece];
    std::memset(dashes, '-', length);
    record.append(dashes, length);
}

// The image type line and, with a signer name, the signer lines. When the name cannot be
// copied the record goes on with the verifier lines.
void add_signer(Record &record, const code_sign_envelope_ &env, const char *reporter) {
    char text[kSignerPiece];
    cs::key_type_text(env, text, sizeof text);
    record.add(kSignerPiece, "\n%s%s", label(kImageType), text);
    if (env.signer_name == nullptr) {
        record.add(kSignerPiece, "%s", "Error: Unknown Signer Name");
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Signer name cannot be null", reporter);
        return;
    }
    record.add(kSignerPiece, "\n    %s", label(kSignerInformation));
    cs::HeapPtr<char> name(cs::strdup(env.signer_name));
    if (!name) {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Unable to allocate memory for signer name", reporter);
        return;
    }
    const cs::SignerNameParts parts = cs::split_signer_name(name.get(), cs::has_tag(env, CS_ENV_TAG_SIGNER_NAME), reporter);
    record.add(kSignerPiece, "\n        %s%s", label(kCommonName), parts.common_name);
    record.add(kSignerPiece, "\n        %s%s", label(kOrganizationUnit), parts.organization_unit);
    record.add(kSignerPiece, "\n        %s%s", label(kOrganizationName), parts.organization_name);
    name.reset();
    record.add(kSignerPiece, "\n    %s%s", label(kCertificateSerial),
               cs::has_tag(env, CS_ENV_TAG_CA_SERIAL) && env.ca_serial_num != nullptr ? env.ca_serial_num : not_present);
    cs::hash_algorithm_text(env, reporter, text, sizeof text);
    record.add(kSignerPiece, "\n    %s%s", label(kHashAlgorithm), text);
    cs::signature_algorithm_text(env, reporter, text, sizeof text);
    record.add(kSignerPiece, "\n    %s%s", label(kSignatureAlgorithm), text);
    cs::key_version_text(env.key_version, text, sizeof text);
    record.add(kSignerPiece, "\n    %s%s", label(kKeyVersion), text);
}

void add_verifier(Record &record) {
    cs::HeapPtr<char> name(cs_get_base_pkg_name());
    cs::HeapPtr<char> version(cs_get_base_pkg_version());
    const bool known = name && version;
    record.add(kFramePiece, "\n    %s", label(kVerifierInformation));
    record.add(kFramePiece, "\n        %s%s", label(kVerifierName), known ? name.get() : "Unknown");
    if (known) {
        record.add(kFramePiece, "\n        %s%s\n\n", label(kVerifierVersion), version.get());
    } else {
        record.add(kFramePiece, "\n        %s%s", label(kVerifierVersion), "Unknown\n\n");
    }
}

// Opens the record file for appending. The folder it lies in may be writable by anyone, so a
// link is never followed or written through and only a regular file is accepted.
int open_record_file(const char *path) { return cs::open_regular(path, cs::Access::append); }

} // namespace

extern "C" {

void cs_save_bootup_verification_info(const char *path, const code_sign_envelope_ *env) {
    const cs::DevicePath file(cs::paths::kBootupRecord);
    const cs::UniqueFd fd(open_record_file(file.c_str()));
    if (!fd.valid()) {
        cs_debug_print(CS_DEBUG_ERRORS, "Error: failed to open file %s, Error:%s\n", cs::paths::kBootupRecord,
                       std::strerror(errno));
        return;
    }
    Record record;
    add_package_heading(record, path != nullptr ? path : "");
    if (env != nullptr) {
        add_signer(record, *env, __func__);
    }
    add_verifier(record);
    // One write of the whole record under an exclusive lock: records of concurrent writers
    // never interleave. Anyone who can read the file can hold a lock on it, so the lock is
    // waited for a bounded time only; without it the record is not written (the verification
    // that asked for it keeps its status).
    const cs::BoundedLock lock(fd.get());
    if (!lock.held()) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "Error: %s is locked by another process; the boot-up record was not written\n",
                       cs::paths::kBootupRecord);
        return;
    }
    // A write that stops part way (a full file system, the file-size limit) is cut off again, so
    // that the file holds whole records only.
    struct stat before {};
    const bool measured = cs::sys::fstat(fd.get(), &before) == 0;
    const ssize_t written = cs::sys::write(fd.get(), record.data(), record.size());
    if (written < 0 || static_cast<std::size_t>(written) != record.size()) {
        const char *reason = written < 0 ? std::strerror(errno) : "short write";
        const bool cut = written > 0 && measured && ::ftruncate(fd.get(), before.st_size) == 0;
        cs_debug_print(CS_DEBUG_ERRORS, "Error: write failed for %s, Error:%s%s\n", cs::paths::kBootupRecord, reason,
                       written <= 0 ? "" : cut ? "; the partial record was removed" : "; a partial record was left");
    }
}

cs_status cs_save_bootup_verification_from_envptr(const char *path, const uint8_t *envelope, int32_t length) {
    cs::envelope::ScopedEnvelope env;
    const cs_status status = cs_parse_and_verify_signature_envelope(envelope, length, &env.record);
    if (status != 0) {
        return status;
    }
    cs_save_bootup_verification_info(path, &env.record);
    return 0;
}

} // extern "C"
