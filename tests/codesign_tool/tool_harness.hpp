// Running the codesign tool as a user does, on copies of the demo device.
#pragma once

#include "codesign_tool/json_reader.hpp"
#include "commands/commands_fixture.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tooltest {

using cmdtest::Bytes;
using cmdtest::RunResult;

inline RunResult codesign(const std::vector<std::string> &args) { return cmdtest::run_target(CODESIGN_TOOL_PATH, args); }

// Exit codes of the tool beyond the statuses.
inline constexpr int kUsage = 100;
inline constexpr int kToolError = 101;

// A copy of a committed demo device in a temporary folder (never the repository itself).
class DeviceCopy : public cstest::TempDir {
public:
    explicit DeviceCopy(const std::string &example = "device") {
        std::filesystem::copy(CODESIGN_SOURCE_DIR "/examples/" + example, path(),
                              std::filesystem::copy_options::recursive);
    }
    [[nodiscard]] std::string at(const std::string &relative) const { return path() + "/" + relative; }
    // codesign --device COPY args...
    [[nodiscard]] RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--device", path()});
        return codesign(args);
    }
};

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The one line of standard output parsed as JSON (the test fails on anything else).
inline Json json_output(const RunResult &r) {
    if (r.out.empty() || r.out.back() != '\n' || r.out.find('\n') != r.out.size() - 1) {
        throw std::runtime_error("not one line of output: [" + r.out + "]");
    }
    return parse_json(r.out);
}

inline bool is_hex_digest(const std::string &text) {
    return text.size() == 128 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace tooltest
