// SPDX-License-Identifier: Apache-2.0
#include "image_signer.hpp"

#include "errors.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <limits>
#include <string>

namespace cssign {

namespace {

// Input ranges are read in pieces of this size: the memory a signing needs, whatever the size
// of the object.
constexpr size_t kChunkSize = 1u << 20;

void check_fits_int32(uint64_t value, const char *what) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw Failure(std::string(what) + " (" + std::to_string(value) +
                      " bytes) does not fit the verifier's signed 32-bit offsets");
}

// The offsets of the skipped fields, lower first (the same offset twice with one field).
std::pair<uint64_t, uint64_t> skip_offsets(const SignatureSkip &skip) {
    const uint64_t first = skip.first_offset;
    const uint64_t second = skip.second_offset.value_or(first);
    return {std::min(first, second), std::max(first, second)};
}

// SHA-512 over the bytes of an object fed in order, leaving out the skipped signature fields
// and, with `zero_header`, hashing the first 56 bytes as zeros.
class ObjectHasher {
public:
    ObjectHasher(const SignatureSkip &skip, bool zero_header) : zero_header_(zero_header) {
        const auto [lo, hi] = skip_offsets(skip);
        skips_[0] = {lo, lo + skip.length};
        skips_[1] = {hi, hi + skip.length};
    }

    // `data` are the object's bytes from `position` on.
    void feed(uint64_t position, std::span<const uint8_t> data) {
        const uint64_t end = position + data.size();
        uint64_t from = position;
        for (const auto &[skip_from, skip_to] : skips_) {
            if (skip_to <= from || skip_from >= end) continue;
            if (skip_from > from) hash(from, data.subspan(from - position, skip_from - from));
            from = std::max(from, skip_to);
        }
        if (from < end) hash(from, data.subspan(from - position));
    }

    Bytes finish() { return sha_.finish(); }

private:
    void hash(uint64_t position, std::span<const uint8_t> data) {
        if (zero_header_ && position < kZeroHeaderSize) {
            static constexpr std::array<uint8_t, kZeroHeaderSize> zeros{};
            const size_t n = std::min<uint64_t>(kZeroHeaderSize - position, data.size());
            sha_.update(std::span(zeros).first(n));
            data = data.subspan(n);
        }
        sha_.update(data);
    }

