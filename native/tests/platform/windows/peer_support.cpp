/*
 * Implements the helpers the Windows tests use to drive their peer process. It locates the peer
 * beside the test executable, starts it with a quoted command line, waits for it while dispatching
 * window messages, and reads the file it records. Waiting always pumps messages, so windows on the
 * test thread keep answering while the peer runs. A process handle from start_peer belongs to the
 * caller until finish_peer closes it.
 */
#include "peer.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <windows.h>

#include "platform/windows/command_line.h"

namespace qelvory::win::test {

std::wstring peer_path() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        // GetModuleFileNameW returns the buffer size when the path was cut short, so the buffer
        // doubles until the count is smaller. For example, a 300-character path fills a 260
        // buffer, then fits in 520 and is trimmed to 300.
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    // Keeps everything through the last slash or backslash, so the peer is looked for in the test
    // executable's folder.
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"qelvory_windows_peer.exe";
}

void pump_messages(uint32_t ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    // The body runs at least once, so an ms of 0 still drains the queue. The wait sleeps up to 10
    // ms until input arrives instead of spinning.
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount64() < end);
}

void* start_peer(const std::vector<std::wstring>& args) {
    std::vector<std::wstring> all{peer_path()};
    all.insert(all.end(), args.begin(), args.end());
    // CreateProcessW gets no application name, so the program is the first word of this line,
    // quoted by join_arguments when its path holds spaces.
    std::wstring line = join_arguments(all);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line buffer, so it gets the string's mutable data.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    // The thread handle is not needed; the process handle is returned for finish_peer to wait on
    // and close.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

PeerResult finish_peer(void* process, uint32_t timeout_ms) {
    // A peer that never started yields ended false with exit code 0.
    if (process == nullptr) return {};
    PeerResult result;
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < end) {
        // Wakes when the peer exits or a message arrives for this thread, and at least every 50
        // ms.
        const DWORD w = MsgWaitForMultipleObjects(1, &process, FALSE, 50, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            result = {true, code};
            break;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // A peer still running at the deadline is ended with exit code 99, and the result still
    // reports ended false.
    if (!result.ended) TerminateProcess(process, 99);
    CloseHandle(process);
    return result;
}

PeerResult run_peer(const std::vector<std::wstring>& args, uint32_t timeout_ms) {
    return finish_peer(start_peer(args), timeout_ms);
}

std::vector<std::string> wait_for_lines(const std::wstring& file, uint32_t timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < end) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // The peer writes a temporary file and renames it, so a file that is there is complete.
        if (GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0) {
            std::ifstream in(file.c_str(), std::ios::binary);
            std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            std::vector<std::string> lines;
            std::istringstream split(all);
            // getline strips each newline, and a final newline adds no empty line; an empty
            // argument still gives an empty line.
            for (std::string l; std::getline(split, l);) lines.push_back(l);
            return lines;
        }
        pump_messages(50);
    }
    // A file that never appears yields an empty list, which the callers' size checks then catch.
    return {};
}

std::wstring fresh_temp_dir(const wchar_t* prefix) {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    static unsigned serial = 0;
    // The process id, a per-process counter and the tick count keep names apart across parallel
    // test processes and repeated calls. GetTempPathW's result already ends in a backslash.
    std::wstring dir = std::wstring(base) + prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++serial) + L"-" + std::to_wstring(GetTickCount64());
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

}  // namespace qelvory::win::test
