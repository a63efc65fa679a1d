// Every page call goes through dispatch_command: any name, any payload, against the fake ports.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "core/json_text.h"
#include "fuzz_app.h"

namespace {

using namespace qelvory;
using json = nlohmann::json;

// The pages' whole command set, written out here apart from the dispatcher's own table.
constexpr std::array<std::string_view, 18> COMMANDS = {
    "start_selection", "start_gif_selection", "cancel_selection", "finish_selection", "finish_gif",
    "get_history",     "set_remote_url",      "clear_remote_url", "open_editor",      "close_editor",
    "save_edited",     "set_autostart",       "is_autostart",     "get_snaps_dir",    "open_snaps_dir",
    "set_hotkey_preset", "check_update",      "install_update",
};
constexpr std::array<const char*, 13> KEYS = {"x",   "y",   "w",           "h",      "saveDir", "limit", "path",
                                              "url", "deleteToken", "enable", "dir",     "preset", "dataUrl"};
constexpr std::array<const char*, 7> PRESETS = {"ctrl-shift-s", "ctrl-shift-a", "alt-shift-s", "alt-ctrl-backquote",
                                                "printscreen",  "alt-printscreen", "Ctrl-Shift-S"};
bool is_command(std::string_view name) { return std::find(COMMANDS.begin(), COMMANDS.end(), name) != COMMANDS.end(); }

std::string pick_name(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: return std::string(in.PickValueInArray(COMMANDS));
        case 1: {  // a near miss of a real name
            std::string name(in.PickValueInArray(COMMANDS));
            const size_t at = in.ConsumeIntegralInRange<size_t>(0, name.size() - 1);
            switch (in.ConsumeIntegralInRange(0, 6)) {
                case 0: name[at] = char(name[at] ^ 0x20); break;  // letter case
                case 1: name += ' '; break;
                case 2: name.insert(name.begin(), ' '); break;
                case 3: name.pop_back(); break;
                case 4: name.insert(at, 1, '\0'); break;
                case 5: name += '\0'; break;
                case 6: name[at] = char(in.ConsumeIntegral<uint8_t>()); break;
            }
            return name;
        }
        default: return in.ConsumeRandomLengthString(32);
    }
}

json pick_value(FuzzedDataProvider& in, const char* key) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0: return nullptr;
        case 1: return in.ConsumeBool();
        case 2: return in.ConsumeIntegralInRange<int64_t>(-100, 100);
        case 3: return in.ConsumeIntegral<int64_t>();
        case 4: return in.ConsumeIntegral<uint64_t>();
        case 5: return in.ConsumeIntegralInRange<int64_t>(std::numeric_limits<int32_t>::min() - int64_t(2),
                                                         std::numeric_limits<int32_t>::max() + int64_t(2));
        case 6: return in.ConsumeIntegralInRange<int64_t>(-2, int64_t(std::numeric_limits<uint32_t>::max()) + 2);
        case 7: return in.ConsumeFloatingPoint<double>();
        case 8: return 3.0;
        case 9: return in.PickValueInArray(PRESETS);
        case 10: return json::array({in.ConsumeIntegral<int8_t>()});
        case 11: return json::object({{key, in.ConsumeBool()}});
        case 12: return "  ";
        case 14: {  // as deep as the bridge's reader lets through: the error texts stay short
            json j = in.ConsumeIntegral<int8_t>();
            const int levels = in.ConsumeIntegralInRange(1, JSON_MAX_DEPTH - 2);
            const bool objects = in.ConsumeBool();
            for (int i = 0; i < levels; ++i) j = objects ? json::object({{"a", std::move(j)}}) : json::array({std::move(j)});
            return j;
        }
        case 13: {
            json j = json::parse(in.ConsumeRandomLengthString(64), nullptr, false);
            return j.is_discarded() ? json("{") : j;
        }
        default: return in.ConsumeRandomLengthString(48);
    }
}

std::variant<json, std::vector<uint8_t>> pick_payload(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));  // not JSON at all
        case 1: return json(nullptr);                                                     // no argument object
        case 2: {  // any JSON the pages could send
            json j = json::parse(in.ConsumeRandomLengthString(256), nullptr, false);
            if (j.is_discarded()) j = json::object();
            return j;
        }
        default: {  // an object of the commands' keys with values of every kind
            json obj = json::object();
            const int members = in.ConsumeIntegralInRange(0, 8);
            for (int i = 0; i < members; ++i) {
                const char* key = in.PickValueInArray(KEYS);
                obj[key] = pick_value(in, key);
            }
            if (in.ConsumeBool()) obj["unknown"] = 1;
            return obj;
        }
    }
}

// One call against a fresh application, which is gone when this returns.
bool dispatch_once(FuzzedDataProvider& in, int& answers, std::string& name) {
    fuzz::FuzzApp app(in.ConsumeBool());
    fake::FakeApp& fx = app.fx;
    if (in.ConsumeBool()) fx.shell.windows.clear();

    CommandCall call;
    call.name = pick_name(in);
    call.window_label = "main";
    call.payload = pick_payload(in);
    if (auto* j = std::get_if<json>(&call.payload)) fuzz::confine_paths(*j);
    call.respond = [&answers](Result<std::string> answer) {
        ++answers;
        if (answer) {
            // A result is JSON text the page can parse.
            FUZZ_CHECK(json::accept(*answer));
        }
    };
    name = call.name;
    const bool handled = dispatch_command(fx.ctx, std::move(call));
    FUZZ_CHECK(answers == (handled ? 1 : 0));
    return handled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    int answers = 0;
    std::string name;
    const bool handled = dispatch_once(in, answers, name);
    // Handled exactly when the name is a command's, byte for byte.
    FUZZ_CHECK(handled == is_command(name));
    // Nothing answers again once the application is gone: one answer per call, in all.
    FUZZ_CHECK(answers == (handled ? 1 : 0));
    return 0;
}
