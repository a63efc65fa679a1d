/*
 * Validates and normalises a URL by setting it into a libcurl CURLU handle and reading the whole
 * URL back, turning any libcurl error code into its text.
 */
#include "update/url.h"

#include <curl/curl.h>

#include <memory>

namespace qelvory {

Result<std::string> parse_url(std::string_view text) {
    // The handle is freed on every return path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    // A string_view need not end in a null byte, so the text is copied first.
    const std::string owned(text);
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME))
        return fail(curl_url_strerror(rc));
    char* out = nullptr;
    if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &out, 0)) return fail(curl_url_strerror(rc));
    std::string normalised(out);
    // The text libcurl allocated is released once copied.
    curl_free(out);
    return normalised;
}

}  // namespace qelvory
