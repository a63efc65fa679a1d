// Windows: the HTTP client over WinHTTP, with the contract and the texts of the libcurl client.
// Redirects are followed here rather than inside WinHTTP, so that every hop's certificate is
// checked the same way and the count and the schemes stay ours.
#include "update/http_client.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <urlmon.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "core/file_read.h"
#include "core/path_text.h"

namespace qelvory {
namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr DWORD READ_CHUNK = 64 * 1024;

std::wstring wide(std::string_view utf8) { return path_from_text(utf8).wstring(); }
std::string utf8(std::wstring_view text) { return path_to_text(std::filesystem::path(std::wstring(text))); }

struct InternetClose {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetClose>;

struct StoreClose {
    void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

struct CertFree {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
    void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};

// The certificates of a PEM file in a memory store; nothing when the file cannot be read or holds
// no certificate, or a damaged one.
Store load_ca_file(const std::string& path) {
    auto bytes = read_whole_file(path_from_text(path));
    if (!bytes) return {};
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) return {};
    constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----", END = "-----END CERTIFICATE-----";
    int count = 0;
    for (size_t at = text.find(BEGIN); at != std::string_view::npos; at = text.find(BEGIN, at)) {
        size_t end = text.find(END, at);
        if (end == std::string_view::npos) return {};
        end += END.size();
        const DWORD pem_size = DWORD(end - at);
        DWORD size = 0;
        if (!CryptStringToBinaryA(text.data() + at, pem_size, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            return {};
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(text.data() + at, pem_size, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) ||
            !CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                              nullptr))
            return {};
        ++count;
        at = end;
    }
    if (count == 0) return {};
    return store;
}

bool in_store(HCERTSTORE store, PCCERT_CONTEXT cert) {
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));) {
        if (c->cbCertEncoded == cert->cbCertEncoded &&
            std::memcmp(c->pbCertEncoded, cert->pbCertEncoded, c->cbCertEncoded) == 0) {
            CertFreeCertificateContext(c);
            return true;
        }
    }
    return false;
}

// The server's certificate verified against the CA file alone: WinHTTP was told to accept an
// unknown root, so here the chain must lead to a certificate of the file, with no other fault, and
// the certificate must be the host's.
bool verified_by_ca(HINTERNET request, HCERTSTORE ca, const std::wstring& host) {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server) return false;
    std::unique_ptr<const CERT_CONTEXT, CertFree> server_cert(server);

    // The intermediates the server sent and the CA file's certificates, to build the chain from.
    Store extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra || !CertAddStoreToCollection(extra.get(), ca, 0, 0)) return false;
    if (server->hCertStore) CertAddStoreToCollection(extra.get(), server->hCertStore, 0, 0);

    LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
    PCCERT_CHAIN_CONTEXT chain_context = nullptr;
    if (!CertGetCertificateChain(nullptr, server, nullptr, extra.get(), &para, 0, nullptr, &chain_context) ||
        !chain_context)
        return false;
    std::unique_ptr<const CERT_CHAIN_CONTEXT, CertFree> chain(chain_context);
    if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) return false;
    // A root outside the system store is "untrusted" to the system: the CA file is what trusts it.
    if (chain->TrustStatus.dwErrorStatus & ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT)) return false;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    if (!in_store(ca, simple->rgpElement[simple->cElement - 1]->pCertContext)) return false;

    // The host name (and the rest of the TLS server rules), the root's trust already settled above.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) &&
           status.dwError == 0;
}

struct UriRelease {
    void operator()(IUri* u) const { u->Release(); }
};
using Uri = std::unique_ptr<IUri, UriRelease>;

std::optional<std::wstring> absolute_text(IUri* uri) {
    BSTR text = nullptr;
    if (uri->GetAbsoluteUri(&text) != S_OK || !text) {
        if (text) SysFreeString(text);
        return std::nullopt;
    }
    std::wstring out(text, SysStringLen(text));
    SysFreeString(text);
    return out;
}

// A Location header's reference resolved against the URL that answered with it.
std::optional<std::wstring> resolve(const std::wstring& base, const std::wstring& location) {
    IUri* base_uri = nullptr;
    if (FAILED(CreateUri(base.c_str(), Uri_CREATE_CANONICALIZE, 0, &base_uri)) || !base_uri) return std::nullopt;
    Uri owned_base(base_uri);
    IUri* target = nullptr;
    if (FAILED(CoInternetCombineUrlEx(base_uri, location.c_str(), 0, &target, 0)) || !target)
        return std::nullopt;
    Uri owned_target(target);
    return absolute_text(target);
}

// What one request gave: a failure's text, a redirect to follow, or the response.
struct Hop {
    std::optional<std::string> error;
    std::optional<std::wstring> location;
    HttpResponse response;
};

class WinHttpClient : public HttpClient {
public:
    WinHttpClient(Internet session, HttpClientSettings settings, Store ca)
        : session_(std::move(session)), settings_(std::move(settings)), ca_(std::move(ca)) {}

