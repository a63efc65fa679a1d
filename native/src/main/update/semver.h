#pragma once
// Semantic versions (SemVer 2.0.0) as the update feed writes them, and their order.
#include <string>
#include <string_view>

#include "config/builtin_config.h"
#include "core/result.h"

namespace qelvory {

// MAJOR.MINOR.PATCH[-pre][+build]; the error is a reason a person can read.
Result<SemVer> parse_semver(std::string_view text);

// The canonical text: MAJOR.MINOR.PATCH, then "-pre" and "+build" when present.
std::string semver_text(const SemVer& v);

// SemVer precedence, then the build metadata as the last tie-break (none ranks lowest).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace qelvory