    bool zero_header_;
    std::array<std::pair<uint64_t, uint64_t>, 2> skips_;
    Sha512 sha_;
};

void check_skip(const SignatureSkip &skip, uint64_t size, bool zero_header) {
    const auto [lo, hi] = skip_offsets(skip);
    if (hi + skip.length > size)
        throw Failure("the signature field at offset " + std::to_string(hi) + " (" + std::to_string(skip.length) +
                      " bytes skipped) runs past the end of the object (" + std::to_string(size) + " bytes)");
    if (skip.second_offset && lo + skip.length > hi)
        throw Failure("the signature fields at offsets " + std::to_string(lo) + " and " + std::to_string(hi) +
                      " overlap under the skip length " + std::to_string(skip.length) +
                      ": the verifier cannot hash such an object");
    if (zero_header && lo < kZeroHeaderSize)
        throw Failure("the signature field must lie after the first 56 bytes, which are hashed as zeros");
}

// Writes the signature of `digest` into the value of the signature TLV at envelope offset
// `field` (`value_length` bytes).
void patch_signature(Bytes &envelope, uint64_t field, size_t value_length, const RsaKey &key, const Bytes &digest,
                     SignaturePayload payload) {
    Bytes sig = key.sign_digest(digest, payload);
    if (sig.size() > value_length)
        throw Failure("a " + std::to_string(key.bits()) + "-bit key makes " + std::to_string(sig.size()) +
                      "-byte signatures, too long for a " + std::to_string(value_length) + "-byte signature field");
    // A shorter signature goes in with leading zero bytes (the same number).
    auto value = envelope.begin() + static_cast<std::ptrdiff_t>(field + 3);
    std::fill_n(value, value_length - sig.size(), uint8_t{0});
    std::copy(sig.begin(), sig.end(), value + static_cast<std::ptrdiff_t>(value_length - sig.size()));
}

// Reads the pieces [first, last) of an object on a thread of its own, in 1 MiB pieces for the
// ranges of input files, and hands them to the caller in order, so that reading overlaps with
// hashing. A piece of a file is a mapping of it, filled in advance (read into a buffer where
// the file cannot be mapped) and unmapped once hashed. At most kBuffers pieces are held at a
// time, so the resident part of the file stays at a few MiB.
class PieceStream {
public:
    PieceStream(const SignedObject &object, size_t first, size_t last)
        : object_(object), first_(first), last_(std::min(last, object.pieces().size())) {
        for (size_t i = 0; i < kBuffers; ++i) {
            buffers_[i].resize(kChunkSize);
            free_.push_back(i);
        }
        worker_ = std::thread([this] { run(); });
    }
    PieceStream(const PieceStream &) = delete;
    PieceStream &operator=(const PieceStream &) = delete;
    ~PieceStream() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    // The next stretch of the object and where it lies; false at the end. The stretch stays
    // valid until the next call. A failure to read or write is thrown here.
    bool next(uint64_t &position, std::span<const uint8_t> &data) {
        std::unique_lock lock(mutex_);
        if (held_map_ != nullptr) {
            ::munmap(held_map_, held_map_length_);
            held_map_ = nullptr;
        }
        if (held_ != kNoBuffer) {
            free_.push_back(held_);
            held_ = kNoBuffer;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
        if (ready_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            return false;
        }
        const Stretch s = ready_.front();
        ready_.pop_front();
        held_ = s.buffer;
        held_map_ = s.map;
        held_map_length_ = s.map_length;
        position = s.position;
        data = s.data;
        return true;
    }

private:
    static constexpr size_t kBuffers = 4;
    static constexpr size_t kNoBuffer = SIZE_MAX;
    struct Stretch {
        uint64_t position;
        std::span<const uint8_t> data;
        size_t buffer; // kNoBuffer for a piece in memory
        void *map = nullptr;
        size_t map_length = 0;
    };

    void hand_over(const Stretch &s) {
        std::lock_guard lock(mutex_);
        ready_.push_back(s);
        changed_.notify_all();
    }

    void run() {
        try {
            produce();
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    // Reads and hands over every stretch; returns early when the caller has given up.
    void produce() {
        for (size_t i = first_; i < last_; ++i) {
            const Piece &p = object_.pieces()[i];
            if (p.source == nullptr) {
                hand_over({p.position, p.bytes, kNoBuffer});
                continue;
            }
            for (uint64_t done = 0; done < p.length;) {
                size_t buffer = 0;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return !free_.empty() || cancelled_; });
                    if (cancelled_) return;
                    buffer = free_.front();
                    free_.pop_front();
                }
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunkSize, p.length - done));
                const uint64_t at = p.source_offset + done;
                const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
                const uint64_t start = at / page * page;
                const size_t lead = static_cast<size_t>(at - start);
                void *m = ::mmap(nullptr, lead + n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, p.source->fd(),
                                 static_cast<off_t>(start));
                if (m != MAP_FAILED) {
                    hand_over({p.position + done, std::span<const uint8_t>(static_cast<const uint8_t *>(m) + lead, n),
                               buffer, m, lead + n});
                } else {
                    std::span<uint8_t> chunk(buffers_[buffer].data(), n);
                    p.source->read_at(at, chunk);
                    hand_over({p.position + done, chunk, buffer});
                }
                done += n;
            }
        }
    }

    const SignedObject &object_;
    const size_t first_;
    const size_t last_;
    std::array<Bytes, kBuffers> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> free_;
    std::deque<Stretch> ready_;
    size_t held_ = kNoBuffer;
    void *held_map_ = nullptr;
    size_t held_map_length_ = 0;
    bool cancelled_ = false;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::thread worker_;
};

// A file that shrinks while its mapping is read raises SIGBUS. Instead of dying of the signal,
// cs-sign says which file it was and ends, removing the new file it was writing.
class ShrinkGuard {
public:
    ShrinkGuard(const SignedObject &object, const std::string &temp_path) {
        std::string path = "an input file";
        for (const Piece &p : object.pieces())
            if (p.source != nullptr) path = "'" + p.source->path() + "'";
        std::snprintf(message_, sizeof message_, "cs-sign: error: %s changed while it was being signed\n",
                      path.c_str());
        std::snprintf(temp_, sizeof temp_, "%s", temp_path.c_str());
        struct sigaction action{};
        action.sa_handler = on_sigbus;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous_);
    }
    ShrinkGuard(const ShrinkGuard &) = delete;
    ShrinkGuard &operator=(const ShrinkGuard &) = delete;
    ~ShrinkGuard() { ::sigaction(SIGBUS, &previous_, nullptr); }

