// The panel's web server: the page, the state, the live events and the
// operations, for the browser of the user who holds this run's token, on the
// loopback address only. The routes and the rules of who may use them are
// here; the connections, their limits and deadlines are the front's
// (front.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "front.h"

namespace talvex_tool::panel {

class Panel;
struct Asset;
struct Outcome;

class Server : private Service {
public:
    Server(Panel &panel, std::string token, FrontLimits limits = {});
    ~Server() override;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds 127.0.0.1:port (0: a free port that the system picks); returns
    // the port, or -1 when it cannot be bound.
    int bind(int port);
    // Serves until stop(); returns false when serving failed.
    bool run();
    // Ends the live event streams and the serving; safe from any thread.
    void stop();

    // The address that the user opens: http://127.0.0.1:PORT/?token=...
    std::string address() const;

private:
    struct Route;
    std::vector<Route> route_table();
    const Route *route_at(const std::string &path) const;
    bool admitted(const httplib::Request &req) const;

    // What the front asks.
    Service::Route route(const httplib::Request &req, httplib::Response &res, std::size_t &body_limit) override;
    void serve(httplib::Request &req, httplib::Response &res) override;
    std::unique_ptr<EventFeed> live_feed() override;

    // The handlers.
    void page(const Asset &asset, const httplib::Request &req, httplib::Response &res) const;
    void block(const httplib::Request &req, httplib::Response &res);
    void answer(httplib::Response &res, const Outcome &outcome) const;

    Panel &panel_;
    const std::string token_;
    int port_ = -1;
    std::vector<Route> routes_;
    std::unique_ptr<Front> front_;
};

}  // namespace talvex_tool::panel
