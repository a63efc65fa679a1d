// A page's bridge message, as the webview hands it over: any text, from any window, routed to
// the commands (the real dispatcher over the fake ports), the file reader or the token store.
#include <cstdint>
#include <map>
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
    Status open_path(const std::string&) override { return {}; }
    Status open_url(const std::string&) override { return {}; }
    void run_async(std::function<void()> task) override { task(); }
    void post_main(std::function<void()> task) override { task(); }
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
    std::map<std::string, std::string> tokens;
    ShellHandlers handlers;
    handlers.dispatch = [&app](CommandCall call) {
        if (auto* j = std::get_if<nlohmann::json>(&call.payload)) fuzz::confine_paths(*j);
        return dispatch_command(app.fx.ctx, std::move(call));
    };
    handlers.file_allowed = [](const std::string& path) { return path.size() % 2 == 0; };
    handlers.token_get = [&tokens](const std::string& name) -> Result<std::string> {
        if (name.empty()) return fail("unknown token");
        return tokens[name];
    };
    handlers.token_set = [&tokens](const std::string& name, const std::string& value) -> Status {
        if (name.empty()) return fail("unknown token");
        tokens[name] = value;
        return {};
    };
    // Files the pages may read lie in the fuzzing folder; reading is all the router does itself.
    const auto root = fuzz::process_temp_dir();
    const BaseFolders bases = {{"$PICTURE", root / "Pictures"}, {"$TEMP", root / "tmp"}};
    BridgeRouter router(config(), handlers, port, bases);
    int replies = 0;
    router.handle(LABELS[(head & 0x0f) % std::size(LABELS)], text, [&replies](Result<std::string> answer) {
        ++replies;
        if (answer) FUZZ_CHECK(nlohmann::json::accept(*answer));
    });
    FUZZ_CHECK(replies == 1);
    return 0;
}
