// TalvexServer: the Tango device server of the TALVEX boards of this machine.
//
//   TalvexServer INSTANCE                    registered in the Tango database
//   TalvexServer INSTANCE -nodb -ORBendPoint giop:tcp:HOST:PORT -dlist lab/talvex/1
//
// One device of class TalvexBoard per board; see TalvexServer(1).
#include <tango.h>

#include <cstdlib>
#include <iostream>

#include "board_class.h"

// Change events and data-ready events that a client has not taken yet wait
// in the server's queue up to this many (Tango's own default is 1000, which
// a stream of small blocks outruns in a fraction of a second); the
// environment's TANGO_DS_EVENT_BUFFER_HWM, or the DSEventBufferHwm
// property, overrides it.
constexpr Tango::DevLong kEventQueue = 100000;

void Tango::DServer::class_factory() { add_class(talvex_tango::TalvexBoardClass::init("TalvexBoard")); }

int main(int argc, char *argv[]) {
    Tango::Util *util = nullptr;
    try {
        util = Tango::Util::init(argc, argv);
        if (std::getenv("TANGO_DS_EVENT_BUFFER_HWM") == nullptr) util->set_ds_event_buffer_hwm(kEventQueue);
        util->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        util->server_run();
    } catch (const std::bad_alloc &) {
        std::cerr << "TalvexServer: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception &failure) {
        Tango::Except::print_exception(failure);
        std::cerr << "TalvexServer: could not start" << std::endl;
        return 1;
    }
    if (util != nullptr) util->server_cleanup();
    return 0;
}
