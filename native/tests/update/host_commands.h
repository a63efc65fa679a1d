#pragma once
// The host's own programs (bash, openssl, minisign, python3) for the update tests' fixtures.
// On Linux they run as they are. The Windows tests run under Wine, whose CreateProcess starts the
// host's Unix programs too but hands back no process handle: there a command runs as a bash
// script that writes its exit status to a file, and the test waits for that file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#else
#include <cstdlib>
#endif

namespace qelvory::test {

#ifdef _WIN32
namespace host_detail {

// Wine's own kernel32 exports map its drives to the Unix file system and back.
inline FARPROC wine_export(const char* name) { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name); }

}  // namespace host_detail

// The Unix path of a file of ours; empty when the program does not run under Wine.
inline std::string host_path(const std::filesystem::path& p) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    auto to_unix = reinterpret_cast<ToUnix>(host_detail::wine_export("wine_get_unix_file_name"));
    if (!to_unix) return {};
    char* unix_path = to_unix(std::filesystem::absolute(p).wstring().c_str());
    if (!unix_path) return {};
    std::string out(unix_path);
    HeapFree(GetProcessHeap(), 0, unix_path);
    return out;
}

// Runs a bash command line on the host; its exit status, or -1 when it could not be started.
inline int sh(const std::string& command) {
    using ToDos = WCHAR*(CDECL*)(LPCSTR);
    auto to_dos = reinterpret_cast<ToDos>(host_detail::wine_export("wine_get_dos_file_name"));
    if (!to_dos) {
        ADD_FAILURE() << "the host's programs are reached only under Wine";
        return -1;
    }
    WCHAR* bash_path = to_dos("/bin/bash");
    if (!bash_path) return -1;
    const std::wstring bash(bash_path);
    HeapFree(GetProcessHeap(), 0, bash_path);

    static std::atomic<int> counter{0};
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qelvory-host-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(counter++));
    std::filesystem::create_directories(dir);
    const std::string status = host_path(dir / "status");
    std::ofstream(dir / "run.sh", std::ios::binary)
        << "export PATH=/usr/local/bin:/usr/bin:/bin\n"
        << "(\n" << command << "\n)\n"
        << "echo $? > '" << status << ".tmp' && mv '" << status << ".tmp' '" << status << "'\n";
    std::wstring line = L"\"" + bash + L"\" \"" + std::filesystem::path(host_path(dir / "run.sh")).wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(bash.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::filesystem::remove_all(dir);
        return -1;
    }
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    int code = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::ifstream in(dir / "status"); in >> code) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return code;
}
#else
inline std::string host_path(const std::filesystem::path& p) { return p.string(); }

inline int sh(const std::string& command) { return std::system(command.c_str()); }
#endif

}  // namespace qelvory::test
