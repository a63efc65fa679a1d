/*
 * Builds command lines that CommandLineToArgvW splits back into exactly the given arguments.
 */
#include "platform/windows/command_line.h"

namespace qelvory::win {

std::wstring quote_argument(std::wstring_view arg) {
    // An empty argument is quoted as well, giving a pair of quotes, so it is not lost.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each stands for itself doubled.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled so the closing quote is not escaped: `my dir\` becomes `"my
    // dir\\"`.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring join_arguments(const std::vector<std::wstring>& args) {
    std::wstring out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += L' ';
        out += quote_argument(args[i]);
    }
    return out;
}

}  // namespace qelvory::win
