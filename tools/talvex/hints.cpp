/*
 * Turns statuses and the state of the loaded bridge library into text for the user. The functions
 * share bridge_library() as their source of what is loaded, and its simulator flag decides which
 * names and advice apply. The hint functions return an empty string when they have nothing to say,
 * so a caller can pass the result on unchecked.
 */
#include "hints.h"

#include <cstdio>
#include <cstdlib>

#include "bridge_library.h"
#include "errors.h"
#include "plxsim.h"
#include "register_map.h"
#include "talvex_status.h"

namespace talvex_tool {

namespace regs = talvex::regs;

// The buffer lives only for this call; the result is returned as a std::string, which holds its
// own copy.
std::string status_text(std::int32_t status) {
    char text[TALVEX_STATUS_TEXT_SIZE];
    return talvex_bridge_status_text(status, bridge_library().simulator ? 1 : 0, text);
}

// A status without a name gets the general one, so the result can be printed without a null check.
const char *status_name(std::int32_t status) {
    const char *name = talvex_bridge_status_name(status, bridge_library().simulator ? 1 : 0);
    return name != nullptr ? name : TALVEX_OTHER_STATUS_NAME;
}

// On the simulator both alignment and the window are checked; otherwise only alignment is, as the
// window's size is not known.
std::string register_hint(std::uint32_t offset) {
    char text[200];
    if (bridge_library().simulator) {
        if (regs::in_window(offset)) return {};
        // The highest valid offset is one register below the window's end. Alignment is tested
        // first, so an offset that is both misaligned and too high is reported as not a multiple
        // of 4.
        std::snprintf(text, sizeof text,
                      "the board's registers are 32 bits wide, at byte offsets that are multiples of 4 from 0x0 to "
                      "0x%X (a window of 0x%X bytes); 0x%X is %s",
                      static_cast<unsigned>(regs::kWindowBytes - regs::kRegisterBytes),
                      static_cast<unsigned>(regs::kWindowBytes), static_cast<unsigned>(offset),
                      offset % regs::kRegisterBytes != 0 ? "not a multiple of 4" : "outside the window");
        return text;
    }
    // The window of a board in the machine is its own; the width is not.
    if (offset % regs::kRegisterBytes == 0) return {};
    std::snprintf(text, sizeof text,
                  "the board's registers are 32 bits wide, at byte offsets that are multiples of 4; 0x%X is not",
                  static_cast<unsigned>(offset));
    return text;
}

std::string open_hint(std::uint32_t board, std::int32_t status) {
    if (status != PLXSIM_STATUS_IN_USE || !bridge_library().simulator) return {};
    return "board " + std::to_string(board) + " is open already in this process: close it before opening it again";
}

// Goes from the general case to the particular: a real bridge, then the variable unset, empty, or
// set without giving a board. The null test must stay ahead of the dereference.
std::string no_boards_hint() {
    const BridgeLibrary &bridge = bridge_library();
    if (!bridge.simulator) {
        return "the boards come from the bridge's driver, through " +
               (bridge.path.empty() ? std::string("the bridge API library") : bridge.path) +
               ": check that the driver is loaded and that the boards show on the PCI bus";
    }
    const char *devices = std::getenv("PLXSIM_DEVICES");
    const std::string example = "PLXSIM_DEVICES=10B5:2306@01.04,10B5:3100@02.08";
    // Unset normally gives two boards, so finding none here means that a reset took them away.
    if (devices == nullptr) {
        return "the simulated bridge has no boards (a reset removed them); its boards come from PLXSIM_DEVICES, "
               "for example " + example;
    }
    if (*devices == '\0') {
        return "the simulated bridge makes its boards from PLXSIM_DEVICES, which is set and empty: unset it for "
               "two simulated boards, or list them as VVVV:SSSS@BB.SS, for example " + example;
    }
    return "the simulated bridge makes its boards from PLXSIM_DEVICES='" + std::string(devices) +
           "', which gives none: each entry is VVVV:SSSS@BB.SS (hexadecimal vendor, sub-device ID, bus, slot), "
           "and only vendor 10B5 makes a TALVEX board, for example " + example;
}

// A failed load returns early with the library's file name and, if known, the error. Otherwise the
// line joins the path, the kind of bridge and, when there is one, the tracer.
std::string bridge_line() {
    const BridgeLibrary &bridge = bridge_library();
    if (!bridge.loaded) {
        return "bridge API: " + bridge.file + " could not be loaded" +
               (bridge.error.empty() ? std::string() : " (" + bridge.error + ")") + ": no boards can be reached";
    }
    return "bridge API: " + (bridge.path.empty() ? std::string("(its file cannot be told)") : bridge.path) +
           (bridge.simulator ? " (the simulator: simulated boards)" : " (not the simulator: the boards of the machine)") +
           (bridge.traced_by.empty() ? std::string() : ", traced through " + bridge.traced_by);
}

}  // namespace talvex_tool
