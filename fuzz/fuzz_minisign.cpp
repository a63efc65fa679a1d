// Package signatures: any key and signature text is decoded safely, and a real signature made
// here verifies for its own message only.
#include <fuzzer/FuzzedDataProvider.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "fuzz_support.h"
#include "media/base64.h"
#include "update/minisign.h"

namespace {

using namespace qelvory;
using Bytes = std::vector<uint8_t>;

// Exact refusal texts; some checks below require one of these two specifically, not just any
// refusal.
constexpr const char* VERIFY_FAILED = "The signature verification failed";
constexpr const char* OTHER_KEY = "The signature was created with a different key than the one provided";
constexpr size_t KEY_ID_BYTES = 8;

// A view of the text's bytes with no copy; it is only valid while the viewed text lives.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string b64(std::string_view s) { return base64_encode(bytes_of(s)); }

std::string raw(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct Key {
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk;
    std::array<uint8_t, KEY_ID_BYTES> id;

    // The base64 of the public-key file, as the settings hold it.
    std::string public_file() const {
        // Public blob: "Ed", the 8-byte id, then the 32-byte key. It is base64 encoded inside a
        // two-line file, and the whole file is then base64 encoded again.
        std::string blob = "Ed" + std::string(id.begin(), id.end()) + std::string(pk.begin(), pk.end());
        return b64("untrusted comment: minisign public key\n" + b64(blob) + "\n");
    }
};

Key make_key(FuzzedDataProvider& in) {
    Key k;
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
    // When input runs short, ConsumeBytes returns fewer bytes and the rest of the seed keeps its
    // zero start. The same happens with the id below.
    const Bytes given = in.ConsumeBytes<uint8_t>(seed.size());
    std::copy(given.begin(), given.end(), seed.begin());
    crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
    const Bytes id = in.ConsumeBytes<uint8_t>(KEY_ID_BYTES);
    k.id.fill(0);
    std::copy(id.begin(), id.end(), k.id.begin());
    return k;
}

// The parts of a signature file, before they are written out.
struct SignatureParts {
    std::string algorithm;  // "ED" prehashed, "Ed" legacy
    std::string key_id;
    Bytes signature;
    std::string trusted_comment;
    Bytes global;

    // Four lines: the untrusted comment, base64 of algorithm plus key id plus signature, the
    // trusted comment, and base64 of the global signature.
    std::string file() const {
        std::string blob = algorithm + key_id + raw(signature);
        return "untrusted comment: signature from minisign secret key\n" + b64(blob) + "\ntrusted comment: " +
               trusted_comment + "\n" + base64_encode(global) + "\n";
    }
};

SignatureParts sign(const Key& k, std::span<const uint8_t> message, bool prehashed, const std::string& comment) {
    SignatureParts s{prehashed ? "ED" : "Ed", std::string(k.id.begin(), k.id.end()), Bytes(crypto_sign_BYTES), comment,
                     Bytes(crypto_sign_BYTES)};
    if (prehashed) {
        std::array<uint8_t, crypto_generichash_BYTES_MAX> hash;
        // The prehashed form signs the 64-byte BLAKE2b hash of the message instead of the message
        // itself.
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        crypto_sign_detached(s.signature.data(), nullptr, hash.data(), hash.size(), k.sk.data());
    } else {
        crypto_sign_detached(s.signature.data(), nullptr, message.data(), message.size(), k.sk.data());
    }
    // The global signature covers the message signature followed by the trusted comment's bytes,
    // which binds the comment to that signature.
    Bytes global = s.signature;
    global.insert(global.end(), comment.begin(), comment.end());
    crypto_sign_detached(s.global.data(), nullptr, global.data(), global.size(), k.sk.data());
    return s;
}

// A comment is one line of text.
std::string comment_line(std::string text) {
    // The text is made valid UTF-8 first, then CR and LF become spaces, so the comment stays one
    // line of the file.
    text = utf8_lossy(text);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// The lines that carry the signature: everything but the untrusted comment, line ends set aside.
std::vector<std::string> signed_lines(std::string_view file) {
    // Splits on LF and drops a trailing CR from each line. A final LF adds no empty line, so
    // "a\nb\n" gives "a" and "b", then only "b" after the first line is removed.
    std::vector<std::string> lines;
    while (!file.empty()) {
        const size_t nl = file.find('\n');
        std::string line(file.substr(0, nl));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        file.remove_prefix(nl + 1);
    }
    // The first line is the untrusted comment; changing it may not fail verification, so it is
    // left out of the comparison.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

// The texts a refusal may have; a key or signature that is not text names itself after "The signature ".
bool known_refusal(const std::string& e, std::string_view key_b64, std::string_view signature_b64) {
    for (const char* text : {VERIFY_FAILED, OTHER_KEY, "Invalid encoding in minisign data",
                             "This signature algorithm is not supported by this implementation", "Invalid padding"})
        if (e == text) return true;
    for (const char* prefix : {"Invalid symbol ", "Invalid input length: ", "Invalid last symbol "})
        if (e.starts_with(prefix)) return true;
    // A decoding error quotes the whole input text, so only the exact key or signature given can
    // be named here.
    for (std::string_view named : {key_b64, signature_b64})
        if (e.starts_with("The signature " + std::string(named) +
                          " could not be decoded, please check if it is a valid base64 string."))
            return true;
    return false;
}

void check_refusal(const Status& s, std::string_view key_b64, std::string_view signature_b64) {
    FUZZ_CHECK(!s);
    FUZZ_CHECK(known_refusal(s.error(), key_b64, signature_b64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // libsodium needs this before any other call; a return of 1, meaning already set up, also
    // passes.
    FUZZ_CHECK(sodium_init() >= 0);
    // Mode 0 feeds arbitrary texts, 1 uses another message, 2 changes one part of the signature,
    // and 3 changes any byte of the signature text.
    const int mode = in.ConsumeIntegralInRange(0, 3);

    if (mode == 0) {
        // Any texts at all, and any bytes inside a well-formed outer base64.
        std::string key = in.ConsumeRandomLengthString(256);
        std::string sig = in.ConsumeRandomLengthString(512);
        // Wrapping the fuzzed bytes in base64 lets them get past the outer decoding and reach the
        // file parser.
        if (in.ConsumeBool()) key = b64(key);
        if (in.ConsumeBool()) sig = b64(sig);
        const std::string message = in.ConsumeRemainingBytesAsString();
        const Status s = verify_minisign(key, sig, bytes_of(message));
        // Success is allowed here; only the form of a refusal is checked.
        if (!s) FUZZ_CHECK(known_refusal(s.error(), key, sig));
        return 0;
    }

    const Key key = make_key(in);
    const bool prehashed = in.ConsumeBool();
    const std::string comment = comment_line(in.ConsumeRandomLengthString(64));
    const std::string message = in.ConsumeRandomLengthString(256);
    const SignatureParts parts = sign(key, bytes_of(message), prehashed, comment);
    const std::string signature = b64(parts.file());

    // The real signature verifies for its message.
    const Status good = verify_minisign(key.public_file(), signature, bytes_of(message));
    FUZZ_CHECK(good);

    if (mode == 1) {
        // Another message never verifies.
        std::string other = message;
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
                // XOR with (1 | byte) is never zero, so the chosen byte always changes; an empty
                // message becomes "x" instead.
                if (other.empty()) other = "x";
                else other[in.ConsumeIntegralInRange<size_t>(0, other.size() - 1)] ^= char(1 | in.ConsumeIntegral<uint8_t>());
                break;
            // At least a NUL is appended, so the message always gets longer.
            case 1: other += in.ConsumeRandomLengthString(8).append(1, '\0'); break;
            case 2:
                if (other.empty()) other = "x";
                else other.pop_back();
                break;
            default: other = in.ConsumeRemainingBytesAsString(); break;
        }
        // The last case can reproduce the message exactly; a run like that proves nothing and
        // stops here.
        if (other == message) return 0;
        const Status s = verify_minisign(key.public_file(), signature, bytes_of(other));
        check_refusal(s, key.public_file(), signature);
        // A changed message must fail the signature check itself, not some decoding step.
        FUZZ_CHECK(s.error() == VERIFY_FAILED);
        return 0;
    }

    if (mode == 2) {
        // A changed part of the signature file never verifies.
        SignatureParts changed = parts;
        const auto flip = [&](auto& seq) {
            if (seq.empty()) return;
            auto& at = seq[in.ConsumeIntegralInRange<size_t>(0, seq.size() - 1)];
            // The XOR value is odd, so the element always changes; the cast returns it to char for
            // key_id and to uint8_t for the byte vectors.
            at = static_cast<std::remove_reference_t<decltype(at)>>(at ^ (1 | in.ConsumeIntegral<uint8_t>()));
        };
        switch (in.ConsumeIntegralInRange(0, 5)) {
            // The algorithm tag is swapped, so the signature is checked against the other form,
            // hashed or unhashed, of the message.
            case 0: changed.algorithm = prehashed ? "Ed" : "ED"; break;
            case 1: flip(changed.key_id); break;
            case 2: flip(changed.signature); break;
            case 3: changed.trusted_comment = comment_line(in.ConsumeRandomLengthString(64)); break;
            case 4: flip(changed.global); break;
            default: {
                // The other key, or the same key id over another key pair.
                Key other = make_key(in);
                if (in.ConsumeBool()) other.id = key.id;
                // The same seed gives the same key pair, which would verify; such runs stop here.
                if (other.pk == key.pk) return 0;
                const Status s = verify_minisign(other.public_file(), signature, bytes_of(message));
                check_refusal(s, other.public_file(), signature);
                // A matching id gets past the key-id check and fails the signature check; a
                // different id is refused before that.
                FUZZ_CHECK(s.error() == (other.id == key.id ? VERIFY_FAILED : OTHER_KEY));
                return 0;
            }
        }
        // A new comment can equal the old one, and other changes can leave the file as it was;
        // those runs stop here.
        if (changed.file() == parts.file()) return 0;
        const std::string text = b64(changed.file());
        const Status s = verify_minisign(key.public_file(), text, bytes_of(message));
        check_refusal(s, key.public_file(), text);
        return 0;
    }

    // Any byte of the signature text changed: it verifies only when the signed lines are the same.
    std::string text = signature;
    if (in.ConsumeBool()) {
        // The outer base64 text itself.
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, text.size() - 1);
        // The signature text is never empty, so the range is valid. The new byte may equal the old
        // one.
        text[at] = char(in.ConsumeIntegral<uint8_t>());
    } else {
        // The file inside it.
        std::string file = parts.file();
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, file.size() - 1);
        if (in.ConsumeBool()) file[at] = char(in.ConsumeIntegral<uint8_t>());
        else file.insert(at, in.ConsumeRandomLengthString(4));
        text = b64(file);
    }
    const Status s = verify_minisign(key.public_file(), text, bytes_of(message));
    if (s) {
        auto file = base64_decode(text);
        FUZZ_CHECK(file);
        // Success is allowed only if the decoded file carries the same signed lines, for example
        // when only the untrusted comment or a line end's CR changed.
        FUZZ_CHECK(signed_lines(raw(*file)) == signed_lines(parts.file()));
    } else {
        FUZZ_CHECK(known_refusal(s.error(), key.public_file(), text));
    }
    return 0;
}
