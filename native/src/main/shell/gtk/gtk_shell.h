#pragma once
// The webview shell on Linux: GTK 3 windows, one WebKitGTK web view each, all in one web context.
// This header names no toolkit type, so main.cpp can build the shell without GTK headers.
//
// Use: GtkShell::init_toolkit() once on the main thread, before any other GTK user
// (the single-instance guard, the tray, the clipboard); then construct GtkShell and run() it on
// that thread. run() returns the exit code given to request_exit, or 101 after a failed setup.
#include <memory>

#include "shell/shell.h"

namespace qelvory {

class GtkShell final : public ShellHost {
public:
    // Opens the X11 display of $DISPLAY through GTK. False when there is no display to open.
    // The command line is not passed on: it is only the payload handed to a running copy.
    static bool init_toolkit();

    GtkShell();
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    int run(const BuiltinAppConfig& config, ShellHandlers handlers) override;

    bool has_window(std::string_view label) const override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status set_focus(std::string_view label) override;
    Status create_window(std::string_view label) override;
    void cover_until_drawn(std::string_view label, ScreenPicture picture) override;
    Status emit(std::string_view event, std::string_view json_payload) override;
    void request_exit(int code) override;
    void run_async(std::function<void()> task) override;
    void post_main(std::function<void()> fn) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qelvory