private:
    static void on_sigbus(int) {
        const ssize_t written = ::write(STDERR_FILENO, message_, std::strlen(message_));
        (void)written;
        if (temp_[0] != '\0') ::unlink(temp_);
        ::_exit(1);
    }
    static inline char message_[4200];
    static inline char temp_[4200];
    struct sigaction previous_{};
};

// Feeds pieces [first, last) to `hasher`.
void hash_pieces(const SignedObject &object, size_t first, size_t last, ObjectHasher &hasher, Progress &progress) {
    PieceStream stream(object, first, last);
    uint64_t position = 0;
    std::span<const uint8_t> data;
    while (stream.next(position, data)) {
        hasher.feed(position, data);
        progress.advance(data.size());
    }
}

// Writes the whole object to `out`, piece by piece, until asked to stop.
void write_object(const SignedObject &object, OutputFile &out, const std::stop_token &stop) {
    for (const Piece &p : object.pieces()) {
        if (stop.stop_requested()) return;
        if (p.source == nullptr)
            out.append(p.bytes);
        else
            out.append_range(*p.source, p.source_offset, p.length);
    }
}

// Writes the pieces in memory into the input file (the new ELF header, an envelope written over
// or after its bytes); rewrite_in_place leaves the file as it was should that fail.
void write_in_place(const SignedObject &object, const InputFile &file) {
    std::vector<Patch> patches;
    for (const Piece &p : object.pieces())
        if (p.source == nullptr) patches.push_back({p.position, p.bytes});
    rewrite_in_place(file, patches);
}

} // namespace

SignatureSkip skip_for(const BuiltEnvelope &env, uint64_t env_offset) {
    if (!env.signature_tlv_offset) throw Failure("the envelope has no signature field (tag 11)");
    if (env.second_signature_tlv_offset && env.effective_signature_length > kSecondSignatureLength)
        throw Failure("tag 13 comes before a " + std::to_string(env.effective_signature_length) +
                      "-byte tag 11, so the verifier would skip " +
                      std::to_string(env.effective_signature_length + 3) + " bytes at tag 13, a field of " +
                      std::to_string(kSecondSignatureLength + 3) +
                      " bytes: what follows it would be neither hashed nor signed; put tag 13 after tag 11");
    SignatureSkip skip;
    skip.first_offset = env_offset + *env.signature_tlv_offset;
    if (env.second_signature_tlv_offset) skip.second_offset = env_offset + *env.second_signature_tlv_offset;
    skip.length = static_cast<uint16_t>(env.effective_signature_length + 3);
    return skip;
}

size_t SignedObject::add_bytes(Bytes bytes) {
    Piece p;
    p.position = size_;
    p.length = bytes.size();
    p.bytes = std::move(bytes);
    size_ += p.length;
    pieces_.push_back(std::move(p));
    return pieces_.size() - 1;
}

size_t SignedObject::add_around_envelope(const Bytes &bytes, size_t offset, const Bytes &envelope) {
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    add_bytes(Bytes(bytes.begin(), at));
    const size_t piece = add_bytes(envelope);
    add_bytes(Bytes(at + static_cast<std::ptrdiff_t>(envelope.size()), bytes.end()));
    return piece;
}

void SignedObject::add_range(const InputFile &file, uint64_t offset, uint64_t length) {
    if (length == 0) return;
    if (offset > file.size() || file.size() - offset < length)
        throw Failure("'" + file.path() + "' holds " + std::to_string(file.size()) + " bytes, fewer than the " +
                      std::to_string(offset + length) + " to be signed");
    Piece p;
    p.position = size_;
    p.length = length;
    p.source = &file;
    p.source_offset = offset;
    size_ += length;
    pieces_.push_back(std::move(p));
}

bool SignedObject::fits_in_place_of(const InputFile &file) const {
    if (size_ < file.size()) return false;
    return std::all_of(pieces_.begin(), pieces_.end(), [&](const Piece &p) {
        return p.source == nullptr || (p.source == &file && p.source_offset == p.position);
    });
}

