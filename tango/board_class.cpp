/*
 * Presents the board to Tango: it builds the attributes, commands and property descriptions of the
 * device class and creates the devices. Small adaptor classes hold one callable per operation, and
 * Tango's virtual calls on them end in a method of the TalvexBoard that the request names. The
 * class object is a singleton made by init(); Tango then calls the command and attribute factories
 * before device_factory(), so a device finds its interface complete. Checks of state and of
 * arguments are left to the board's methods, apart from the limits that the attributes declare.
 */
#include "board_class.h"

#include <functional>
#include <string>

#include "board_device.h"
#include "register_map.h"

namespace talvex_tango {

namespace {

using ReadHandler = std::function<void(TalvexBoard &, Tango::Attribute &)>;
using WriteHandler = std::function<void(TalvexBoard &, Tango::WAttribute &)>;

// The cast checks nothing at run time. It holds because device_factory() puts only TalvexBoard
// objects in this class's device list; a device of another type there would make the behaviour
// undefined.
TalvexBoard &board_of(Tango::DeviceImpl *device) { return *static_cast<TalvexBoard *>(device); }

// An attribute whose reads and writes go to the device's handlers. Whether
// a request is allowed in the device's state is the handler's to say, so
// that the refusal names the state.
class ScalarAttr : public Tango::Attr {
public:
    // A read-only attribute leaves out the write handler, which is then an empty std::function.
    // Calling that would throw std::bad_function_call, but Tango refuses a write to a READ
    // attribute before it gets to write().
    ScalarAttr(const char *attr_name, long data_type, Tango::AttrWriteType access, ReadHandler read,
               WriteHandler write = {})
        : Tango::Attr(attr_name, data_type, access), read_(std::move(read)), write_(std::move(write)) {}
    void read(Tango::DeviceImpl *device, Tango::Attribute &attr) override { read_(board_of(device), attr); }
    void write(Tango::DeviceImpl *device, Tango::WAttribute &attr) override { write_(board_of(device), attr); }
    bool is_allowed(Tango::DeviceImpl *, Tango::AttReqType) override { return true; }

private:
    ReadHandler read_;
    WriteHandler write_;
};

// A read-only array attribute. The argument most is the largest number of elements a read may
// return; Tango raises an error when a handler sets a longer value, so it has to cover the longest
// array the board can hand over.
class ArrayAttr : public Tango::SpectrumAttr {
public:
    ArrayAttr(const char *attr_name, long data_type, long most, ReadHandler read)
        : Tango::SpectrumAttr(attr_name, data_type, Tango::READ, most), read_(std::move(read)) {}
    void read(Tango::DeviceImpl *device, Tango::Attribute &attr) override { read_(board_of(device), attr); }
    bool is_allowed(Tango::DeviceImpl *, Tango::AttReqType) override { return true; }

private:
    ReadHandler read_;
};

// A null argument leaves that property at Tango's default. The arguments are positional, so a
// caller that wants only a format passes null for the unit and both limits. Limits are given as
// text; for a writable attribute Tango refuses a value outside them before the write handler runs,
// so with "0" and "15" a write of 16 does not get to the board.
void describe(Tango::Attr *attr, const char *description, const char *unit = nullptr, const char *minimum = nullptr,
              const char *maximum = nullptr, const char *format = nullptr) {
    Tango::UserDefaultAttrProp properties;
    properties.set_description(description);
    if (unit != nullptr) properties.set_unit(unit);
    if (minimum != nullptr) properties.set_min_value(minimum);
    if (maximum != nullptr) properties.set_max_value(maximum);
    if (format != nullptr) properties.set_format(format);
    // These are class-level defaults, which a setting in the Tango database can override for one
    // device. Tango copies the values, so the local object may end here.
    attr->set_default_properties(properties);
}

using Execute = std::function<CORBA::Any *(TalvexBoard &, Tango::Command &, const CORBA::Any &)>;

// One class serves all the board's commands; what differs is the callable it holds. The callable
// also receives the command itself, because it needs take() to unpack the argument and give() to
// pack the result.
class BoardCommand : public Tango::Command {
public:
    BoardCommand(const char *command_name, Tango::CmdArgType in, Tango::CmdArgType out, const char *in_description,
                 const char *out_description, Execute execute)
        : Tango::Command(command_name, in, out, in_description, out_description, Tango::OPERATOR),
          execute_(std::move(execute)) {}
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in) override {
        return execute_(board_of(device), *this, in);
    }
    bool is_allowed(Tango::DeviceImpl *, const CORBA::Any &) override { return true; }

