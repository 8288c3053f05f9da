// TalvexBoard: one Tango device per board of this machine.
//
// State: ON when the board is open and idle, RUNNING while it streams,
// FAULT after a call of the library failed (the status word's number and
// name in the status text) until InitializeBoard or Init succeeds, DISABLE
// when no discovery found the board. Every failing call reaches the client
// as a Tango exception with the status word's number and name.
#pragma once

#include <tango.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board_link.h"
#include "event_pump.h"
#include "register_map.h"

namespace talvex_tango {

// The device's properties, with their defaults.
struct BoardProperties {
    std::uint32_t board_number = 1;  // BoardNumber: 1 to 10 (default: the device's member, else 1)
    std::uint32_t block_size = TALVEX_MAX_WORDS;  // BlockSize: words per streamed block, 1 to 32768
    std::uint32_t event_every = 1;  // DataReadyEvery: a data-ready event on every Nth block
    std::uint32_t max_block_rate = 0;  // MaxBlockRate: blocks a second at most; 0: as fast as the board gives them
    // WriteHosts: the client hosts (IPv4 addresses, * for any part) whose
    // commands and writes this server itself accepts; empty: any host.
    std::vector<std::string> write_hosts;
};

class TalvexBoard : public TANGO_BASE_CLASS {
public:
    TalvexBoard(Tango::DeviceClass *owner, const char *name_of_device);
    ~TalvexBoard() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    // A client's new attribute configuration (label, unit, ranges, event
    // thresholds), of any of the interface's versions: a change, refused
    // to the hosts that WriteHosts leaves out; and kept in the Tango
    // database, so that a server without one (-nodb) refuses it with
    // TALVEX_NoDatabase (libtango 9.3 would write it to the database it
    // does not have, and crash the server).
    void set_attribute_config(const Tango::AttributeConfigList &config) override;
    void set_attribute_config_3(const Tango::AttributeConfigList_3 &config) override;
    void set_attribute_config_4(const Tango::AttributeConfigList_3 &config, const Tango::ClntIdent &client) override;
    void set_attribute_config_5(const Tango::AttributeConfigList_5 &config, const Tango::ClntIdent &client) override;

    // ---- Attributes (device_class.cpp binds them by name) ----
    void read_register(Tango::Attribute &attr, const talvex::regs::Register &entry);
    void write_register(Tango::WAttribute &attr, const talvex::regs::Register &entry);
    void read_input_mode(Tango::Attribute &attr);
    void write_input_mode(Tango::WAttribute &attr);
    void read_output_mode(Tango::Attribute &attr);
    void write_output_mode(Tango::WAttribute &attr);
    void read_status_word(Tango::Attribute &attr);
    void read_status_name(Tango::Attribute &attr);
    void read_autocal_result(Tango::Attribute &attr);
    void read_autocal_text(Tango::Attribute &attr);
    void read_autocal_elapsed(Tango::Attribute &attr);
    void read_block_size(Tango::Attribute &attr);
    void write_block_size(Tango::WAttribute &attr);
    void read_words_moved(Tango::Attribute &attr);
    void read_blocks_moved(Tango::Attribute &attr);
    void read_throughput(Tango::Attribute &attr);
    void read_interrupt_count(Tango::Attribute &attr);
    void read_last_block(Tango::Attribute &attr);

    // ---- Commands ----
    void initialize_board();
    Tango::DevLong autocalibrate();
    void clear_input_buffer();
    void clear_output_buffer();
    void set_modes(const Tango::DevVarULongArray &modes);
    Tango::DevULong read_register_command(Tango::DevULong offset);
    void write_register_command(const Tango::DevVarULongArray &offset_value);
    void enable_interrupt(const std::string &source);
    void disable_interrupt(const std::string &source);
    void start_stream(const Tango::DevVarULongArray &channel_blocks);
    void stop_stream();
    Tango::DevULong send(const Tango::DevVarULongArray &words);

    // Refuses (TALVEX_ReadOnlyHost) a request that changes anything, from a
    // client host that the property WriteHosts does not name.
    void require_writer(const std::string &what);

