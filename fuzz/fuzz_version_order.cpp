// Release versions: parsing any text, writing a version back, and the order of what parses.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "update/semver.h"

namespace {

using namespace qelvory;

constexpr std::array<const char*, 14> IDENTIFIERS = {"0",  "1",    "2",  "10", "01", "a",     "alpha",
                                                     "b",  "beta", "rc", "-",  "a-b", "0a", "zz"};

std::string number(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return std::to_string(in.ConsumeIntegralInRange(0, 3));
        case 1: return std::to_string(in.ConsumeIntegral<uint64_t>());
        case 2: return "18446744073709551616";  // one past the largest
        default: return in.ConsumeBool() ? "00" : "007";
    }
}

std::string identifiers(FuzzedDataProvider& in) {
    std::string out;
    const int count = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; ++i) {
        if (i) out += '.';
        if (in.ConsumeIntegralInRange(0, 7) == 0) out += in.ConsumeRandomLengthString(6);
        else out += in.PickValueInArray(IDENTIFIERS);
    }
    return out;
}

// Mostly near-valid versions, so that the order's deeper steps are reached; sometimes any text.
std::string version_text(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 4) == 0) return in.ConsumeRandomLengthString(40);
    std::string out = number(in) + "." + number(in) + "." + number(in);
    if (in.ConsumeBool()) out += "-" + identifiers(in);
    if (in.ConsumeBool()) out += "+" + identifiers(in);
    return out;
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int numeric_order(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

std::optional<SemVer> parse_checked(const std::string& text) {
    auto v = parse_semver(text);
    if (!v) {
        // A refusal is a reason a person reads: one line of well-formed text.
        FUZZ_CHECK(!v.error().empty());
        FUZZ_CHECK(fuzz::valid_utf8(v.error()));
        FUZZ_CHECK(v.error().find('\n') == std::string::npos);
        return std::nullopt;
    }
    // What parses is already canonical, and reads back as the same version.
    const std::string written = semver_text(*v);
    FUZZ_CHECK(written == text);
    auto again = parse_semver(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(compare_semver(*v, *again) == 0);
    FUZZ_CHECK(again->major == v->major && again->minor == v->minor && again->patch == v->patch &&
               again->pre == v->pre && again->build == v->build);
    return *v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::array<std::optional<SemVer>, 3> v;
    std::array<std::string, 3> text;
    for (size_t i = 0; i < v.size(); ++i) {
        text[i] = version_text(in);
        v[i] = parse_checked(text[i]);
    }
    for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i]) continue;
        FUZZ_CHECK(compare_semver(*v[i], *v[i]) == 0);
        for (size_t j = 0; j < v.size(); ++j) {
            if (!v[j]) continue;
            const int ij = sign(compare_semver(*v[i], *v[j]));
            FUZZ_CHECK(ij == -sign(compare_semver(*v[j], *v[i])));
            // The build metadata breaks the last tie: only the same version ranks equal.
            FUZZ_CHECK((ij == 0) == (text[i] == text[j]));
            // MAJOR.MINOR.PATCH come first, numerically.
            if (const int n = numeric_order(*v[i], *v[j])) FUZZ_CHECK(ij == n);
            // A release ranks above its own pre-releases.
            if (numeric_order(*v[i], *v[j]) == 0 && v[i]->pre.empty() != v[j]->pre.empty())
                FUZZ_CHECK(ij == (v[i]->pre.empty() ? 1 : -1));
            for (size_t k = 0; k < v.size(); ++k) {
                if (!v[k]) continue;
                const int jk = sign(compare_semver(*v[j], *v[k]));
                const int ik = sign(compare_semver(*v[i], *v[k]));
                if (ij <= 0 && jk <= 0) FUZZ_CHECK(ik <= 0);
                if (ij < 0 && jk <= 0) FUZZ_CHECK(ik < 0);
                if (ij == 0) FUZZ_CHECK(ik == jk);
            }
        }
    }
    return 0;
}
