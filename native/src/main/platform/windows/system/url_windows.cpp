// Windows: URLs go through the system's URI parser (CreateUri), which knows every scheme and writes
// the URL back in its canonical form.
#include "update/url.h"

#include <windows.h>
#include <urlmon.h>

#include <string_view>

#include "core/path_text.h"

namespace qelvory {
namespace {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

}  // namespace

Result<std::string> parse_url(std::string_view text) {
    if (text.empty()) return fail("empty URL");
    if (text.find('\0') != std::string_view::npos) return fail("invalid URL: it holds a NUL character");
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0) == 0)
        return fail("invalid URL: it is not UTF-8 text");
    // Without Uri_CREATE_ALLOW_RELATIVE a URL without a scheme is refused.
    IUri* uri = nullptr;
    const HRESULT hr = CreateUri(widen(text).c_str(), Uri_CREATE_CANONICALIZE | Uri_CREATE_NO_DECODE_EXTRA_INFO, 0, &uri);
    if (FAILED(hr) || !uri) return fail("invalid URL: not an absolute URL");
    // Every scheme but file names a host.
    BSTR scheme = nullptr, host = nullptr;
    const bool has_host = uri->GetSchemeName(&scheme) == S_OK && uri->GetHost(&host) == S_OK && host &&
                          SysStringLen(host) > 0;
    const bool is_file = scheme && std::wstring_view(scheme, SysStringLen(scheme)) == L"file";
    if (scheme) SysFreeString(scheme);
    if (host) SysFreeString(host);
    if (!has_host && !is_file) {
        uri->Release();
        return fail("invalid URL: no host");
    }
    BSTR absolute = nullptr;
    const HRESULT got = uri->GetAbsoluteUri(&absolute);
    uri->Release();
    if (got != S_OK || !absolute) {
        if (absolute) SysFreeString(absolute);
        return fail("invalid URL: not an absolute URL");
    }
    std::string out = path_to_text(std::filesystem::path(std::wstring(absolute, SysStringLen(absolute))));
    SysFreeString(absolute);
    return out;
}

}  // namespace qelvory