    // ---- For the event pump, under the device's monitor ----
    void push_pending(const PendingEvent &event);
    std::uint64_t current_generation() const noexcept { return generation_.load(); }

private:
    struct Selection {
        InterruptWatch::Source source;
        std::int32_t selection;  // the local fields, in place; unused for a DMA channel
    };

    void read_properties();
    Tango::DevState current_state();
    // Refuses (API_CommandNotAllowed or API_AttrNotAllowed, naming the
    // state) unless the device is in one of `allowed`, and the board open.
    void require(std::initializer_list<Tango::DevState> allowed, const std::string &what, bool attribute = false);
    // The value written to the attribute `name`, once the client host may
    // write and the device is ON or FAULT (else refused as above).
    Tango::DevULong value_to_write(Tango::WAttribute &attr, const std::string &name);
    // BoardControl, read for the attribute `name` in ON, FAULT or RUNNING.
    std::uint32_t read_board_control(const std::string &name);

    // A failure of the library: FAULT, the status word, their events; then
    // the Tango exception (throw_failure) or nothing (record_failure, for
    // the threads of the server).
    [[noreturn]] void throw_failure(const talvex::Error &error);
    void record_failure(const talvex::Error &error);
    // The state and its text, and their event (with the status word's, when
    // `word` is given: it is set too).
    void set_state(Tango::DevState state, const std::string &status, std::optional<Tango::DevLong> word = {});
    // Runs a call of the library on the board; a failure throws.
    template <class Call>
    auto board_call(const char *function, Call &&call);
    Selection parse_source(const std::string &text, bool enabling) const;
    void arm_watch(InterruptWatch::Source source);
    void on_stream_end(const std::optional<talvex::Error> &failure);
    std::uint32_t checked_offset(Tango::DevULong offset) const;
    std::string describe_board() const;
    std::string refusal(const std::string &what, Tango::DevState state) const;

    BoardProperties properties_;
    std::unique_ptr<BoardLink> link_;
    std::unique_ptr<InputStream> stream_;
    std::array<std::unique_ptr<InterruptWatch>, 3> watches_;
    std::array<std::atomic<std::uint64_t>, 3> interrupt_counts_{};
    std::int32_t local_selection_ = 0;  // the local fields enabled through EnableInterrupt
    std::string board_line_;  // what discovery reported of the board
    std::atomic<std::uint64_t> generation_{0};

    // The state, its text and the status word, shared with the threads.
    std::mutex state_mutex_;
    Tango::DevState state_ = Tango::UNKNOWN;
    std::string status_text_;
    Tango::DevLong status_word_ = TALVEX_STATUS_SUCCESS;
    std::string status_returned_;  // what dev_status() hands to Tango

    // Calibration.
    Tango::DevLong autocal_result_ = -1;  // -1: not run since Init
    double autocal_seconds_ = 0.0;

    // What the attributes hand to Tango: one place per attribute, since
    // Tango reads them after read_*() has returned.
    std::array<Tango::DevULong, std::size(talvex::regs::kRegisters)> register_values_{};
    Tango::DevULong input_mode_value_ = 0;
    Tango::DevULong output_mode_value_ = 0;
    Tango::DevLong status_word_value_ = 0;
    std::string status_name_value_;
    Tango::DevString status_name_pointer_ = nullptr;
    Tango::DevLong autocal_result_value_ = 0;
    std::string autocal_text_value_;
    Tango::DevString autocal_text_pointer_ = nullptr;
    Tango::DevDouble autocal_elapsed_value_ = 0.0;
    Tango::DevULong block_size_value_ = 0;
    Tango::DevULong64 words_moved_value_ = 0;
    Tango::DevULong64 blocks_moved_value_ = 0;
    Tango::DevDouble throughput_value_ = 0.0;
    std::array<Tango::DevULong64, 3> interrupt_count_values_{};
    std::vector<std::uint32_t> last_block_value_;
    Tango::DevULong block_size_ = TALVEX_MAX_WORDS;
};

}  // namespace talvex_tango