    // The extraction and insertion helpers, for the handlers.
    template <class T>
    void take(const CORBA::Any &in, T &value) {
        // The type of value selects Tango's extract overload, so it must match the command's
        // declared input type; a mismatch raises a Tango exception and the handler goes no
        // further. For strings and arrays the value is a pointer into the Any: it must not be
        // freed, nor used after the command returns.
        extract(in, value);
    }
    // A command without a result must still return an Any, so this makes an empty one. Ownership
    // passes to the caller, which is Tango.
    CORBA::Any *give() { return insert(); }
    template <class T>
    CORBA::Any *give(T value) {
        // The type of value selects the insert overload, so it has to agree with the output type
        // declared for the command: a DEV_LONG command needs a Tango::DevLong here.
        return insert(value);
    }

private:
    Execute execute_;
};

// The object is handed over as a bare pointer. Once it is in command_list, Tango's device class
// owns it and deletes it.
BoardCommand *command(const char *name, Tango::CmdArgType in, Tango::CmdArgType out, const char *in_description,
                      const char *out_description, Execute execute) {
    return new BoardCommand(name, in, out, in_description, out_description, std::move(execute));
}

// Valid only for the reference that a handler receives, since BoardCommand::execute() passes *this
// there. Another Tango::Command, such as GuardedInit, must not be given to it.
BoardCommand &as_board_command(Tango::Command &c) { return static_cast<BoardCommand &>(c); }

// Tango's own Init, refused to the client hosts that WriteHosts leaves out
// like every other command that changes something.
class GuardedInit : public Tango::Command {
public:
    // Takes over the original command and copies its name, types, descriptions and display level,
    // so clients still see the same Init.
    explicit GuardedInit(Tango::Command *init)
        : Tango::Command(init->get_name().c_str(), init->get_in_type(), init->get_out_type(),
                         init->get_in_type_desc().c_str(), init->get_out_type_desc().c_str(), init->get_disp_level()),
          init_(init) {}
    // The guard has replaced the original in command_list, so Tango deletes only the guard and the
    // original has to go with it.
    ~GuardedInit() override { delete init_; }
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in) override {
        // This must come before the original runs. No result is tested, so a refusal takes effect
        // only by leaving as an exception; the device is then not initialised again.
        board_of(device).require_writer("Init");
        return init_->execute(device, in);
    }
    // Passed on, unlike in BoardCommand, so that Tango's own rule for Init still applies.
    bool is_allowed(Tango::DeviceImpl *device, const CORBA::Any &in) override { return init_->is_allowed(device, in); }

private:
    Tango::Command *init_;
};

}  // namespace

// Null until the first init(); afterwards it holds the one class object of the process.
TalvexBoardClass *TalvexBoardClass::instance_ = nullptr;

// Only the property descriptions are set up here. The factories are not called from the
// constructor; Tango calls them itself while the server starts.
TalvexBoardClass::TalvexBoardClass(std::string &class_name) : Tango::DeviceClass(class_name) {
    set_default_property();
}

// The name counts on the first call only: a later call returns the existing object, whatever name
// it passes.
TalvexBoardClass *TalvexBoardClass::init(const char *class_name_text) {
    if (instance_ == nullptr) {
        // A named string is needed because the constructor takes a non-const reference, which
        // cannot bind to a temporary.
        std::string class_name(class_name_text);
        instance_ = new TalvexBoardClass(class_name);
    }
    return instance_;
}

