#include "commands/main_thread_ports.h"

#include <exception>
#include <memory>
#include <vector>

#include "shell/hand_off.h"

namespace qelvory {
namespace {

// Runs fn on the main thread and waits for its result. Called from a worker only: on the main
// thread of a real shell it would wait for itself.
template <class T>
T on_main(Shell& shell, std::function<T()> fn) {
    return call_and_wait<T>([&shell](std::function<void()> task) { shell.post_main(std::move(task)); },
                            std::move(fn));
}

// A monitor's place and size are read once, on the main thread in the same trip as the listing,
// so a command that looks at every monitor does not pay a trip for each number.
struct MonitorReads {
    Result<int32_t> x, y;
    Result<uint32_t> width, height;
};

class MainThreadMonitor : public Monitor {
public:
    MainThreadMonitor(Shell& shell, std::shared_ptr<Monitor> inner, MonitorReads reads)
        : shell_(shell), inner_(std::move(inner)), reads_(std::move(reads)) {}
    Result<int32_t> x() const override { return reads_.x; }
    Result<int32_t> y() const override { return reads_.y; }
    Result<uint32_t> width() const override { return reads_.width; }
    Result<uint32_t> height() const override { return reads_.height; }
    Result<RgbaImage> capture() override {
        return on_main<Result<RgbaImage>>(shell_, [m = inner_] { return m->capture(); });
    }

private:
    Shell& shell_;
    std::shared_ptr<Monitor> inner_;
    MonitorReads reads_;
};

class MainThreadScreen : public ScreenCapture {
public:
    MainThreadScreen(Shell& shell, ScreenCapture& inner) : shell_(shell), inner_(inner) {}
    Result<std::vector<std::shared_ptr<Monitor>>> monitors() override {
        using Monitors = std::vector<std::shared_ptr<Monitor>>;
        // The same wrapper for the whole command, so each capture goes to the same monitor.
        return on_main<Result<Monitors>>(shell_, [this]() -> Result<Monitors> {
            auto list = inner_.monitors();
            if (!list) return list;
            Monitors out;
            out.reserve(list->size());
            for (auto& m : *list)
                out.push_back(std::make_shared<MainThreadMonitor>(
                    shell_, m, MonitorReads{m->x(), m->y(), m->width(), m->height()}));
            return out;
        });
    }

private:
    Shell& shell_;
    ScreenCapture& inner_;
};

class MainThreadClipboard : public Clipboard {
public:
    MainThreadClipboard(Shell& shell, Clipboard& inner) : shell_(shell), inner_(inner) {}
    Status set_image(const RgbaImage& image) override {
        return on_main<Status>(shell_, [this, &image] { return inner_.set_image(image); });
    }
    Status set_image_and_png(RgbaImage image, std::vector<uint8_t> png) override {
        return on_main<Status>(shell_, [this, &image, &png] {
            return inner_.set_image_and_png(std::move(image), std::move(png));
        });
    }

private:
    Shell& shell_;
    Clipboard& inner_;
};

}  // namespace

void run_off_main_loop(AppContext& app, std::function<Result<std::string>(AppContext&)> body,
                       std::function<void(Result<std::string>)> respond) {
    app.shell.run_async([&app, body = std::move(body), respond = std::move(respond)] {
        MainThreadScreen screen(app.shell, app.screen);
        MainThreadClipboard clipboard(app.shell, app.clipboard);
        // The caller's services but the display's two ports. The notifier waits on nothing: it
        // puts notifications up from its own thread.
        AppContext worker{.shell = app.shell,
                          .screen = screen,
                          .clipboard = clipboard,
                          .notifier = app.notifier,
                          .folders = app.folders,
                          .opener = app.opener,
                          .hotkey = app.hotkey,
                          .autostart = app.autostart,
                          .protected_store = app.protected_store,
                          .clock = app.clock,
                          .tray = app.tray,
                          .config = app.config,
                          .launcher = app.launcher,
                          .program_args = app.program_args,
                          .events = app.events,
                          .captures = app.captures,
                          .history_work = app.history_work,
                          .owner = app.owner ? app.owner : &app};
        Result<std::string> answer = fail(std::string("the command stopped without an answer"));
        try {
            answer = body(worker);
        } catch (const std::exception& e) {
            answer = fail(std::string(e.what()));
        }
        respond(std::move(answer));
    });
}

}  // namespace qelvory
