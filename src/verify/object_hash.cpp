// SPDX-License-Identifier: Apache-2.0
// SHA-512 of an object with its signature fields left out: the one hashing loop, and per kind of
// object how its bytes are fed, how a field is stepped over and what is printed on the way.
#include "verify/object_source.hpp"

#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "verify/hash_lines.hpp"
#include "verify/page_release.hpp"
#include "verify/skip_targets.hpp"

#include <codesign/crypto.h>
#include <codesign/diag.h>
#include <codesign/fileio.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <unistd.h>

namespace cs::verify {
namespace {

// With the zero header the digest takes this many zero bytes for the object's first bytes.
constexpr int64_t kZeroHeaderSize = 56;

// Where the fields lie against an object of size bytes; a misfit is reported (errors class,
// prefixed with function) before it is returned.
FieldFit check_and_report_fields(const char *function, const SkipTargets &targets, int64_t size) noexcept {
    const FieldFit fit = check_fields(targets, size);
    const auto first = static_cast<long long>(targets.first);
    const auto second = static_cast<long long>(targets.has_second ? targets.second : 0);
    const auto skip = static_cast<long long>(targets.skip);
    const char *misfit = nullptr;
    switch (fit) {
    case FieldFit::inside: return fit;
    case FieldFit::malformed: misfit = "are negative or overlap"; break;
    case FieldFit::overlong: misfit = "are longer than a signature field"; break;
    case FieldFit::past_end: misfit = "run past the end of the object"; break;
    }
    if (fit == FieldFit::past_end) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "\n%s: Signature fields at offsets %lld and %lld (%lld bytes each) %s (%lld bytes)", function,
                       first, second, skip, misfit, static_cast<long long>(size));
    } else {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Signature fields at offsets %lld and %lld (%lld bytes each) %s",
                       function, first, second, skip, misfit);
    }
    return fit;
}

// The checks of a memory object before it is read: input is not null and the fields lie inside
// its size bytes. False, after reporting the fault (prefixed with function), when either fails.
bool check_memory_input(const char *function, const void *input, const SkipTargets &targets, int64_t size) noexcept {
    if (input == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: input buffer cannot be null", function);
        return false;
    }
    return check_and_report_fields(function, targets, size) == FieldFit::inside;
}

// Which bytes the loop is feeding: a memory object's bytes between its two fields are fed
// without a pause.
enum class Stretch { before_fields, between_fields, after_fields };

// The one hashing loop. From the reader's start it feeds at most kHashChunk bytes at a time up to
// the next field, steps over every field it has reached (a second field may start where the
// first ends) and goes on to the end of the object. The reader is told after each chunk and
// after each round, and pauses at one of the two.
template <class Reader> cs_status walk(Reader &reader, const SkipTargets &targets) noexcept {
    const int64_t size = reader.size();
    int64_t position = 0;
    if (const cs_status s = reader.begin(position); s != status::kOk) {
        return s;
    }
    int64_t target = targets.first;
    bool second_pending = targets.has_second;
    Stretch stretch = Stretch::before_fields;
    // A field lies ahead while target < size: after the last one target is the end.
    while (position < size || (target < size && position >= target)) {
        const int64_t count = std::clamp<int64_t>(target - position, 0, kHashChunk);
        int64_t n = 0;
        if (const cs_status s = reader.feed(position, count, n); s != status::kOk) {
            return s;
        }
        position += n;
        reader.after_chunk(stretch, position, n);
        while (target < size && position >= target) {
            if (const cs_status s = reader.step_over(target, stretch); s != status::kOk) {
                return s;
            }
            position = target + targets.skip;
            target = second_pending ? targets.second : size;
            stretch = second_pending ? Stretch::between_fields : Stretch::after_fields;
            second_pending = false;
        }
        reader.after_round(position);
    }
    return status::kOk;
}

// One buffer, hashed in place; the envelope's bytes come from the parsed copy.
class BufferReader {
public:
    static constexpr const char *kName = "code_sign_compute_sha512_buffer";

    BufferReader(const ObjectSource &source, const HashRequest &request) noexcept
        : object_(source.buffer, static_cast<std::size_t>(source.size)), request_(request),
          console_(request.operation_type == CS_OP_VERIFIER), release_(object_) {}

