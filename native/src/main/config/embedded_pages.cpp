/*
 * A page file is found by exact path with a linear search, and its Brotli stream is decoded again
 * on every lookup. A stream that does not decode cleanly gives nothing. The content type is chosen
 * from the file's extension alone.
 */
#include "config/embedded_pages.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace qelvory {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decodes one whole Brotli stream; anything but a stream that ends exactly at the end of the
// data (damaged, cut short, or followed by stray bytes) gives nothing.
std::optional<std::vector<uint8_t>> decode_stream(std::span<const uint8_t> data) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;

    // The output buffer starts at the compressed size, at least one byte, and doubles whenever the
    // decoder asks for more room. For example, 1000 input bytes that decode to 3500 grow the
    // buffer to 2000, then 4000, and it is finally cut to 3500.
    std::vector<uint8_t> out(std::max<size_t>(data.size(), 1));
    size_t avail_in = data.size();
    const uint8_t* next_in = data.data();
    size_t produced = 0;
    for (;;) {
        size_t avail_out = out.size() - produced;
        uint8_t* next_out = out.data() + produced;
        BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                              &avail_out, &next_out, nullptr);
        // The bytes written so far are read back from how much output room was left.
        produced = out.size() - avail_out;
        switch (r) {
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(out.size() * 2);
                break;
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (avail_in != 0) return std::nullopt;
                out.resize(produced);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input was given: the stream ends early
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::vector<uint8_t>> EmbeddedPages::get(std::string_view path) const {
    for (const EmbeddedEntry& e : entries_) {
        // The first entry with an equal path wins. If that entry is damaged, later entries are not
        // tried.
        if (e.path == path) return decode_stream(e.data);
    }
    return std::nullopt;
}

// The suffix comparison is case-sensitive, so "/app.JS" gets application/octet-stream.
std::string_view content_type_for(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    return "application/octet-stream";
}

}  // namespace qelvory
