// A fixture's panel over the simulator's boards, served on a loopback port
// of its own by a thread of the test: started once the test has made its
// boards, and stopped and forgotten in its TearDown.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "bridge_module.h"
#include "panel.h"
#include "plxsim.h"
#include "server.h"

namespace panel_test {

class ServedPanel : public ::testing::Test {
protected:
    // The panel scans the simulator's boards, and its server, with a new
    // token and `limits`, serves it on port_.
    void serve(talvex_tool::panel::FrontLimits limits = {}) {
        panel_ = std::make_unique<talvex_tool::panel::Panel>(talvex_tool::panel::loaded_bridge(), 1);
        panel_->scan();
        token_ = talvex_tool::panel::new_token();
        server_ = std::make_unique<talvex_tool::panel::Server>(*panel_, token_, limits);
        port_ = server_->bind(0);
        ASSERT_GT(port_, 0);
        serving_ = std::thread([this] { server_->run(); });
    }
    // The server stopped and the panel shut down: its boards closed.
    void stop_serving() {
        server_->stop();
        serving_.join();
        panel_->shutdown();
    }
    // Then both gone, and the simulator reset.
    void forget_panel() {
        server_.reset();
        panel_.reset();
        PlxSim_Reset();
    }

    std::unique_ptr<talvex_tool::panel::Panel> panel_;
    std::string token_;
    std::unique_ptr<talvex_tool::panel::Server> server_;
    int port_ = -1;
    std::thread serving_;
};

}  // namespace panel_test
