#pragma once
// The tests' second process (qelvory_windows_peer.exe, built beside the tests): each role is one
// thing another copy of the program, or a program the ports start, would do.
#include <cstdint>
#include <string>
#include <vector>

namespace qelvory::win::test {

// Exit codes of the "single-instance" role.
inline constexpr uint32_t PEER_PRIMARY = 10;
inline constexpr uint32_t PEER_HANDED_OVER = 11;
inline constexpr uint32_t PEER_INDEPENDENT = 12;
inline constexpr uint32_t PEER_FAILED = 13;

// When set, the peer records its command line into the file it names, whatever its arguments.
inline constexpr const wchar_t* PEER_RECORD_ENV = L"QELVORY_TEST_RECORD_TO";
// What the peer recorded: working directory, whole command line, then one argument a line.
inline constexpr size_t RECORD_FIRST_ARG_LINE = 2;

// The peer's full path.
std::wstring peer_path();
// Runs the peer with the arguments and waits for it, dispatching this thread's window messages
// meanwhile; the exit code, or nothing when it did not end in time.
struct PeerResult {
    bool ended = false;
    uint32_t exit_code = 0;
};
PeerResult run_peer(const std::vector<std::wstring>& args, uint32_t timeout_ms = 20000);
// Starts the peer without waiting; its process handle (null when it could not start).
void* start_peer(const std::vector<std::wstring>& args);
// Waits for a started peer, dispatching messages meanwhile, then closes its handle.
PeerResult finish_peer(void* process, uint32_t timeout_ms = 20000);
// Dispatches this thread's pending window messages, for about `ms` milliseconds.
void pump_messages(uint32_t ms);
// Waits, dispatching messages, until the file exists with some bytes; its UTF-8 lines then.
std::vector<std::string> wait_for_lines(const std::wstring& file, uint32_t timeout_ms = 20000);
// A fresh empty folder under the temporary folder.
std::wstring fresh_temp_dir(const wchar_t* prefix);

}  // namespace qelvory::win::test
