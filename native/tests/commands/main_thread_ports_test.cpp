#include "commands/main_thread_ports.h"

#include <gtest/gtest.h>

#include "commands/update.h"
#include "test_support.h"

namespace qelvory {
namespace {

class MainThreadPortsTest : public test::AppFixture {};

// A body on the worker sees its caller's services, all but the display's two ports, which it
// reaches through the main thread: the updater among them, with its settings and its launcher.
TEST_F(MainThreadPortsTest, AWorkersContextCarriesTheCallersServices) {
    // Nobody listens there: the check fails at once, past the updater's making.
    config.update_endpoints = {"https://127.0.0.1:1/dl/latest.json"};
    fx.ctx.config = &config;
    fx.ctx.program_args = {"qelvory", "--hidden"};
    fx.ctx.history_work = std::make_shared<SerialWork>([](std::function<void()> task) { task(); });
    AppContext& app = fx.ctx;
    int answers = 0;
    Result<std::string> answer = fail("no answer");
    run_off_main_loop(
        app,
        [&](AppContext& worker) -> Result<std::string> {
            EXPECT_EQ(&worker.shell, &app.shell);
            EXPECT_NE(&worker.screen, &app.screen);
            EXPECT_NE(&worker.clipboard, &app.clipboard);
            EXPECT_EQ(&worker.notifier, &app.notifier);
            EXPECT_EQ(&worker.folders, &app.folders);
            EXPECT_EQ(&worker.protected_store, &app.protected_store);
            EXPECT_EQ(&worker.clock, &app.clock);
            EXPECT_EQ(worker.config, &config);
            EXPECT_EQ(worker.launcher, &fx.launcher);
            EXPECT_EQ(worker.program_args, app.program_args);
            EXPECT_EQ(worker.captures, app.captures);
            EXPECT_EQ(worker.history_work, app.history_work);
            EXPECT_EQ(worker.owner, &app);
            auto version = run_check_update(worker);
            if (!version) return fail(version.error());
            return std::string("checked");
        },
        [&](Result<std::string> r) {
            ++answers;
            answer = std::move(r);
        });
    ASSERT_EQ(answers, 1);
    EXPECT_NE(answer ? *answer : answer.error(), "Updater does not have any endpoints set.");
}

}  // namespace
}  // namespace qelvory
