// The panel's web server: the page, the state, the live events and the
// operations, for the browser of the user who holds this run's token, on the
// loopback address only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace talvex_tool::panel {

class Panel;
struct Asset;
struct Outcome;

class Server {
public:
    Server(Panel &panel, std::string token);
    ~Server();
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

    // The handlers.
    void page(const Asset &asset, const httplib::Request &req, httplib::Response &res) const;
    void live_events(httplib::Response &res);
    void block(const httplib::Request &req, httplib::Response &res);
    void answer(httplib::Response &res, const Outcome &outcome) const;

    Panel &panel_;
    const std::string token_;
    int port_ = -1;
    std::vector<Route> routes_;
    std::unique_ptr<httplib::Server> http_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> event_clients_{0};
};

}  // namespace talvex_tool::panel
