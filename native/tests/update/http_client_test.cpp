// The platform's HTTP client itself against the local HTTPS feed: redirects, trust, bodies cut
// short and connections refused, with the texts the updater hands on.
#include <sstream>

#include "update/http_client.h"
#include "update/update_fixture.h"

namespace qelvory::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HttpClientFeed : public ::testing::Test {
protected:
    static inline TempDir* shared = nullptr;
    static inline FeedServer server;

    static void SetUpTestSuite() {
        shared = new TempDir();
        server.start(shared->path() / "feed");
    }
    static void TearDownTestSuite() {
        server.stop();
        delete shared;
    }

    static std::unique_ptr<HttpClient> client(const std::string& ca_file) {
        auto made = make_http_client({"qelvory-test", ca_file});
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : nullptr;
    }
    static Result<HttpResponse> get(const std::string& url, const std::string& ca_file = server.ca()) {
        return client(ca_file)->get(url, "application/octet-stream");
    }
    static std::string text(const HttpResponse& r) {
        return r.body ? std::string(r.body->begin(), r.body->end()) : "<" + r.body.error() + ">";
    }
    // /hop/1 … /hop/n redirect one to the next, and /hop/<n+1> answers "arrived".
    static json hops(int n) {
        json routes = json::object();
        for (int i = 1; i <= n; ++i) {
            const std::string next = "/hop/" + std::to_string(i + 1);
            // Relative, absolute-path and absolute references, and each redirect status.
            const std::string location = i % 3 == 0 ? server.url(next) : i % 3 == 1 ? next : std::to_string(i + 1);
            const int status[] = {301, 302, 303, 307, 308};
            routes["/hop/" + std::to_string(i)] = {{"status", status[i % 5]}, {"headers", {{"Location", location}}}};
        }
        routes["/hop/" + std::to_string(n + 1)] = {{"body", "arrived"}, {"type", "text/plain"}};
        return routes;
    }
};

TEST_F(HttpClientFeed, RedirectsAreFollowedUpToTen) {
    for (int n : {1, 10}) {
        server.routes(hops(n));
        fs::remove(server.dir / "routes.json.log");
        auto r = get(server.url("/hop/1"));
        ASSERT_TRUE(r) << n << ": " << r.error();
        EXPECT_EQ(r->status, 200) << n;
        EXPECT_EQ(text(*r), "arrived") << n;
        // Every hop asked with the caller's Accept header and the client's user agent.
        std::istringstream log(read_file(server.dir / "routes.json.log"));
        int requests = 0;
        for (std::string line; std::getline(log, line); ++requests) {
            const json entry = json::parse(line);
            EXPECT_EQ(entry["path"], "/hop/" + std::to_string(requests + 1));
            EXPECT_EQ(entry["accept"], "application/octet-stream");
            EXPECT_EQ(entry["user_agent"], "qelvory-test");
        }
        EXPECT_EQ(requests, n + 1);
    }
    server.routes(hops(11));
    EXPECT_EQ(get(server.url("/hop/1")).error(), "error following redirect for url (" + server.url("/hop/1") + ")");
}

TEST_F(HttpClientFeed, ARedirectWithoutALocationIsTheAnswer) {
    server.routes({{"/moved", {{"status", 302}, {"body", "no location"}, {"type", "text/plain"}}}});
    auto r = get(server.url("/moved"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(text(*r), "no location");
}

TEST_F(HttpClientFeed, OnlyTheWebSchemesAreFollowed) {
    server.routes({{"/to-file", {{"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}}},
                   {"/to-ftp", {{"status", 301}, {"headers", {{"Location", "ftp://127.0.0.1/pkg"}}}}}});
    for (const char* path : {"/to-file", "/to-ftp"}) {
        auto r = get(server.url(path));
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), "builder error for url (" + server.url(path) + ")");
    }
}

TEST_F(HttpClientFeed, TheServerMustBeTrusted) {
    // A CA of its own that did not sign the feed's certificate, and the system's store, which knows
    // neither: both refuse the feed before anything is read, though the feed sends its own CA.
    TempDir other;
    make_test_ca(other.path());
    server.routes({{"/x", {{"body", "secret"}}}});
    for (const std::string& ca : {(other.path() / "ca.pem").string(), std::string()}) {
        auto r = get(server.url("/x"), ca);
        ASSERT_FALSE(r) << ca;
        EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/x") + ")") << ca;
    }
    // The certificate is for 127.0.0.1 alone: the same server under the name localhost is refused.
    const std::string by_name = "https://localhost:" + std::to_string(server.port) + "/x";
    EXPECT_EQ(get(by_name).error(), "error sending request for url (" + by_name + ")");
    ASSERT_TRUE(get(server.url("/x")));
}

TEST_F(HttpClientFeed, ABodyIsReadWholeOrIsABodyError) {
    // Larger than one read of the client, so that the pieces must be put together in order.
    std::string body(200000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
    server.routes({{"/whole", {{"body", body}, {"type", "text/plain"}}},
                   {"/reset", {{"body", body}, {"reset_after", 100000}}},
                   {"/closed", {{"body", body}, {"close_after", 100000}}}});
    auto whole = get(server.url("/whole"));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(text(*whole) == body) << text(*whole).size() << " bytes";
    // Cut short by a reset or a clean close: the head arrived, the body is the error.
    for (const char* path : {"/reset", "/closed"}) {
        auto r = get(server.url(path));
        ASSERT_TRUE(r) << path << ": " << r.error();
        EXPECT_EQ(r->status, 200) << path;
        ASSERT_FALSE(r->body) << path;
        EXPECT_EQ(r->body.error(), "request or response body error for url (" + server.url(path) + ")");
    }
}

// A length no memory could hold (10^12 bytes) reserves only a little: the body that does come
// is then cut short, which is a body error like any other.
TEST_F(HttpClientFeed, AnAnnouncedLengthReservesNoMoreThanTheCap) {
    server.routes({{"/huge", {{"body", "a short body"}, {"type", "text/plain"}, {"length", 1000000000000}}}});
    auto r = get(server.url("/huge"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    ASSERT_FALSE(r->body);
    EXPECT_EQ(r->body.error(), "request or response body error for url (" + server.url("/huge") + ")");
}

TEST_F(HttpClientFeed, ARefusedConnectionIsASendError) {
    // Nothing listens on port 1 of the loopback address.
    const std::string url = "https://127.0.0.1:1/dl/latest.json";
    EXPECT_EQ(get(url).error(), "error sending request for url (" + url + ")");
}

}  // namespace
}  // namespace qelvory::test
