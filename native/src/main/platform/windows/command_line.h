#pragma once
// Windows command lines: a program receives one text and splits it into arguments with the
// C runtime's rules (CommandLineToArgvW's), so each argument is quoted to come back whole.
#include <string>
#include <string_view>
#include <vector>

namespace qelvory::win {

// The argument unchanged when it is not empty and holds no blank, tab, line break or double
// quote; else wrapped in double quotes, with each double quote and each run of backslashes
// before a quote (or before the closing quote) escaped by backslashes.
std::wstring quote_argument(std::wstring_view arg);
// Each argument quoted, separated by single blanks.
std::wstring join_arguments(const std::vector<std::wstring>& args);

}  // namespace qelvory::win
