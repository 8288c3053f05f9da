/*
 * Runs the panel from start to exit. The boards are scanned and the port bound before anything is
 * printed, so a failed start leaves no address on the output. The server then runs on a second
 * thread while this one polls for a signal every 100 ms; after the join the panel is shut down and
 * its closing lines are printed.
 */
#include "serve.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "access.h"
#include "boards.h"
#include "bridge_module.h"
#include "errors.h"
#include "output.h"
#include "panel.h"
#include "platform.h"
#include "server.h"

namespace talvex_tool::panel {

const bool kPanelBuilt = true;

int serve(const ServeOptions &options) {
    const BridgeModule bridge = loaded_bridge();
    const std::string bridge_text =
        (bridge.path.empty() ? std::string("(not found)") : bridge.path) + (bridge.simulator() ? " (simulator)" : "");
    Panel work(bridge, options.board);
    work.scan();
    const std::uint32_t count = work.board_count();
    // Only a board that was asked for must exist: the default of 1 passes with a count of 0, and
    // the panel starts without boards.
    if (options.board_given && options.board > count) {
        throw Failure(board_not_found(options.board, count));
    }

    Server server(work, new_token());
    if (server.bind(static_cast<int>(options.port)) < 0) {
        throw Failure("cannot listen on 127.0.0.1:" + std::to_string(options.port) + " (in use, or not allowed)");
    }
    out("talvex panel: " + std::to_string(count) + (count == 1 ? " board" : " boards") + " found; bridge library " +
        bridge_text + "\n");
    out("talvex panel: open this address in a browser on this machine (Ctrl-C stops the panel):\n" +
        server.address() + "\n");
    flush_out();

    bool served = true;
    {
        platform::InterruptWatch watch;
        std::atomic<bool> serving{true};
        std::thread server_thread([&] { serving.store(server.run()); });
        while (platform::InterruptWatch::signal() == 0 && serving.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        server.stop();
        server_thread.join();
        // Read after the join, when run() has stored its result; a failure is thrown only once
        // work.shutdown() has run.
        served = serving.load();
    }

    out("talvex panel: stopped\n");
    for (const std::string &line : work.shutdown()) out("talvex panel: " + line + "\n");
    if (!served) throw Failure("the panel's server stopped serving");
    return kExitOk;
}

}  // namespace talvex_tool::panel