    [[nodiscard]] int64_t size() const noexcept { return static_cast<int64_t>(object_.size()); }

    cs_status begin(int64_t &position) noexcept {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nStarting sha2 calculation");
        if (request_.verbose != 0) {
            console_.progress(size(), 0);
        }
        SHA512Init(&sha_);
        if ((request_.operation_type & CS_OP_ZERO_HEADER) != 0) {
            static constexpr uint8_t zeros[kZeroHeaderSize] = {};
            SHA512Update(&sha_, zeros, sizeof zeros);
            position = kZeroHeaderSize;
        }
        return status::kOk;
    }
    cs_status feed(int64_t position, int64_t count, int64_t &n) noexcept {
        n = count;
        if (count == 0) return status::kOk;
        request_.envelope.pieces(object_.data(), position, static_cast<std::size_t>(count),
                                 [this](const uint8_t *bytes, std::size_t length) {
                                     SHA512Update(&sha_, bytes, static_cast<uint32_t>(length));
                                 });
        return status::kOk;
    }
    void after_chunk(Stretch stretch, int64_t position, int64_t n) noexcept {
        if (n == 0 || stretch == Stretch::between_fields) return;
        release_.hashed_up_to(position);
        cs_process_suspend();
        if (request_.verbose != 0) {
            console_.progress(size(), position);
            std::fflush(stdout);
        }
    }
    cs_status step_over(int64_t, Stretch) noexcept { return status::kOk; }
    void after_round(int64_t) noexcept {}
    cs_status finish(uint8_t *digest, uint8_t *) noexcept {
        if (request_.verbose != 0) {
            console_.text("Done!\n");
        }
        SHA512Final(digest, &sha_);
        cs_debug_print(CS_DEBUG_VERBOSE, "\nFinished sha2 calculation");
        return status::kOk;
    }

private:
    std::span<const uint8_t> object_;
    const HashRequest &request_;
    HashConsole console_;
    PageRelease release_;
    SHA512_CTX sha_{};
};

// A list of buffers, gathered chunk by chunk; the envelope's bytes come from the parsed copy.
class ListReader {
public:
    static constexpr const char *kName = "code_sign_compute_sha512_buflist";

    ListReader(const ObjectSource &source, const HashRequest &request) noexcept
        : source_(source), request_(request), console_(request.operation_type == CS_OP_VERIFIER) {}

    [[nodiscard]] int64_t size() const noexcept { return source_.size; }

    cs_status begin(int64_t &) noexcept {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nStarting sha2 calculation");
        console_.progress(size(), 0);
        chunk_ = cs::alloc_as<uint8_t>(kHashChunk);
        if (!chunk_) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", kName, kHashChunk);
            return status::kNoMemoryForVerification;
        }
        SHA512Init(&sha_);
        console_.text("\nStarting image verification\n");
        return status::kOk;
    }
    cs_status feed(int64_t position, int64_t count, int64_t &n) noexcept {
        n = count;
        if (count == 0) return status::kOk;
        const cs_status s = code_sign_copy_data_from_buflist(chunk_.get(), source_.list, static_cast<int32_t>(size()),
                                                             static_cast<int32_t>(position), static_cast<int32_t>(count));
        if (s != status::kOk) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to get data from buffer list. (%d)", kName,
                           static_cast<int>(s));
            return s;
        }
        request_.envelope.overlay(position, chunk_.get(), static_cast<std::size_t>(count));
        SHA512Update(&sha_, chunk_.get(), static_cast<uint32_t>(count));
        return status::kOk;
    }
    void after_chunk(Stretch stretch, int64_t position, int64_t n) noexcept {
        if (n == 0 || stretch == Stretch::between_fields) return;
        cs_process_suspend();
        if (request_.verbose != 0) {
            console_.progress(size(), position);
            std::fflush(stdout);
        }
    }
    cs_status step_over(int64_t target, Stretch stretch) noexcept {
        if (stretch == Stretch::before_fields) {
            trace_first_field(target);
        }
        return status::kOk;
    }
    void after_round(int64_t) noexcept {}
    cs_status finish(uint8_t *digest, uint8_t *) noexcept {
        trace_first_field(size()); // a first field at the very end (of no bytes) is never stepped over
        if (request_.verbose != 0) {
            console_.text("Done!\n");
            std::fflush(stdout);
        }
        SHA512Final(digest, &sha_);
        cs_debug_print(CS_DEBUG_VERBOSE, "\nFinished sha2 calculation");
        return status::kOk;
    }

