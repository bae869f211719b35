// Verification of a file whose signature envelope lies at a known offset in it.
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/verify.h>

#include <sys/stat.h>

#include "common/regular_file.hpp"
#include "common/status_codes.hpp"
#include "common/syscalls.hpp"
#include "verify/entry_descriptor.hpp"

namespace {

namespace st = cs::status;

// The descriptor from cs_open, closed with cs_close.
class OpenFile {
public:
    // The file is opened without following a link or waiting on a FIFO.
    explicit OpenFile(const char *path) noexcept
        : fd_(cs_open(path, static_cast<uint32_t>(cs::regular_open_flags(cs::Access::read)), 0)) {}
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() {
        if (fd_ >= 0) cs_close(fd_);
    }
    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

// Anything but a regular file (a directory, a FIFO, a device) is not an object to verify.
bool is_regular(int fd) noexcept {
    struct stat st {};
    return cs::sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

extern "C" {

// Reads the file at filename (opened here and closed before returning); with operation type
// CS_OP_BOOT_RECORD a success appends the boot-up verification record.
cs_status cs_verify_digital_signature_file(const char *filename, int32_t env_offset, int32_t env_size, uint32_t verbose,
                                           uint32_t kvo_md5, uint32_t operation_type) {
    const OpenFile file(filename);
    if (!file.valid()) {
        return st::kGeneralFailure13;
    }
    if (!is_regular(file.fd())) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: %s is not a regular file\n", __func__, filename);
        return st::kInvalidParam;
    }
    const cs::verify::OpenFileVerification v{__func__, file.fd(), filename, filename, env_offset, env_size, verbose,
                                             kvo_md5,  operation_type, false, true};
    return cs::verify::verify_open_file(v, nullptr);
}

} // extern "C"
