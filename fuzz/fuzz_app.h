#pragma once
// The fake application the command targets drive, and the one rule that keeps them safe to run:
// every folder or file a payload names is moved inside the fuzzing folder, since the harness runs
// with real rights and a command creates what it is given.
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/builtin_config.h"
#include "fuzz_support.h"
#include "platform/fake/fakes.h"

namespace qelvory::fuzz {

inline constexpr std::array<std::string_view, 3> PATH_KEYS = {"saveDir", "dir", "path"};

inline std::string confined(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }))
        return text;  // blank: the default folder, which is inside the fuzzing folder already
    std::string leaf = text.substr(0, 64);
    for (char& c : leaf)
        if (c == '/' || c == '.' || c == '\0') c = '_';
    return (process_temp_dir() / "given" / leaf).string();
}

inline void confine_paths(nlohmann::json& payload) {
    if (!payload.is_object()) return;
    for (auto key : PATH_KEYS) {
        auto it = payload.find(std::string(key));
        if (it != payload.end() && it->is_string()) *it = confined(it->get<std::string>());
    }
}

// Fakes whose folders lie in the fuzzing folder and whose screens are small, so that captures
// and recordings stay cheap. Captures pile up: the folders start over every 256th app.
struct FuzzApp {
    fake::FakeApp fx;
    BuiltinAppConfig config;

    explicit FuzzApp(bool second_monitor) {
        static unsigned made = 0;
        const std::filesystem::path root = process_temp_dir();
        if (++made % 256 == 0) {
            std::error_code ec;
            for (const char* sub : {"Pictures", "data", "given"}) std::filesystem::remove_all(root / sub, ec);
        }
        config.identifier = "com.qelvory.app";
        fx.ctx.config = &config;
        fx.folders.pictures_dir = root / "Pictures";
        fx.folders.data_dir = root / "data";
        fx.screen.list.push_back(std::make_shared<fake::FakeMonitor>(0, 0, 48, 32));
        if (second_monitor) fx.screen.list.push_back(std::make_shared<fake::FakeMonitor>(-40, 8, 40, 24));
    }
};

}  // namespace qelvory::fuzz
