// The HTTP client over libcurl. The Windows build has its own over WinHTTP
// (platform/windows/system/http_client_windows.cpp) with the same contract and the same texts.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "update/http_client.h"

namespace qelvory {
namespace {

constexpr long MAX_REDIRECTS = 10;

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    CURL* curl = nullptr;
    std::vector<uint8_t> body;
    bool head_complete = false;  // the final response's head has been read
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    // No exception may leave this C callback: a body that cannot be held ends the transfer as a
    // write error, which get() reports as a body error.
    try {
        if (!t->head_complete || t->body.empty()) {
            // The announced length sizes the buffer once instead of regrowing it through a large package.
            curl_off_t length = -1;
            if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
                t->body.reserve(static_cast<size_t>(std::min<uint64_t>(uint64_t(length), HTTP_MAX_RESERVED_BYTES)));
        }
        t->head_complete = true;
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        t->body.insert(t->body.end(), bytes, bytes + size * count);
    } catch (...) {
        t->head_complete = true;
        return 0;
    }
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A status line starts a new head (after a redirect or a 100 Continue); an empty line ends it.
    if (n >= 5 && std::string_view(data, 5) == "HTTP/") t->head_complete = false;
    else if ((n == 2 && data[0] == '\r') || (n == 1 && data[0] == '\n')) t->head_complete = true;
    return n;
}

bool curl_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

class CurlHttpClient : public HttpClient {
public:
    explicit CurlHttpClient(HttpClientSettings s) : settings_(std::move(s)) {}

    Result<HttpResponse> get(const std::string& url, std::string_view accept) override {
        std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
        if (!curl) return fail(http_error_for_url(HTTP_BUILDER_ERROR, url));
        const std::string accept_header = "Accept: " + std::string(accept);
        std::unique_ptr<curl_slist, CurlFree> headers(curl_slist_append(nullptr, accept_header.c_str()));
        if (!headers) return fail(http_error_for_url(HTTP_BUILDER_ERROR, url));
        Transfer t;
        CURL* c = curl.get();
        t.curl = c;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_USERAGENT, settings_.user_agent.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (rc == CURLE_OK) return HttpResponse{status, std::move(t.body)};
        switch (rc) {
            case CURLE_TOO_MANY_REDIRECTS: return fail(http_error_for_url(HTTP_REDIRECT_ERROR, url));
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT: return fail(http_error_for_url(HTTP_BUILDER_ERROR, url));
            default: break;
        }
        // Once the head is in, the request was answered and only its body failed.
        if (t.head_complete && status != 0)
            return HttpResponse{status, fail(http_error_for_url(HTTP_BODY_ERROR, url))};
        return fail(http_error_for_url(HTTP_SEND_ERROR, url));
    }

private:
    HttpClientSettings settings_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings) {
    if (!curl_ready()) return fail(HTTP_BUILDER_ERROR);
    return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(settings));
}

}  // namespace qelvory
