// SPDX-License-Identifier: Apache-2.0
#include "bytes.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "output_files.hpp"

#include <iostream>
#include <sstream>

namespace cssign {

namespace {

// The storage as a C initializer list: a comment block, then 12 byte literals a line.
std::string c_array(const Bytes &storage, const std::vector<std::string> &comment) {
    std::ostringstream out;
    out << "/*\n";
    for (const auto &line : comment) out << (line.empty() ? " *" : " * " + line) << "\n";
    out << " * " << storage.size() << " bytes.\n */\n";
    static constexpr char digits[] = "0123456789abcdef";
    // With no bytes the loop does not run, and the output is the comment block alone.
    for (size_t i = 0; i < storage.size(); ++i) {
        // The high four bits come first: byte 0xa7 picks digits[10] and digits[7], giving 0xa7.
        out << "0x" << digits[storage[i] >> 4] << digits[storage[i] & 15];
        if (i + 1 < storage.size()) out << ',';
        // Fourteen bytes give a line of 12 and a line of 2. The last byte ends its line without a
        // comma.
        out << ((i % 12 == 11 || i + 1 == storage.size()) ? "\n" : " ");
    }
    return out.str();
}

int run_key_storage(const ParsedArgs &args) {
    const std::string out = args.require("out");
    const std::string format = args.get("format").value_or("raw");
    if (format != "raw" && format != "c-array") throw UsageError("--format: expected raw or c-array");
    if (args.has("comment") && format != "c-array") throw UsageError("--comment applies to --format c-array");
    const bool force = args.has("force");
    refuse_existing_output(out, force);
    Bytes storage;
    for (const auto &path : args.positionals()) {
        Bytes record = read_file(path);
        storage.insert(storage.end(), record.begin(), record.end());
    }
    if (auto size = args.get_uint("size", 0, 0x7FFFFFFF)) {
        if (storage.size() > *size)
            throw Failure("the records take " + std::to_string(storage.size()) + " bytes, more than --size " +
                          std::to_string(*size));
        storage.resize(*size, 0);
    }
    if (format == "raw")
        write_output_file(out, storage, force);
    else
        write_output_text(out, c_array(storage, args.all("comment")), force);
    std::cout << "wrote " << out << ": key storage of " << storage.size() << " bytes\n";
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command key_storage_command() {
    return make_command(
        "concatenate key records into a key storage image",
        {"key-storage",
         "--out FILE [options] [RECORD...]",
         "Lays key records end to end into a key storage image, optionally zero-filled to a\n"
         "fixed size, as raw bytes or as a C initializer list (comma-separated byte literals). An\n"
         "existing --out file is replaced only with --force.",
         {
             {"out", "FILE", "where to write the storage"},
             {"size", "N", "fill with zero bytes up to N bytes (fails when the records are longer)"},
             {"format", "FMT", "raw (default) or c-array"},
             {"comment", "TEXT", "c-array: a line of the comment block written first", true},
             force_option("--out"),
         },
         "RECORD...",
         "key record files, in storage order (none: an empty or zero-filled storage)"},
        run_key_storage,
        {
            "cs-sign key-record --key keys/dev/dev-special.pem --type special --product SPECIAL --sign-with keys/dev/dev-rollover.pem --out special.rec",
            "cs-sign key-storage --out keystore.inc --format c-array special.rec",
        });
}

} // namespace cssign
