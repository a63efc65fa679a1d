#pragma once
// The HTTP client that the updater talks to the feed through. Its texts are the kinds a person
// reads: "error sending request for url (…)", "request or response body error for url (…)", …
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qelvory {

// The kinds of failure every client reports; with a URL known, as "<kind> for url (<url>)".
inline constexpr const char* HTTP_BUILDER_ERROR = "builder error";
inline constexpr const char* HTTP_SEND_ERROR = "error sending request";
inline constexpr const char* HTTP_BODY_ERROR = "request or response body error";
inline constexpr const char* HTTP_REDIRECT_ERROR = "error following redirect";
inline std::string http_error_for_url(const char* kind, const std::string& url) {
    return std::string(kind) + " for url (" + url + ")";
}

// The most an announced Content-Length reserves up front; a longer body grows the buffer as it
// comes, so a length that is a lie costs nothing.
inline constexpr uint64_t HTTP_MAX_RESERVED_BYTES = uint64_t{8} << 20;

struct HttpResponse {
    long status = 0;
    // The whole body, or the client's text when it could not be read to its end.
    Result<std::vector<uint8_t>> body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // GET with the Accept header given; no time-out and no size limit. A failure before the
    // response head arrives is the error.
    virtual Result<HttpResponse> get(const std::string& url, std::string_view accept) = 0;
};

struct HttpClientSettings {
    std::string user_agent;
    std::string ca_file;  // empty: the system's trust store
};

// The platform's client: libcurl on Linux (the *_proxy variables), WinHTTP on Windows (the
// system's proxy settings). Redirects are followed, at most 10, to http and https only; the server's
// certificate and host name are verified against the system's trust store, or against the CA file
// when one is named (test builds). Fails with "builder error" when the client cannot be set up.
Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view status_reason(long status);

}  // namespace qelvory
