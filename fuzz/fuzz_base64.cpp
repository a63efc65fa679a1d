// Base64 as the pages send it (data URLs of edited images) and as the history keeps sealed tokens.
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.h"
#include "media/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qelvory;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Decoding is strict, so accepted text is the one canonical encoding of its bytes.
    if (auto decoded = base64_decode(text)) {
        FUZZ_CHECK(base64_encode(*decoded) == text);
    } else {
        FUZZ_CHECK(!decoded.error().empty());
    }

    // Any bytes survive the round trip.
    const std::string encoded = base64_encode(std::span(data, size));
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    auto back = base64_decode(encoded);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->size() == size && (size == 0 || std::equal(back->begin(), back->end(), data)));
    return 0;
}