// Returns null when init() has not run yet; it does not create the object.
TalvexBoardClass *TalvexBoardClass::instance() { return instance_; }

// These entries only inform tools such as Tango's wizard. Neither the texts nor the defaults are
// read back here, so changing a default in this list does not by itself change what a device does
// without the property.
void TalvexBoardClass::set_default_property() {
    // The device properties that a client's tools show, with their meaning.
    auto add = [this](const char *property_name, const char *description, const char *default_value = nullptr) {
        std::string property(property_name), text(description);
        // A property without a default takes the two-argument overload, so tools see that there is
        // none instead of an empty default. WriteHosts is the one registered this way.
        if (default_value == nullptr) {
            add_wiz_dev_prop(property, text);
        } else {
            std::string value(default_value);
            add_wiz_dev_prop(property, text, value);
        }
    };
    add("BoardNumber",
        "the board served, 1 to 10, in the order the library finds them; without it, the device name's last "
        "member when that is a number from 1 to 10, else 1",
        "1");
    add("BlockSize", "words per streamed block at start-up, 1 to 32768 (the attribute BlockSize changes it)",
        "32768");
    add("DataReadyEvery", "a data-ready event on LastBlock for every Nth block", "1");
    add("MaxBlockRate", "streamed blocks a second at most; 0: as fast as the board gives them", "0");
    add("WriteHosts",
        "the client hosts (IPv4 addresses, * for any part) whose commands and attribute writes this server "
        "accepts; empty: any host");
}