SignResult sign_and_write(SignedObject &object, size_t envelope_piece, const BuiltEnvelope &env,
                          const SigningKeys &keys, const SignOptions &options, const SignTarget &target) {
    if (keys.first == nullptr) throw UsageError("signing needs --key");
    check_fits_int32(object.size(), "the signed object");
    Piece &envelope = object.piece(envelope_piece);
    if (envelope.source != nullptr || envelope.bytes.size() != env.bytes.size())
        throw Failure("internal error: the envelope is not a piece of its own");
    SignResult result;
    result.skip = skip_for(env, envelope.position);
    check_skip(result.skip, object.size(), options.zero_header);
    const bool dual = result.skip.second_offset.has_value();
    if (dual && keys.second == nullptr) throw UsageError("the envelope has a second signature field: give --second-key");
    if (!dual && keys.second != nullptr) throw UsageError("--second-key needs a second signature field (tag 13)");
    if (target.in_place != nullptr && !object.fits_in_place_of(*target.in_place))
        throw Failure("internal error: the signed object does not fit in place of '" + target.in_place->path() + "'");

    const uint64_t tag11 = *env.signature_tlv_offset;
    const size_t tag11_length = env.signature_value_length;
    // Tag 11 lies partly inside the hashed bytes when the skip is shorter than its field.
    const bool first_hashed = dual && tag11_length + 3 > result.skip.length;
    const uint64_t rehashed = first_hashed ? object.size() - envelope.position : 0;
    const std::string label =
        "signing " + (target.in_place != nullptr ? target.in_place->path() : target.path);
    Progress progress(options.progress, label, object.size() + rehashed);

    // A new file is written on a thread of its own while the object is hashed.
    std::optional<OutputFile> out;
    std::exception_ptr write_failure;
    std::jthread writer;
    if (target.in_place == nullptr) {
        out.emplace(target.path, target.mode);
        writer = std::jthread([&](std::stop_token stop) {
            try {
                write_object(object, *out, stop);
            } catch (...) {
                write_failure = std::current_exception();
            }
        });
    }
    const ShrinkGuard guard(object, out ? out->temp_path() : std::string());
    const size_t all = object.pieces().size();
    ObjectHasher hasher(result.skip, options.zero_header);
    hash_pieces(object, 0, envelope_piece, hasher, progress);
    std::optional<ObjectHasher> at_envelope;
    if (first_hashed) at_envelope.emplace(hasher);
    hash_pieces(object, envelope_piece, all, hasher, progress);
    Bytes digest = hasher.finish();
    if (writer.joinable()) writer.join();
    if (write_failure) std::rethrow_exception(write_failure);

    Bytes &bytes = envelope.bytes;
    if (first_hashed) {
        // Tag 11 signs the digest with its placeholder in place; the digest the verifier computes
        // covers that signature, so the object from the envelope on is hashed again.
        patch_signature(bytes, tag11, tag11_length, *keys.first, digest, keys.payload);
        result.first_digest = std::move(digest);
        hash_pieces(object, envelope_piece, all, *at_envelope, progress);
        result.digest = at_envelope->finish();
    } else {
        result.digest = std::move(digest);
    }
    // What the final signatures are written over must be skipped bytes only.
    ObjectHasher before(result.skip, options.zero_header);
    before.feed(envelope.position, bytes);
    if (!first_hashed) patch_signature(bytes, tag11, tag11_length, *keys.first, result.digest, keys.payload);
    if (dual)
        patch_signature(bytes, *env.second_signature_tlv_offset, kSecondSignatureLength, *keys.second, result.digest,
                        keys.payload);
    ObjectHasher after(result.skip, options.zero_header);
    after.feed(envelope.position, bytes);
    if (before.finish() != after.finish())
        throw Failure("internal error: writing the signatures changed the signed bytes");

    // What was hashed and what was copied were read separately: neither may have changed.
    for (const Piece &p : object.pieces())
        if (p.source != nullptr) p.source->check_unchanged();
    if (out) {
        out->write_at(envelope.position, bytes);
        out->commit();
    } else {
        write_in_place(object, *target.in_place);
    }
    progress.finish();
    return result;
}

} // namespace cssign
