// SPDX-License-Identifier: Apache-2.0
// codesign verify-file PATH...: verification of files by their Linux paths, each envelope found in
// the ELF signature note or given by --offset and --size.
#include "device.hpp"
#include "envelope_json.hpp"
#include "inputs.hpp"
#include "library_output.hpp"
#include "report.hpp"
#include "tool.hpp"

#include "tools/common/files.hpp"
#include "tools/common/processors.hpp"

#include <codesign/diag.h>
#include <codesign/locate.h>
#include <codesign/commands.h>
#include <codesign/status.h>
#include <codesign/verify.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace cstool {
namespace {

// The place of the envelope in the ELF program's signature note, or the locator's status. The
// envelope the locator parses is not kept: what is reported is what the verification parses.
cs_status locate_in_elf(const std::string &path, EnvelopePosition &position, unsigned verbose) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return CS_STATUS_FILE_OPEN_FAILURE;
    ParsedEnvelope envelope;
    const cs_status status = code_sign_get_elf_envelope(fd, envelope.get(), &position.offset, &position.size,
                                                        static_cast<int>(verbose));
    ::close(fd);
    return status;
}

struct Request {
    std::optional<EnvelopePosition> position; // --offset and --size; else the ELF note
    std::uint32_t operation_type = 0;
    unsigned verbose = 0;
    unsigned kvo_md5 = 0;
};

// One file verified: its status, and in JSON mode its record; for a file that could not be
// used, why.
struct Outcome {
    cs_status status = 0;
    JsonObject json;
    std::optional<FileError> input_error;
};

// Findings whose envelope buffers are released when it goes.
struct HeldFindings {
    cs_package_findings findings{};
    HeldFindings() {
        findings.envelope_offset = -1;
        findings.envelope_size = -1;
    }
    ~HeldFindings() { cs_cleanup_package_findings(&findings); }
    HeldFindings(const HeldFindings &) = delete;
    HeldFindings &operator=(const HeldFindings &) = delete;
};

Outcome verify_one(const std::string &path, const Request &request, bool json) {
    Outcome outcome;
    EnvelopePosition position;
    cs_status status = 0;
    // A file that cannot be used gets the status of the tools' one rule for it, whatever the
    // library would say when handed it.
    outcome.input_error = input_problem(path);
    if (outcome.input_error) {
        status = input_status(outcome.input_error->problem());
    } else if (request.position) {
        position = *request.position;
    } else {
        status = locate_in_elf(path, position, request.verbose);
    }
    HeldFindings held;
    cs_package_findings &findings = held.findings;
    if (status == 0) {
        status = cs_verify_digital_signature_file_with_findings(path.c_str(), position.offset, position.size,
                                                                request.verbose, request.kvo_md5,
                                                                request.operation_type, &findings);
    }
    outcome.status = status;
    if (json) {
        outcome.json.add("path", json_string(path))
            .add("status", json_number(status))
            .add("status_text", json_string(code_sign_decode_error_string(status)))
            .add("operation_type", json_number(request.operation_type));
        add_findings(findings, outcome.json);
    }
    return outcome;
}

// Verifies every file on up to `jobs` threads and hands the outcomes to `report` on this thread,
// in the order of `paths`. Returns the number of threads that did the work: fewer than asked
// when the system refuses to start more (its process limit), and then this thread alone when it
// refuses every one.
// verify_one, with a file whose record cannot be made for want of memory given that status: it
// gets its line like any other.
Outcome verify_or_say_why(const std::string &path, const Request &request, bool json) {
    try {
        return verify_one(path, request, json);
    } catch (const std::bad_alloc &) {
        Outcome outcome;
        outcome.status = CS_STATUS_NO_MEMORY;
        return outcome;
    }
}

template <typename Report>
unsigned verify_all(const std::vector<std::string> &paths, const Request &request, bool json, unsigned jobs,
                    Report report) {
    const auto one_by_one = [&] {
        for (const std::string &path : paths) {
            Outcome outcome = verify_or_say_why(path, request, json);
            report(path, outcome);
        }
        return 1u;
    };
    if (jobs <= 1) return one_by_one();
    std::vector<Outcome> outcomes(paths.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<bool> done(paths.size(), false);
    std::size_t next = 0;
    const auto work = [&] {
        while (true) {
            std::size_t i = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (next == paths.size()) return;
                i = next++;
            }
            Outcome outcome = verify_or_say_why(paths[i], request, json);
            const std::lock_guard<std::mutex> lock(mutex);
            outcomes[i] = std::move(outcome);
            done[i] = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(jobs);
    try {
        for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
    } catch (const std::system_error &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "codesign: verify-file: the system started %zu of %u threads (%s); going on with %s\n",
                     workers.size(), jobs, e.code().message().c_str(),
                     workers.empty() ? "this one alone" : "those");
        if (workers.empty()) return one_by_one();
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i]; });
        lock.unlock();
        report(paths[i], outcomes[i]);
    }
    for (std::thread &worker : workers) worker.join();
    return static_cast<unsigned>(workers.size());
}