    Result<HttpResponse> get(const std::string& url, std::string_view accept) override {
        std::wstring current = wide(url);
        const std::wstring headers = L"Accept: " + wide(accept);
        for (int redirects = 0;; ++redirects) {
            Hop hop = request(current, headers);
            if (hop.error) return fail(http_error_for_url(hop.error->c_str(), url));
            if (!hop.location) {
                if (!hop.response.body) hop.response.body = fail(http_error_for_url(HTTP_BODY_ERROR, url));
                return std::move(hop.response);
            }
            if (redirects == MAX_REDIRECTS) return fail(http_error_for_url(HTTP_REDIRECT_ERROR, url));
            current = std::move(*hop.location);
        }
    }

private:
    Hop request(const std::wstring& url, const std::wstring& headers) {
        Hop hop;
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
        if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts) ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
            parts.dwHostNameLength == 0) {
            hop.error = HTTP_BUILDER_ERROR;
            return hop;
        }
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (const size_t fragment = extra.find(L'#'); fragment != std::wstring::npos) extra.resize(fragment);
        target += extra;
        if (target.empty()) target = L"/";

        Internet connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
        if (!connection) {
            hop.error = HTTP_BUILDER_ERROR;
            return hop;
        }
        Internet req(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
        if (!req) {
            hop.error = HTTP_BUILDER_ERROR;
            return hop;
        }
        // A redirect WinHTTP followed itself would escape the checks below.
        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects)) {
            hop.error = HTTP_BUILDER_ERROR;
            return hop;
        }
        const bool own_ca = secure && !settings_.ca_file.empty();
        if (own_ca) {
            // A CA file that could not be read trusts nothing.
            if (!ca_) {
                hop.error = HTTP_SEND_ERROR;
                return hop;
            }
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
                hop.error = HTTP_BUILDER_ERROR;
                return hop;
            }
        }
        // The server's certificate is checked before its answer is read.
        if (!WinHttpSendRequest(req.get(), headers.c_str(), DWORD(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            (own_ca && !verified_by_ca(req.get(), ca_.get(), host)) || !WinHttpReceiveResponse(req.get(), nullptr)) {
            hop.error = HTTP_SEND_ERROR;
            return hop;
        }

        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            hop.error = HTTP_SEND_ERROR;
            return hop;
        }
        hop.response.status = long(status);
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            if (auto location = header(req.get(), WINHTTP_QUERY_LOCATION)) {
                hop.location = resolve(url, *location);
                if (!hop.location) hop.error = HTTP_BUILDER_ERROR;
                // Only the two web schemes are followed.
                else if (!hop.location->starts_with(L"http://") && !hop.location->starts_with(L"https://"))
                    hop.error = HTTP_BUILDER_ERROR;
                return hop;
            }
        }
        hop.response.body = read_body(req.get());
        return hop;
    }

    static std::optional<std::wstring> header(HINTERNET req, DWORD which) {
        DWORD size = 0;
        WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (!WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
            return std::nullopt;
        value.resize(size / sizeof(wchar_t));
        return value;
    }

    // The body to its end; fewer bytes than the announced length is a body cut short.
    static Result<std::vector<uint8_t>> read_body(HINTERNET req) {
        std::optional<uint64_t> length;
        if (auto text = header(req, WINHTTP_QUERY_CONTENT_LENGTH)) {
            const std::string digits = utf8(*text);
            uint64_t n = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (ec == std::errc() && end == digits.data() + digits.size()) length = n;
        }
        std::vector<uint8_t> body;
        // The announced length sizes the buffer once instead of regrowing it through a large package.
        if (length) body.reserve(size_t(std::min(*length, HTTP_MAX_RESERVED_BYTES)));
        std::vector<uint8_t> chunk(READ_CHUNK);
        for (;;) {
            DWORD got = 0;
            if (!WinHttpReadData(req, chunk.data(), READ_CHUNK, &got)) return fail(HTTP_BODY_ERROR);
            if (got == 0) break;
            body.insert(body.end(), chunk.begin(), chunk.begin() + got);
        }
        if (length && body.size() != *length) return fail(HTTP_BODY_ERROR);
        return body;
    }

    Internet session_;
    HttpClientSettings settings_;
    Store ca_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings) {
    const std::wstring agent = wide(settings.user_agent);
    const wchar_t* agent_text = agent.empty() ? nullptr : agent.c_str();
    // The system's proxy settings (automatic detection included); where the system has no such
    // access type, the configured proxy alone.
    HINTERNET session = WinHttpOpen(agent_text, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        session = WinHttpOpen(agent_text, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return fail(HTTP_BUILDER_ERROR);
    Internet owned(session);
    // No time-out: a slow feed or a large package is waited for, as on every platform.
    if (!WinHttpSetTimeouts(session, 0, 0, 0, 0)) return fail(HTTP_BUILDER_ERROR);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) return fail(HTTP_BUILDER_ERROR);
    Store ca = settings.ca_file.empty() ? Store() : load_ca_file(settings.ca_file);
    return std::unique_ptr<HttpClient>(std::make_unique<WinHttpClient>(std::move(owned), settings, std::move(ca)));
}

}  // namespace qelvory
