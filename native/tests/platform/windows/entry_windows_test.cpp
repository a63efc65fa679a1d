// The console program's exit statuses under Windows (qelvory_windows_entry.exe, beside the tests).
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "platform/windows/command_line.h"
#include "platform/windows/single_instance_windows.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {
namespace {

// The probe lies in the peer's directory: everything after the last backslash is replaced by the
// probe's file name.
std::wstring probe_path() {
    std::wstring peer = test::peer_path();
    return peer.substr(0, peer.find_last_of(L'\\') + 1) + L"qelvory_windows_entry.exe";
}

// ended is false if the probe could not start or was still running at the time limit, and status
// is read only when it ended. err holds both standard error and standard output, since both go to
// one pipe.
struct ProbeRun {
    bool ended = false;
    DWORD status = 0;
    std::string err;
};

// Runs the probe with its standard error in a pipe, dispatching this thread's messages meanwhile.
ProbeRun run_probe(const std::wstring& mode) {
    // Handles are made inheritable so the child receives the pipe's write end; the read end is
    // then marked not inheritable, so only this process holds it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    CreatePipe(&read, &write, &sa, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = join_arguments({probe_path(), mode});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = write;
    si.hStdOutput = write;
    // The child shares this process's standard input.
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    ProbeRun run;
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi);
    // The parent's copy of the write end is closed at once, so that after the child exits the
    // final ReadFile loop reaches the end of the pipe instead of blocking.
    CloseHandle(write);
    if (!started) {
        CloseHandle(read);
        return run;
    }
    // Waits at most 60 seconds, in 20 ms slices.
    const ULONGLONG end = GetTickCount64() + 60000;
    while (GetTickCount64() < end) {
        DWORD avail = 0;
        // Reads only the amount PeekNamedPipe reports, so no read here blocks, and the pipe is
        // emptied while the child runs, not only at the end.
        while (PeekNamedPipe(read, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
            char buf[4096];
            DWORD got = 0;
            if (!ReadFile(read, buf, sizeof buf, &got, nullptr) || got == 0) break;
            run.err.append(buf, got);
        }
        // WAIT_OBJECT_0 means the process has ended. Any other result, whether a message or the 20
        // ms time-out, leads to pumping and another round.
        if (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 20, QS_ALLINPUT) == WAIT_OBJECT_0) {
            run.ended = true;
            break;
        }
        test::pump_messages(0);
    }
    if (run.ended) {
        GetExitCodeProcess(pi.hProcess, &run.status);
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(read, buf, sizeof buf, &got, nullptr) && got > 0) run.err.append(buf, got);
    } else {
        // A probe still running at the deadline is killed; ended stays false and status stays 0.
        TerminateProcess(pi.hProcess, 99);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(read);
    return run;
}

TEST(EntryWindows, IsAConsoleProgram) {
    // The subsystem field of the PE optional header, read from the file.
    std::ifstream in(probe_path().c_str(), std::ios::binary);
    // Reads the first 4096 bytes; the checks below require the NT headers to lie inside them.
    std::vector<char> head(4096);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    ASSERT_EQ(head[0], 'M');
    ASSERT_EQ(head[1], 'Z');
    uint32_t pe = 0;
    // e_lfanew in the DOS header gives the offset of the NT headers.
    std::memcpy(&pe, head.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof pe);
    ASSERT_LT(pe + sizeof(IMAGE_NT_HEADERS64), head.size());
    IMAGE_NT_HEADERS64 nt{};
    std::memcpy(&nt, head.data() + pe, sizeof nt);
    EXPECT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

TEST(EntryWindows, FatalStartUpEndsWith101AndNormalEndsWith0) {
    struct Case {
        const wchar_t* mode;
        DWORD status;
        const char* report;
    };
    // An empty report is found in any output, so for ok only the status really counts.
    const Case cases[] = {
        {L"ok", 0, ""},
        {L"throw", 101, "the probe threw"},
        {L"run", 101, "Qelvory failed to start: no web view host in this build"},
    };
    for (const Case& c : cases) {
        const ProbeRun r = run_probe(c.mode);
        ASSERT_TRUE(r.ended) << narrow(c.mode);
        EXPECT_EQ(r.status, c.status) << narrow(c.mode) << ": " << r.err;
        EXPECT_NE(r.err.find(c.report), std::string::npos) << narrow(c.mode) << ": " << r.err;
    }
}

TEST(EntryWindows, ASecondCopyHandsOverToTheRunningOneAndEndsWith0) {
    // This process plays the running copy, under the program's own identifier.
    WindowsSingleInstanceGuard running;
    int calls = 0;
    std::vector<std::string> got;
    auto role = running.acquire("com.qelvory.app", {"qelvory.exe"},
                                [&](const std::vector<std::string>& args, const std::string&) {
                                    ++calls;
                                    got = args;
                                });
    ASSERT_TRUE(role);
    ASSERT_EQ(*role, InstanceRole::Primary) << "another copy of the program runs in this prefix";
    const ProbeRun r = run_probe(L"run");
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(calls, 1);
    // The callback receives the probe's arguments: its own path, then run.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "run");
}

}  // namespace
}  // namespace qelvory::win
