// The tests' second process; see peer.h.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "peer.h"
#include "platform/windows/single_instance_windows.h"
#include "platform/windows/win_text.h"

using namespace qelvory;
using namespace qelvory::win;

namespace {

std::vector<std::wstring> command_line_args() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> out(argv, argv + argc);
    LocalFree(argv);
    return out;
}

// single-instance <identifier> [arguments...]: what a second start of the program does.
int single_instance(const std::vector<std::wstring>& args) {
    if (args.size() < 3) return 2;
    std::vector<std::string> argv;
    for (size_t i = 0; i < args.size(); ++i)
        if (i != 1 && i != 2) argv.push_back(narrow(args[i]));
    WindowsSingleInstanceGuard guard;
    auto role = guard.acquire(narrow(args[2]), argv, [](const auto&, const auto&) {});
    if (!role) return test::PEER_FAILED;
    switch (*role) {
        case InstanceRole::Primary: return test::PEER_PRIMARY;
        case InstanceRole::HandedOver: return test::PEER_HANDED_OVER;
        case InstanceRole::Independent: return test::PEER_INDEPENDENT;
    }
    return test::PEER_FAILED;
}

// Writes the working directory, the whole command line, then each argument from `first` on, one
// a line, as a program started by a port receives them.
int record_to(const std::wstring& file, const std::vector<std::wstring>& args, size_t first) {
    std::string text;
    wchar_t cwd[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    text += narrow(cwd) + "\n" + narrow(GetCommandLineW()) + "\n";
    for (size_t i = first; i < args.size(); ++i) text += narrow(args[i]) + "\n";
    const std::wstring tmp = file + L".part";
    FILE* f = _wfopen(tmp.c_str(), L"wb");
    if (f == nullptr) return 3;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

// clipboard-png <file>: writes the clipboard's "PNG" bytes, as a program pasting them reads them.
int clipboard_png(const std::vector<std::wstring>& args) {
    if (args.size() < 3) return 2;
    for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) Sleep(20);
    HANDLE h = GetClipboardData(RegisterClipboardFormatW(L"PNG"));
    const void* p = h ? GlobalLock(h) : nullptr;
    int rc = 3;
    if (p != nullptr) {
        if (FILE* f = _wfopen(args[2].c_str(), L"wb")) {
            fwrite(p, 1, GlobalSize(h), f);
            fclose(f);
            rc = 0;
        }
        GlobalUnlock(h);
    }
    CloseClipboard();
    return rc;
}

}  // namespace

int main() {
    const auto args = command_line_args();
    // Started in an installer's place (under any name) with the file named in the environment.
    wchar_t target[MAX_PATH * 4];
    if (GetEnvironmentVariableW(test::PEER_RECORD_ENV, target, MAX_PATH * 4) > 0) return record_to(target, args, 1);
    if (args.size() < 2) return 2;
    if (args[1] == L"single-instance") return single_instance(args);
    // record <file> [arguments...]
    if (args[1] == L"record" && args.size() >= 3) return record_to(args[2], args, 3);
    if (args[1] == L"clipboard-png") return clipboard_png(args);
    return 2;
}