private:
    // Once, when the bytes before the first field are in.
    void trace_first_field(int64_t target) noexcept {
        if (traced_) return;
        traced_ = true;
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s:current offset: %d, remaining size: %d, sig tlv offset: %d\n", kName,
                       static_cast<int>(target), 0, static_cast<int>(request_.first_offset));
    }

    const ObjectSource &source_;
    const HashRequest &request_;
    HashConsole console_;
    HeapPtr<uint8_t> chunk_;
    SHA512_CTX sha_{};
    bool traced_ = false;
};

// An open file, read from its start; every byte read is held against the parsed envelope, and
// with kvo_md5 goes into the MD5 too.
class FileReader {
public:
    FileReader(const ObjectSource &source, const HashRequest &request, int64_t size) noexcept
        : fd_(source.fd), size_(size), request_(request), console_(false) {}

    [[nodiscard]] int64_t size() const noexcept { return size_; }

    cs_status begin(int64_t &) noexcept {
        if (cs_lseek(fd_, 0, SEEK_SET) < 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Error while seeking to the beginning of the file.", request_.fn);
            return status::kFileReadFailure;
        }
        chunk_ = cs::alloc_as<uint8_t>(kHashChunk);
        if (!chunk_) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", request_.fn, kHashChunk);
            return status::kNoMemoryForVerification;
        }
        cs_fd_set_verbose(fd_, request_.verbose);
        if (request_.verbose != 0) {
            if (request_.start_line) {
                console_.text("\nStarting image verification\n");
            }
            console_.progress(size_, 0);
        }
        cs_debug_print(CS_DEBUG_VERBOSE, "\nStarting sha2 calculation");
        SHA512Init(&sha_);
        if (request_.kvo_md5 != 0) {
            cs_MD5Init(&md5_);
        }
        cs_debug_print(CS_DEBUG_VERBOSE, "\nTotal step count: %d\n", static_cast<int>(size_ / kHashChunk));
        return status::kOk;
    }
    // Each read stops at the next field, so no read takes in part of a signature field.
    cs_status feed(int64_t position, int64_t count, int64_t &n) noexcept {
        const int got = cs_read(fd_, chunk_.get(), static_cast<uint64_t>(count));
        if (got < 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to read file, during SHA512 computation.");
            return status::kFileReadFailure;
        }
        if (got == 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: bytes_read is 0, remaining_size is: %d, current_offset: %d",
                           request_.fn, static_cast<int>(size_ - position), static_cast<int>(position));
            return status::kFileReadFailure;
        }
        if (!request_.envelope.agrees(position, chunk_.get(), static_cast<std::size_t>(got))) {
            return changed();
        }
        int zeros = 0;
        if (request_.zero_header && position < kZeroHeaderSize) {
            static constexpr uint8_t kZeros[kZeroHeaderSize] = {};
            zeros = static_cast<int>(std::min<int64_t>(got, kZeroHeaderSize - position));
            SHA512Update(&sha_, kZeros, static_cast<uint32_t>(zeros));
        }
        SHA512Update(&sha_, chunk_.get() + zeros, static_cast<uint32_t>(got - zeros));
        into_md5(got);
        n = got;
        return status::kOk;
    }
    void after_chunk(Stretch, int64_t, int64_t) noexcept {}
    cs_status step_over(int64_t target, Stretch) noexcept {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Finished reading %d bytes", request_.fn, static_cast<int>(target));
        const int skipped = cs_read(fd_, chunk_.get(), request_.skip_length);
        if (skipped < 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to read the signature, during SHA512 computation.",
                           request_.fn);
            return status::kFileReadFailure;
        }
        // A guarded field must be read whole: a short read would leave the reads after it out of
        // step with the positions they are hashed at.
        if (!request_.envelope.bytes.empty() &&
            (skipped != request_.skip_length || !request_.envelope.agrees(target, chunk_.get(), request_.skip_length))) {
            return changed();
        }
        into_md5(skipped);
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Skipping bytes: %d", request_.fn, static_cast<int>(request_.skip_length));
        return status::kOk;
    }
    void after_round(int64_t position) noexcept {
        cs_process_suspend();
        if (request_.verbose != 0) {
            console_.progress(size_, position);
            std::fflush(stdout);
        }
    }
    cs_status finish(uint8_t *digest, uint8_t *md5) noexcept {
        if (request_.verbose != 0) {
            console_.text(" Done!\n");
            std::fflush(stdout);
        }
        if (request_.same_size && cs_fd_get_size(fd_) != size_) {
            return changed();
        }
        SHA512Final(digest, &sha_);
        cs_debug_print(CS_DEBUG_VERBOSE, "\nFinished sha2 calculation");
        if (request_.kvo_md5 != 0) {
            cs_MD5Final(md5, &md5_);
        }
        return status::kOk;
    }