// --jobs N, by default the number of processors the process may run on (its CPU affinity and
// cgroup quota), never more than there are files. One at a time when the library prints as it
// goes (--verbose, --debug) or appends boot-up records (operation type 64): those lines and
// records must not interleave.
unsigned job_count(const ParsedArgs &args, const GlobalOptions &global, const Request &request, std::size_t files) {
    unsigned jobs = static_cast<unsigned>(args.get_uint_or("jobs", usable_processors(), 1, 1024));
    if (global.verbose || global.debug_mask != 0 || (request.operation_type & CS_OP_BOOT_RECORD) != 0) jobs = 1;
    return static_cast<unsigned>(std::min<std::size_t>(jobs, files));
}

int run(Context &context) {
    const GlobalOptions &global = context.global;
    const ParsedArgs &args = context.args;
    const std::vector<std::string> &paths = args.positionals();
    if (paths.empty()) throw UsageError("verify-file: give a file path");
    if (args.has("offset") != args.has("size")) throw UsageError("verify-file: --offset and --size go together");
    Request request;
    if (const auto op = args.get("operation-type")) request.operation_type = parse_uint32(*op, "--operation-type");
    if (global.software_keys) request.operation_type |= CS_OP_SOFTWARE_KEYS;
    if (args.has("offset")) {
        request.position = EnvelopePosition{parse_int32(*args.get("offset"), "--offset"),
                                            parse_envelope_size(*args.get("size"))};
    }
    request.verbose = verbose_flag(global);
    request.kvo_md5 = args.has("kvo-md5") ? 1u : 0u;
    const unsigned jobs = job_count(args, global, request, paths.size());

    JsonObject &json = context.json;
    LibraryOutput library(output_mode(global.json));
    cs_status first_failure = 0;
    JsonArray results;
    JsonObject single; // the record of the only file
    // Each result line in the order given, as soon as the files before it are done; a file that
    // cannot be used gets its line too, after the one that says why.
    const unsigned threads = verify_all(paths, request, global.json, jobs, [&](const std::string &path, Outcome &outcome) {
        if (outcome.input_error) say_input_problem(*outcome.input_error);
        report_verification(outcome.status, path);
        if (first_failure == 0) first_failure = outcome.status;
        if (paths.size() == 1) {
            single = outcome.json;
            context.input_error = outcome.input_error;
        } else {
            outcome.json.add("error", input_error_json(outcome.input_error));
            results.add(outcome.json);
        }
    });
    json.add("jobs", json_number(threads));
    const std::string text = library.finish();
    if (paths.size() == 1) {
        json.append(single);
    } else {
        json.add("status", json_number(first_failure))
            .add("status_text", json_string(code_sign_decode_error_string(first_failure)))
            .add("results", results.value());
    }
    json.add("text", json_string(text));
    report_missing_storages(first_failure, (request.operation_type & CS_OP_SOFTWARE_KEYS) != 0, json);
    return static_cast<int>(first_failure);
}

} // namespace

// The command as data: usage, help text, options, examples and exit codes. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command verify_file_command() {
    return {{"verify-file",
             "PATH... [--offset N --size N] [--kvo-md5] [--operation-type N] [--jobs N]",
             "Verifies the files at PATH... (Linux paths). Without --offset and --size, each PATH is an ELF "
             "program and its envelope is the descriptor of the signature note (n_type 0xFEEDFACE); with them, "
             "the envelope is the SIZE bytes at OFFSET, anywhere in the file. The whole file but the signature "
             "fields is hashed with SHA-512 and checked against key storage. Several files are verified at once "
             "(--jobs); the result lines come one per file, in the order given, whatever is wrong with a file: one that cannot be used is named on standard error with the cause.\n\n"
             "--software-keys adds 512 to the operation type: the primary keys are the images built into the "
             "library. With --json: one JSON object with the status, its text, the envelope's place, its signer "
             "fields and the computed digest, each as the verification itself found it and null where it did not "
             "get that far (for several files, one such record per file under results, its error null or the kind "
             "and message of a file that could not be used); the report text goes to standard error.",
             {
                 {"offset", "N", "the envelope's offset in the file (decimal or 0x hexadecimal)"},
                 {"size", "N", "the envelope's size in bytes (at most 64 KiB)"},
                 {"kvo-md5", "", "also compute the KVO MD5 of the file (shown with --verbose)"},
                 {"operation-type", "N",
                  "the operation type handed to verification (default 0; 64 records the boot-up verification in "
                  "tmp/csinfo, 32 is a boot scenario)"},
                 {"jobs", "N",
                  "verify up to N files at once (default: the processors the tool may run on, its CPU affinity "
                  "and cgroup quota; one at a time with --verbose, --debug or operation type 64, whose lines and "
                  "records must not interleave; fewer when the system refuses more threads)"},
             },
             "PATH...",
             "the files to verify",
             {"codesign verify-file ./hello", "codesign verify-file signed.bin --offset 1000 --size 392",
              "codesign --json verify-file hello world", "codesign verify-file --jobs 2 hello world hello"},
             "the first non-zero verification status in the order given (0 when every file verified; 4 or 9 "
             "when no signature note is found; 15 for a PATH that cannot be opened, 8 for one that is not a "
             "regular file, each with its own result line); 100 for a usage error."},
            "verify files by path: ELF programs, or an envelope at --offset/--size",
            run};
}

} // namespace cstool