// Builds one attribute per register of the register map, then the named ones. Tango takes
// ownership of each pointer pushed into the vector.
void TalvexBoardClass::attribute_factory(std::vector<Tango::Attr *> &attributes) {
    for (const talvex::regs::Register &entry : talvex::regs::kRegisters) {
        // The handlers run long after this loop has ended, so they capture this pointer by value.
        // It points into kRegisters itself, not at a copy, and stays valid as long as that table
        // does.
        const talvex::regs::Register *register_entry = &entry;
        // Starts from read-write and narrows: a register that is not writable becomes READ, one
        // that is not readable becomes WRITE. The order matters only for an entry that is neither,
        // where the last test wins and gives WRITE.
        Tango::AttrWriteType access = Tango::READ_WRITE;
        if (!talvex::regs::writable(entry.access)) access = Tango::READ;
        if (!talvex::regs::readable(entry.access)) access = Tango::WRITE;
        // Both handlers are supplied whatever the access; Tango does not call the one that the
        // access type rules out.
        auto *attr = new ScalarAttr(
            entry.name, Tango::DEV_ULONG, access,
            [register_entry](TalvexBoard &b, Tango::Attribute &a) { b.read_register(a, *register_entry); },
            [register_entry](TalvexBoard &b, Tango::WAttribute &a) { b.write_register(a, *register_entry); });
        // The format shows all eight hex digits of a 32-bit register, so 10 appears as 0x0000000A.
        describe(attr, entry.meaning, nullptr, nullptr, nullptr, "0x%08X");
        attributes.push_back(attr);
    }

    auto *input_mode = new ScalarAttr(
        "InputMode", Tango::DEV_ULONG, Tango::READ_WRITE,
        [](TalvexBoard &b, Tango::Attribute &a) { b.read_input_mode(a); },
        [](TalvexBoard &b, Tango::WAttribute &a) { b.write_input_mode(a); });
    // The limits follow from the field's width: four bits hold 0 to 15. The single bit of
    // OutputMode gives 0 to 1 in the same way.
    describe(input_mode, "the input mode, BoardControl bits 0-3 (TALVEX_Set_Input_Mode)", nullptr, "0", "15");
    attributes.push_back(input_mode);
    auto *output_mode = new ScalarAttr(
        "OutputMode", Tango::DEV_ULONG, Tango::READ_WRITE,
        [](TalvexBoard &b, Tango::Attribute &a) { b.read_output_mode(a); },
        [](TalvexBoard &b, Tango::WAttribute &a) { b.write_output_mode(a); });
    describe(output_mode, "the output mode, BoardControl bit 8 (TALVEX_Set_Output_Mode)", nullptr, "0", "1");
    attributes.push_back(output_mode);

    // Signed, as the library's status word is a 32-bit signed integer. The hex format shows a
    // value of 512 as 0x200, the form in which the codes are written.
    auto *status_word = new ScalarAttr("StatusWord", Tango::DEV_LONG, Tango::READ,
                                       [](TalvexBoard &b, Tango::Attribute &a) { b.read_status_word(a); });
    describe(status_word,
             "the last failure of a library call (0x200: none since Init or InitializeBoard); change events", nullptr,
             nullptr, nullptr, "0x%X");
    attributes.push_back(status_word);
    auto *status_name = new ScalarAttr("StatusName", Tango::DEV_STRING, Tango::READ,
                                       [](TalvexBoard &b, Tango::Attribute &a) { b.read_status_name(a); });
    describe(status_name, "the name of StatusWord");
    attributes.push_back(status_name);

    // Has to be a signed type because -1 stands for a calibration that has not run.
    auto *autocal_result = new ScalarAttr("AutocalResult", Tango::DEV_LONG, Tango::READ,
                                          [](TalvexBoard &b, Tango::Attribute &a) { b.read_autocal_result(a); });
    describe(autocal_result,
             "the last Autocalibrate's result: 0 or 1 (the board's result bit), 170 timed out, 85 no event, -1 not run");
    attributes.push_back(autocal_result);
    auto *autocal_text = new ScalarAttr("AutocalText", Tango::DEV_STRING, Tango::READ,
                                        [](TalvexBoard &b, Tango::Attribute &a) { b.read_autocal_text(a); });
    describe(autocal_text, "AutocalResult in words");
    attributes.push_back(autocal_text);
    auto *autocal_elapsed = new ScalarAttr("AutocalElapsed", Tango::DEV_DOUBLE, Tango::READ,
                                           [](TalvexBoard &b, Tango::Attribute &a) { b.read_autocal_elapsed(a); });
    describe(autocal_elapsed, "how long the last Autocalibrate took", "s");
    attributes.push_back(autocal_elapsed);

    auto *block_size = new ScalarAttr(
        "BlockSize", Tango::DEV_ULONG, Tango::READ_WRITE,
        [](TalvexBoard &b, Tango::Attribute &a) { b.read_block_size(a); },
        [](TalvexBoard &b, Tango::WAttribute &a) { b.write_block_size(a); });
    // Tango itself refuses a write of 0 or 32769 because of these limits, before
    // write_block_size() is called.
    describe(block_size, "words per streamed block, 1 to 32768", "words", "1", "32768");
    attributes.push_back(block_size);
    // A 32-bit count would wrap after 4294967296 words. At 4 bytes a word and 100 MB/s that takes
    // about 172 seconds, hence the 64-bit type.
    auto *words_moved = new ScalarAttr("WordsMoved", Tango::DEV_ULONG64, Tango::READ,
                                       [](TalvexBoard &b, Tango::Attribute &a) { b.read_words_moved(a); });
    describe(words_moved, "words moved by the current or last stream", "words");
    attributes.push_back(words_moved);
    auto *blocks_moved = new ScalarAttr("BlocksMoved", Tango::DEV_ULONG64, Tango::READ,
                                        [](TalvexBoard &b, Tango::Attribute &a) { b.read_blocks_moved(a); });
    describe(blocks_moved, "blocks moved by the current or last stream", "blocks");
    attributes.push_back(blocks_moved);
    auto *throughput = new ScalarAttr("Throughput", Tango::DEV_DOUBLE, Tango::READ,
                                      [](TalvexBoard &b, Tango::Attribute &a) { b.read_throughput(a); });
    describe(throughput, "the current or last stream's rate, from its start", "MB/s");
    attributes.push_back(throughput);

    // The length 3 matches the three sources in the description; a further source needs a larger
    // bound here as well as a new text.
    auto *interrupt_count = new ArrayAttr("InterruptCount", Tango::DEV_ULONG64, 3,
                                          [](TalvexBoard &b, Tango::Attribute &a) { b.read_interrupt_count(a); });
    describe(interrupt_count,
             "notifications received since Init, per source: [local, DMA channel 0, DMA channel 1]; change events");
    attributes.push_back(interrupt_count);

    // The bound has to be at least the largest BlockSize, 32768, or Tango would refuse to return a
    // full block.
    auto *last_block = new ArrayAttr("LastBlock", Tango::DEV_ULONG, TALVEX_MAX_WORDS,
                                     [](TalvexBoard &b, Tango::Attribute &a) { b.read_last_block(a); });
    describe(last_block, "the words of the last streamed block; a data-ready event per block (or DataReadyEvery)");
    // Only declares that the attribute supports data-ready events, without which Tango rejects a
    // client's subscription. It sends nothing; the event for a block has to be pushed while
    // streaming.
    last_block->set_data_ready_event(true);
    attributes.push_back(last_block);
}

