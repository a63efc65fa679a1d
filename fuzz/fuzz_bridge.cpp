// A page's bridge message, as the webview hands it over: any text, from any window, routed to
// the commands (the real dispatcher over the fake ports) or to the page services.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "fuzz_app.h"
#include "shell/bridge_router.h"

namespace {

using namespace qelvory;

constexpr const char* LABELS[] = {"main", "overlay", "editor", "stranger", "gone"};

// The toolkit's side: configured windows show the embedded pages, "stranger" another site's.
class Port : public BridgePort {
public:
    bool picker_answers = true;
    std::optional<std::string> page_uri(std::string_view label) override {
        if (label == "gone") return std::nullopt;
        if (label == "stranger") return std::string("https://elsewhere.test/index.html");
        return "qelvory://app/" + std::string(label) + ".html";
    }
    void listen(std::string_view, const std::string&) override {}
    void unlisten(std::string_view, const std::string&) override {}
    void print_console(std::string_view line) override { FUZZ_CHECK(!line.empty()); }
    void pick_folder(std::string_view, const std::string& title,
                     std::function<void(std::optional<std::string>)> done) override {
        done(picker_answers ? std::optional<std::string>(title) : std::nullopt);
    }
    Result<std::vector<uint8_t>> read_file(const std::string& path) override {
        if (path.size() % 2) return fail("No such file or directory (os error 2)");
        return std::vector<uint8_t>(path.begin(), path.end());
    }
    Status open_path(const std::string&) override { return {}; }
    Status open_url(const std::string&) override { return {}; }
};

const BuiltinAppConfig& config() {
    static const BuiltinAppConfig c = make_builtin_app_config(EmbeddedPages::builtin());
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    const uint8_t head = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz::FuzzApp app((head & 0x10) != 0);
    Port port;
    port.picker_answers = (head & 0x20) != 0;
    BridgeRouter router(config(), port, [&app](CommandCall call) {
        if (auto* j = std::get_if<nlohmann::json>(&call.payload)) fuzz::confine_paths(*j);
        return dispatch_command(app.fx.ctx, std::move(call));
    });
    int replies = 0;
    router.handle(LABELS[(head & 0x0f) % std::size(LABELS)], text, [&replies](Result<std::string> answer) {
        ++replies;
        if (answer) FUZZ_CHECK(nlohmann::json::accept(*answer));
    });
    FUZZ_CHECK(replies == 1);
    return 0;
}
