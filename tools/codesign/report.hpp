// SPDX-License-Identifier: Apache-2.0
// The one report line of a verification outcome.
#pragma once

#include <codesign/status.h>

#include <string>

namespace cstool {

// Whether the library's report line for this status names the object and the cause (some
// statuses print a line without the name, or none at all).
bool report_names_the_file(cs_status status) noexcept;

// The library's report line (cs_errmsg); for a status whose line does not name the file, a line
// "%Error verifying NAME: TEXT" as well.
void report_verification(cs_status status, const std::string &name);

// After a library command that reported with cs_errmsg itself: the naming line when the library's
// line lacks it.
void complete_report(cs_status status, const std::string &name);

// "%Error processing NAME: TEXT" for an envelope that does not parse.
void report_unparsed(const std::string &name, cs_status status);

} // namespace cstool
