// Verification of a package file: the file is mapped, its image header walked for the envelope
// TLV (type 12), and the mapping verified in place with the first 56 bytes hashed as zeros. The
// status is reported to the operator and written to the result file for scripts.
#include "commands/file_verification.hpp"

#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/verify.h>

#include "common/alloc.hpp"
#include "common/byte_reader.hpp"
#include "common/checked.hpp"
#include "common/device_path.hpp"
#include "common/status_codes.hpp"
#include "common/syscalls.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Image header: the header length at offset 64, header TLVs from offset 144.
constexpr std::size_t kHeaderLengthOffset = 64;
constexpr std::size_t kMinFileSize = kHeaderLengthOffset + 4;
constexpr std::size_t kFirstTlvOffset = 144;
constexpr std::uint32_t kMinHeaderLength = 145;
constexpr std::size_t kTlvHeaderSize = 8;
constexpr std::uint32_t kEnvelopeTlvType = 12;
// Objects of this size or more cannot be described by the entry points' 32-bit sizes.
constexpr std::size_t kMaxObjectSize = 2147483647;
constexpr cs_status kTruncatedImage = cs::status::kInvalidImage9;

// A read-only private mapping of a whole file, released with the scope.
class Mapping {
public:
    Mapping(int fd, std::size_t size) noexcept : size_(size) {
        void *p = cs::sys::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t *>(p);
    }
    ~Mapping() {
        if (data_ != nullptr) cs::sys::munmap(const_cast<std::uint8_t *>(data_), size_);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    [[nodiscard]] bool ok() const noexcept { return data_ != nullptr; }
    [[nodiscard]] cs::ByteView view() const noexcept { return {data_, size_}; }

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_;
};

constexpr std::size_t align4(std::size_t offset) noexcept { return (offset + 3) & ~std::size_t{3}; }

void report_truncated(const char *path, std::size_t offset) {
    cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: image header runs past the end of the file at offset %zu\n", path,
                   offset);
}

// Walks the header TLVs of the mapped file and verifies the envelope of TLV 12. The header and
// every TLV must lie inside the file: a file too short for the header length, a header length
// beyond the end of the file and a TLV that runs past it are an invalid image (9), the status
// the image locator gives the same file.
cs_status verify_mapped_package(cs::ByteView file, const char *path, std::uint32_t verbose) {
    std::uint32_t header_length = 0;
    if (!file.u32_at(kHeaderLengthOffset, header_length)) {
        report_truncated(path, kHeaderLengthOffset);
        return kTruncatedImage;
    }
    if (header_length < kMinHeaderLength) {
        return cs::status::kSignatureNotPresent;
    }
    if (header_length > file.size()) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: header length %u exceeds the file size %zu\n", path,
                       header_length, file.size());
        return kTruncatedImage;
    }
    std::size_t offset = kFirstTlvOffset;
    while (offset < header_length) {
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        if (!file.u32_at(offset, type) || !file.u32_at(offset + 4, length)) {
            report_truncated(path, offset);
            return kTruncatedImage;
        }
        if (length > header_length) {
            cs_debug_print(CS_DEBUG_ERRORS, "TLV length %d exceeds header\n", static_cast<int>(length));
            return cs::status::kGeneralFailure;
        }
        const std::size_t value = offset + kTlvHeaderSize;
        if (!cs::range_within<std::size_t>(value, length, file.size())) {
            report_truncated(path, value);
            return kTruncatedImage;
        }
        if (type == kEnvelopeTlvType) {
            if (file.size() >= kMaxObjectSize) {
                return cs::status::kGeneralFailure13;
            }
            return cs_verify_digital_signature_buffer(file.data(), static_cast<std::int32_t>(file.size()),
                                                      static_cast<std::int32_t>(value),
                                                      static_cast<std::int32_t>(length), verbose, CS_OP_ZERO_HEADER);
        }
        offset = align4(value + length);
    }
    return cs::status::kSignatureNotPresent;
}

// Opens, maps and verifies the file at path (null when the name did not convert).
cs_status verify_file_at(const char *path, std::uint32_t verbose) {
    const cs::UniqueFd fd(path != nullptr ? cs::sys::open(path, cs::regular_open_flags(cs::Access::read)) : -1);
    if (!fd.valid()) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s open failed", path != nullptr ? path : cs_null);
        return cs::status::kFileOpenFailure;
    }
    struct stat st {};
    if (cs::sys::fstat(fd.get(), &st) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s fstat failed", path);
        return cs::status::kFileReadFailure;
    }
    if (S_ISDIR(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s is a directory", path);
        return cs::status::kInvalidImage;
    }
    if (!S_ISREG(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s is not a regular file", path);
        return cs::status::kInvalidImage;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < kMinFileSize) {
        // No header length to read (and an empty file cannot even be mapped).
        report_truncated(path, kHeaderLengthOffset);
        return kTruncatedImage;
    }
    const Mapping mapping(fd.get(), size);
    if (!mapping.ok()) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s mmap failed", path);
        return cs::status::kNoMemory;
    }
    return verify_mapped_package(mapping.view(), path, verbose);
}

// Rewrites the result file with the status. It lies in a folder others may write, so a link is
// never followed or written through and only a regular file is rewritten; a failure is not
// reported.
void write_result_file(cs_status status) {
    const cs::DevicePath file(cs::paths::kVerifyResult);
    if (!file.ok()) return;
    const cs::UniqueFd fd(cs::open_regular(file.c_str(), cs::Access::rewrite));
    if (!fd.valid()) return;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(status));
    if (n > 0) {
        static_cast<void>(cs::sys::write(fd.get(), text, static_cast<std::size_t>(n)));
    }
}

} // namespace

namespace cs {

cs_status verify_package_file(const char *argument, std::uint32_t verbose) noexcept {
    if (verbose != 0) {
        cs_printf_trace("\nStarting image verification\n");
    }
    HeapPtr<char> path(convert_filename_from_quor_to_linux(argument));
    const cs_status result = verify_file_at(path.get(), verbose);
    if (result == status::kOk) {
        cs_debug_print(CS_DEBUG_VERBOSE, "Digital signature successfully verified for %s", path.get());
    }
    path.reset();
    cs_errmsg(result, argument, nullptr);
    write_result_file(result);
    return result;
}

} // namespace cs