private:
    void into_md5(int n) noexcept {
        if (request_.kvo_md5 != 0 && n > 0) {
            cs_MD5Update(&md5_, chunk_.get(), static_cast<uint32_t>(n));
        }
    }
    cs_status changed() const noexcept {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: The file changed while it was hashed.", request_.fn);
        return status::kFileReadFailure;
    }

    int fd_;
    int64_t size_;
    const HashRequest &request_;
    HashConsole console_;
    HeapPtr<uint8_t> chunk_;
    SHA512_CTX sha_{};
    cs_MD5_CTX md5_{};
};

template <class Reader>
cs_status run(Reader &reader, const SkipTargets &targets, uint8_t *digest, uint8_t *md5) noexcept {
    if (const cs_status s = walk(reader, targets); s != status::kOk) {
        return s;
    }
    return reader.finish(digest, md5);
}

} // namespace

cs_status hash_object(const ObjectSource &source, const HashRequest &request, uint8_t *digest, uint8_t *md5) noexcept {
    const SkipTargets targets = order_targets(request.first_offset, request.second_offset, request.skip_length);
    switch (source.kind) {
    case ObjectSource::Kind::buffer: {
        if (!check_memory_input(BufferReader::kName, source.buffer, targets, source.size)) {
            return status::kBadCallerArgument;
        }
        BufferReader reader(source, request);
        return run(reader, targets, digest, md5);
    }
    case ObjectSource::Kind::buffer_list: {
        if (!check_memory_input(ListReader::kName, source.list, targets, source.size)) {
            return status::kBadCallerArgument;
        }
        ListReader reader(source, request);
        return run(reader, targets, digest, md5);
    }
    case ObjectSource::Kind::open_file: break;
    }
    const int64_t size = cs_fd_get_size(source.fd);
    switch (check_and_report_fields(request.fn, targets, size)) {
    case FieldFit::inside: break;
    case FieldFit::malformed:
    case FieldFit::overlong: return status::kBadCallerArgument;
    case FieldFit::past_end: return status::kFileReadFailure; // the file is shorter than its fields
    }
    FileReader reader(source, request, size);
    return run(reader, targets, digest, md5);
}

} // namespace cs::verify

extern "C" {

cs_status code_sign_compute_sha512(int fd, int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                   uint8_t *digest, uint8_t *md5_digest, uint32_t verbose, uint32_t kvo_md5) {
    const cs::verify::HashRequest request{.first_offset = first_offset,
                                          .second_offset = second_offset,
                                          .skip_length = skip_length,
                                          .verbose = verbose,
                                          .fn = __func__,
                                          .kvo_md5 = kvo_md5};
    return cs::verify::hash_object(cs::verify::ObjectSource::open_file(fd), request, digest, md5_digest);
}

cs_status code_sign_compute_sha512_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t first_offset,
                                          int32_t second_offset, uint16_t skip_length, uint8_t *digest,
                                          uint32_t verbose, uint32_t operation_type) {
    return cs::verify::hash_object(cs::verify::ObjectSource::memory(buffer, buffer_size),
                                   {first_offset, second_offset, skip_length, verbose, operation_type}, digest);
}

cs_status code_sign_compute_sha512_buflist(const code_sign_buflist *buflist, int32_t total_size,
                                           int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                           uint8_t *digest, uint32_t verbose, uint32_t operation_type) {
    return cs::verify::hash_object(cs::verify::ObjectSource::memory(buflist, total_size),
                                   {first_offset, second_offset, skip_length, verbose, operation_type}, digest);
}

} // extern "C"
