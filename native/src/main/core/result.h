#pragma once
// Every failure in Qelvory is a text that ends in a page or a log line, so errors cross
// boundaries as values carrying that text.
#include <expected>
#include <string>
#include <utility>

namespace qelvory {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace qelvory
