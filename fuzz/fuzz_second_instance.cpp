// What a second copy of the program sends over the single-instance socket: the frame, then the payload.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/second_instance_payload.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "platform/linux/single_instance_linux.h"

namespace {

using namespace qelvory;

void check_payload(std::string_view bytes) {
    std::string cwd;
    std::vector<std::string> args;
    decode_second_instance_payload(bytes, cwd, args);
    FUZZ_CHECK(fuzz::valid_utf8(cwd));
    FUZZ_CHECK(cwd.find('|') == std::string::npos && cwd.find('\0') == std::string::npos);
    // The split rule: the pieces joined again with "|" are the text before the first NUL.
    std::string joined = cwd;
    for (const auto& a : args) {
        FUZZ_CHECK(fuzz::valid_utf8(a));
        FUZZ_CHECK(a.find('|') == std::string::npos && a.find('\0') == std::string::npos);
        joined += '|';
        joined += a;
    }
    const std::string_view before_nul = bytes.substr(0, bytes.find('\0'));
    FUZZ_CHECK(joined == utf8_lossy(before_nul));
    if (fuzz::valid_utf8(before_nul)) FUZZ_CHECK(joined == before_nul);

    // What the running copy decodes is what the second copy encoded, piece for piece.
    if (!args.empty()) {
        const std::string again = encode_second_instance_payload(cwd, args);
        FUZZ_CHECK(!again.empty() && again.back() == '\0');
        std::string cwd2;
        std::vector<std::string> args2;
        decode_second_instance_payload(again, cwd2, args2);
        FUZZ_CHECK(cwd2 == cwd && args2 == args);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The frame as it arrives, a few bytes at a time: it is incomplete until every byte is there.
    const SecondInstanceFrame whole = read_second_instance_frame(bytes);
    for (size_t cut = 0; cut < size; cut += 1 + cut / 2) {
        const SecondInstanceFrame part = read_second_instance_frame(bytes.substr(0, cut));
        if (whole.state == SecondInstanceFrame::State::TooLarge && cut >= SECOND_INSTANCE_FRAME_HEADER_BYTES)
            FUZZ_CHECK(part.state == SecondInstanceFrame::State::TooLarge);
        if (part.state == SecondInstanceFrame::State::Complete) {
            FUZZ_CHECK(whole.state == SecondInstanceFrame::State::Complete);
            FUZZ_CHECK(part.id == whole.id && part.payload == whole.payload);
        }
    }
    if (size < SECOND_INSTANCE_FRAME_HEADER_BYTES) FUZZ_CHECK(whole.state == SecondInstanceFrame::State::Incomplete);
    if (whole.state == SecondInstanceFrame::State::Complete) {
        FUZZ_CHECK(whole.payload.size() <= SECOND_INSTANCE_MAX_PAYLOAD_BYTES);
        FUZZ_CHECK(whole.payload.data() == bytes.data() + SECOND_INSTANCE_FRAME_HEADER_BYTES);
        FUZZ_CHECK(encode_second_instance_frame(whole.id, whole.payload) ==
                   bytes.substr(0, SECOND_INSTANCE_FRAME_HEADER_BYTES + whole.payload.size()));
        check_payload(whole.payload);
    }
    // Every input is also some copy's payload.
    check_payload(bytes);
    return 0;
}
