// The page's JSON: the panel's whole state as the page shows it, and the
// frames of the running streams as the live view sends them. It reads what
// the other parts of the panel keep and makes no library call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board_access.h"
#include "bridge_module.h"
#include "call_log.h"
#include "changes.h"
#include "notifications.h"
#include "output_port.h"
#include "streams.h"

namespace talvex_tool::panel {

class JsonWriter;

// What the page's JSON reads.
struct PageSources {
    const BridgeModule &bridge;
    const Changes &changes;
    const CallLog &log;
    const BoardAccess &access;
    const Notifications &notifications;
    const Streams &streams;
    const OutputPort &output;
};

class PageJson {
public:
    explicit PageJson(PageSources sources) : from_(sources) {}

    // The whole state.
    std::string state() const;
    // The frames newer than those in `seen` (board -> frame number), each
    // with its stream's figures, and `seen` brought up to date.
    std::vector<std::string> new_frames(std::map<std::uint32_t, std::uint64_t> &seen) const;

private:
    void bridge(JsonWriter &json) const;
    void discovery(JsonWriter &json) const;
    void board(JsonWriter &json, std::uint32_t number) const;
    void log(JsonWriter &json) const;

    PageSources from_;
};

}  // namespace talvex_tool::panel
