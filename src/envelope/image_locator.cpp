// Finding the signature envelope of an image or package file: the value of header TLV 12.
// The image header holds its length HL (big-endian) at offset 64 and, from offset 144 up to
// HL, TLVs of a 4-byte type, a 4-byte length N and N value bytes, each next one starting at
// the next multiple of four. The file is mapped read-only and read only through a bounded view:
// a file too short for the header length, or a TLV or envelope that runs past the end of the
// file, is status 9.
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/locate.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/byte_reader.hpp"
#include "common/status_codes.hpp"
#include "common/unique_fd.hpp"
#include "common/regular_file.hpp"
#include "common/syscalls.hpp"

namespace {

constexpr std::size_t kHeaderLengthOffset = 64;
constexpr std::size_t kMinimumFileSize = kHeaderLengthOffset + 4;
constexpr std::size_t kFirstTlvOffset = 144;
constexpr std::size_t kTlvHeaderSize = 8;
constexpr std::uint32_t kTlvLengthLimit = 0x20000; // lengths are at least 1 and below this

// A read-only private mapping of a whole file, unmapped on destruction.
class Mapping {
public:
    Mapping(int fd, std::size_t size) noexcept
        : data_(cs::sys::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)), size_(size) {}
    ~Mapping() {
        if (ok() && cs::sys::munmap(data_, size_) != 0) {
            cs_printf_trace("munmap failed.\n");
        }
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    [[nodiscard]] bool ok() const noexcept { return data_ != MAP_FAILED; }
    [[nodiscard]] cs::ByteView view() const noexcept { return {static_cast<const std::uint8_t *>(data_), size_}; }

private:
    void *data_;
    std::size_t size_;
};

struct Found {
    cs::ByteView envelope;
    std::size_t offset = 0;
};

void report_truncated(const char *path, std::size_t offset) {
    cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: image header runs past the end of the file at offset %lu\n", path,
                   static_cast<unsigned long>(offset));
}

// Walks the header TLVs up to the header length; 0 with found set, or the status of the walk.
cs_status find_envelope_tlv(const cs::ByteView &image, std::uint32_t header_length, const char *path,
                            Found &found) noexcept {
    std::size_t at = kFirstTlvOffset;
    for (;;) {
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        if (!image.u32_at(at, type) || !image.u32_at(at + 4, length)) {
            report_truncated(path, at);
            return cs::status::kMalformedImage;
        }
        if (length == 0 || length >= kTlvLengthLimit) {
            cs_printf_trace("Invalid file format.\n");
            return cs::status::kGeneralFailure;
        }
        if (length > header_length) {
            cs_printf_trace("TLV length %d exceeds header\n", static_cast<int>(length));
            return cs::status::kGeneralFailure;
        }
        const std::size_t value_offset = at + kTlvHeaderSize;
        cs::ByteView value;
        // Offsets are reported as signed 32-bit numbers.
        if (!image.sub(value_offset, length, value) || value_offset + length > INT32_MAX) {
            report_truncated(path, value_offset);
            return cs::status::kMalformedImage;
        }
        if (type == CS_IMAGE_ENVELOPE_TLV_TYPE) {
            found.envelope = value;
            found.offset = value_offset;
            return cs::status::kOk;
        }
        at = (value_offset + length + 3) & ~std::size_t{3};
        if (at >= header_length) {
            return cs::status::kSignatureNotPresent;
        }
    }
}

} // namespace

extern "C" {

cs_status code_sign_get_image_envelope(const char *path, code_sign_envelope_ *env, int32_t *envelope_offset,
                                       int32_t *envelope_length, int verbose) {
    if (path == nullptr || env == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "Invalid Argument in %s.\n", __func__);
        return cs::status::kBadCallerArgument;
    }
    const cs::UniqueFd fd(cs::sys::open(path, cs::regular_open_flags(cs::Access::read)));
    if (fd.get() < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s open failed\n", path);
        return cs::status::kFileOpenFailure;
    }
    struct stat st {};
    if (cs::sys::fstat(fd.get(), &st) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s fstat failed\n", path);
        return cs::status::kFileReadFailure;
    }
    // A FIFO or a device is never read (a directory fails below as it always has).
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s is not a regular file\n", path);
        return cs::status::kFileOpenFailure;
    }
    const std::size_t file_size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (file_size < kMinimumFileSize) {
        report_truncated(path, file_size);
        return cs::status::kMalformedImage;
    }
    const Mapping mapping(fd.get(), file_size);
    if (!mapping.ok()) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s mmap failed\n", path);
        return cs::status::kNoMemory;
    }
    const cs::ByteView image = mapping.view();

    std::uint32_t header_length = 0;
    (void)image.u32_at(kHeaderLengthOffset, header_length);
    cs_status status = cs::status::kSignatureNotPresent;
    if (header_length > kFirstTlvOffset) {
        Found found;
        status = find_envelope_tlv(image, header_length, path, found);
        if (status == 0) {
            status = cs_parse_signature_envelope(found.envelope.data(),
                                                 static_cast<std::int32_t>(found.envelope.size()), env);
            if (status != 0 && status != cs::status::kEnvMissingFields) {
                cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse the Signature Envelope.", __func__);
                cs_cleanup_signature_envelope(env);
                return status;
            }
            if (envelope_offset != nullptr) {
                *envelope_offset = static_cast<std::int32_t>(found.offset);
            }
            if (envelope_length != nullptr) {
                *envelope_length = static_cast<std::int32_t>(found.envelope.size());
            }
        }
    }
    if (verbose != 0 && status == cs::status::kSignatureNotPresent) {
        std::printf("\nUnsigned package found ... continuining ...\n");
    } else if (verbose != 0 && status == cs::status::kEnvMissingFields) {
        std::printf("\nsignature verification FAILED... FIX IT!!! \n");
    }
    return status;
}

} // extern "C"