void TalvexBoardClass::command_factory() {
    // Tango's base class has already put State, Status and Init in the list. The loop variable is
    // a reference to the stored pointer, so the assignment replaces Init in its place; with a
    // plain copy the list would keep the unguarded command.
    for (Tango::Command *&each : command_list) {
        if (each->get_lower_name() == "init") each = new GuardedInit(each);
    }
    using Tango::DEV_LONG;
    using Tango::DEV_STRING;
    using Tango::DEV_ULONG;
    using Tango::DEV_VOID;
    using Tango::DEVVAR_ULONGARRAY;

    command_list.push_back(command("InitializeBoard", DEV_VOID, DEV_VOID, "", "",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &) {
                                       // When the board's method throws, the empty result is not
                                       // made and Tango reports the exception to the client. The
                                       // other commands without a result follow the same pattern.
                                       b.initialize_board();
                                       return as_board_command(c).give();
                                   }));
    command_list.push_back(command("Autocalibrate", DEV_VOID, DEV_LONG, "",
                                   "0 or 1: the board's result bit; 170: timed out after 10 s; 85: no event",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &) {
                                       // The command answers only when the calibration has ended,
                                       // which can take the full 10 seconds. A client with a
                                       // shorter timeout, such as Tango's default of 3 seconds,
                                       // gets a timeout error while the calibration goes on.
                                       return as_board_command(c).give(b.autocalibrate());
                                   }));
    command_list.push_back(command("ClearInputBuffer", DEV_VOID, DEV_VOID, "", "",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &) {
                                       b.clear_input_buffer();
                                       return as_board_command(c).give();
                                   }));
    command_list.push_back(command("ClearOutputBuffer", DEV_VOID, DEV_VOID, "", "",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &) {
                                       b.clear_output_buffer();
                                       return as_board_command(c).give();
                                   }));
    command_list.push_back(command("SetModes", DEVVAR_ULONGARRAY, DEV_VOID,
                                   "[input mode 0 to 15, output mode 0 or 1]", "",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &in) {
                                       const Tango::DevVarULongArray *modes = nullptr;
                                       as_board_command(c).take(in, modes);
                                       // The array goes on as the client sent it: its length and
                                       // values are not tested here, so set_modes() has to deal
                                       // with an array that does not hold two elements.
                                       b.set_modes(*modes);
                                       return as_board_command(c).give();
                                   }));
    command_list.push_back(command("ReadRegister", DEV_ULONG, DEV_ULONG, "byte offset in BAR 2, a multiple of 4",
                                   "the register's content",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &in) {
                                       Tango::DevULong offset = 0;
                                       // Extracted by value, so unlike the array and string
                                       // arguments it does not depend on the lifetime of the Any.
                                       as_board_command(c).take(in, offset);
                                       return as_board_command(c).give(b.read_register_command(offset));
                                   }));
    command_list.push_back(command("WriteRegister", DEVVAR_ULONGARRAY, DEV_VOID,
                                   "[byte offset in BAR 2 (a multiple of 4), value]", "",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &in) {
                                       const Tango::DevVarULongArray *pair = nullptr;
                                       as_board_command(c).take(in, pair);
                                       // The offset comes first and the value second, as the input
                                       // description tells clients; the pair is passed on whole,
                                       // whatever its length.
                                       b.write_register_command(*pair);
                                       return as_board_command(c).give();
                                   }));
    // Kept apart from the text of DisableInterrupt because a bare "local" differs between the two:
    // enabling describes field 0 = 1, disabling all three fields.
    const char *source_text =
        "local (InterruptControl field 0 = 1, the calibration's end), local:SELECTION (the fields in place), dma0 "
        "or dma1";
    command_list.push_back(command("EnableInterrupt", DEV_STRING, DEV_VOID, source_text, "",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &in) {
                                       const char *source = nullptr;
                                       as_board_command(c).take(in, source);
                                       // The string belongs to the Any, so the board must copy
                                       // whatever it wants to keep after this call.
                                       b.enable_interrupt(source);
                                       return as_board_command(c).give();
                                   }));
    command_list.push_back(command("DisableInterrupt", DEV_STRING, DEV_VOID,
                                   "local (all three fields), local:SELECTION, dma0 or dma1", "",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &in) {
                                       const char *source = nullptr;
                                       as_board_command(c).take(in, source);
                                       b.disable_interrupt(source);
                                       return as_board_command(c).give();
                                   }));
    command_list.push_back(command("StartStream", DEVVAR_ULONGARRAY, DEV_VOID,
                                   "[DMA channel 0 or 1] or [channel, blocks]: blocks of BlockSize words, until "
                                   "StopStream or that many blocks",
                                   "", [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &in) {
                                       const Tango::DevVarULongArray *arguments = nullptr;
                                       as_board_command(c).take(in, arguments);
                                       // As described to clients, [0] streams on channel 0 until
                                       // StopStream, while [0, 100] ends after 100 blocks; with a
                                       // BlockSize of 32768 that is 3276800 words. The array is
                                       // gone once the command returns, so a stream that runs on
                                       // must not refer to it.
                                       b.start_stream(*arguments);
                                       return as_board_command(c).give();
                                   }));
    command_list.push_back(command("StopStream", DEV_VOID, DEV_VOID, "", "",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &) {
                                       b.stop_stream();
                                       return as_board_command(c).give();
                                   }));
    command_list.push_back(command("Send", DEVVAR_ULONGARRAY, DEV_ULONG, "1 to 32768 words for the output",
                                   "the words moved, by DMA on channel 1",
                                   [](TalvexBoard &b, Tango::Command &c, const CORBA::Any &in) {
                                       const Tango::DevVarULongArray *words = nullptr;
                                       as_board_command(c).take(in, words);
                                       // The count can be returned only after send() has finished,
                                       // so the words stay valid in the Any for the whole
                                       // transfer.
                                       return as_board_command(c).give(b.send(*words));
                                   }));
}

void TalvexBoardClass::device_factory(const Tango::DevVarStringArray *devices) {
    // The list may already hold devices when Tango calls this, for example when it restarts a
    // single device. Remembering the old size keeps the second loop to the new ones: with 2
    // present and 3 names given, it exports indexes 2, 3 and 4.
    const std::size_t first = device_list.size();
    for (CORBA::ULong i = 0; i < devices->length(); ++i) {
        // The call in() only lends the name, which stays owned by the sequence. The list owns the
        // new device. All devices are constructed before the first is exported, so an exception
        // from a constructor leaves none of this batch reachable by clients.
        device_list.push_back(new TalvexBoard(this, (*devices)[i].in()));
    }
    for (std::size_t i = first; i < device_list.size(); ++i) {
        Tango::DeviceImpl *device = device_list[i];
        // With a real database, clients look the device up there. Without one, or with a property
        // file in its place, the device is exported under its own name as the CORBA object name,
        // so that clients can address it directly.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
            export_device(device);
        } else {
            export_device(device, device->get_name().c_str());
        }
    }
}

}  // namespace talvex_tango
