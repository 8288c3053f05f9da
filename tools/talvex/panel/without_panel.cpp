// talvex panel in a build that has no panel (no cpp-httplib, as for
// Windows, or -DTALVEX_PANEL=OFF): the subcommand is there, and says so.
#include "serve.h"

#include "errors.h"

namespace talvex_tool::panel {

const bool kPanelBuilt = false;

int serve(const ServeOptions &) {
    throw Failure("panel: this build of talvex has no panel: its web server, cpp-httplib, was not available "
                  "to it (Windows builds are made without the panel); run talvex panel from a Linux build");
}

}  // namespace talvex_tool::panel
