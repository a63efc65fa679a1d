/*
 * Starts the file manager on a folder: it builds a quoted command line, launches it with
 * CreateProcessW and lets go of the child without waiting for it.
 */
#include "platform/windows/folder_opener_windows.h"

#include <windows.h>

#include "platform/windows/command_line.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {

WindowsFolderOpener::WindowsFolderOpener(std::wstring program, std::vector<std::wstring> leading)
    : program_(std::move(program)), leading_(std::move(leading)) {}

std::wstring WindowsFolderOpener::command_line(const std::filesystem::path& folder) const {
    // The program is quoted like any other argument, so a path with blanks stays one word.
    std::vector<std::wstring> args{program_};
    args.insert(args.end(), leading_.begin(), leading_.end());
    args.push_back(folder.wstring());
    return join_arguments(args);
}

Status WindowsFolderOpener::open_folder(const std::filesystem::path& folder) {
    std::wstring line = command_line(folder);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command-line buffer, so it gets the mutable line;
    // inheriting handles (TRUE) passes on the standard handles set in si.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return fail(last_error_text());
    // Not waited for: the file manager lives on its own.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace qelvory::win
