#include "board_table.h"

namespace talvex::detail {

// Zero-initialised static storage: BoardCount 0, no record, no open device.
Registry registry;

}  // namespace talvex::detail
