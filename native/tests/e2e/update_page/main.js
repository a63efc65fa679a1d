// The main page of the update test build: asks for an update, then installs it, and prints each
// answer to the console, where the test reads it (QELVORY_CONSOLE=1).
const say = (text) => console.log("[update-page] " + text);

async function run() {
    try {
        say("check_update: " + JSON.stringify(await bridge.invoke("check_update")));
    } catch (e) {
        say("check_update failed: " + e);
    }
    // Other commands keep answering while the download runs.
    const install = bridge.invoke("install_update");
    say("get_history during install: " + (await bridge.invoke("get_history", { limit: 1 })).length);
    say("install_update started " + Date.now());
    try {
        say("install_update: " + JSON.stringify(await install));
    } catch (e) {
        say("install_update failed: " + e);
    }
}
run();
