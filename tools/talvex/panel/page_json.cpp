/*
 * Builds the JSON texts for the page: one with the whole state, and one for each board whose
 * stream has a new frame. state() opens one object and passes its writer through bridge,
 * discovery, map_json, board and log in turn, so each must leave the writer at the nesting depth
 * where it found it. The free functions turn one kept record into an object or a sentence. The
 * sources are read one after another, so parts of one text can come from slightly different
 * moments.
 */
#include "page_json.h"

#include <cstdio>
#include <optional>

#include "errors.h"
#include "field_operations.h"
#include "hints.h"
#include "json_writer.h"
#include "wording.h"

namespace talvex_tool::panel {

namespace {

constexpr std::size_t kLogShown = 200;  // the newest lines of the log

// What the stream's check found, in words.
std::string check_text(const StreamFigures &s) {
    if (!s.checked) return "not checked: the bridge is not the simulator, so there is no sample sequence to compare with";
    // This case must come before the range below, which with nothing moved would end at start + 0
    // - 1 and wrap round to a huge number when start is 0.
    if (s.moved == 0) return "nothing to check yet";
    if (s.mismatches == 0) {
        const std::uint64_t start = s.sequence_start.value_or(0);
        // The range includes both ends, hence the - 1: 50 words from sequence number 100 give 100
        // to 149.
        return "all " + std::to_string(s.moved) + " words match the sample sequence " + std::to_string(start) +
               " to " + std::to_string(start + s.moved - 1);
    }
    std::string text = std::to_string(s.mismatches) + " of " + words_text(s.moved) + " differ from the sample sequence";
    if (s.first_mismatch_at) {
        text += " (first: word " + std::to_string(*s.first_mismatch_at) + " is " + hex(s.first_mismatch_value) +
                ", expected " + hex(s.first_mismatch_expected) + ")";
    }
    return text;
}

void stream_json(JsonWriter &json, const StreamFigures &s) {
    // Words are 4 bytes and the rate is in millions of bytes: 5,000,000 words in 2 s are
    // 20,000,000 bytes, so 10 MB/s. With no time measured the rate is 0, since dividing by zero
    // would give infinity or NaN, which JSON cannot express.
    const double rate = s.seconds > 0 ? static_cast<double>(s.moved) * 4.0 / 1e6 / s.seconds : 0.0;
    json.begin_object()
        .field("running", s.running)
        .field("channel", s.channel)
        .field("block", s.block)
        .field("blocks", s.blocks)
        .field("moved", s.moved)
        .field("seconds", s.seconds)
        .field("mb_per_s", rate)
        .field("cleared", s.cleared)
        .field("checked", s.checked)
        .field("mismatches", s.mismatches)
        .field("check", check_text(s));
    if (s.failure.empty()) {
        json.key("failure").null();
    } else {
        json.field("failure", s.failure);
    }
    json.end_object();
}

// A view whose end is 0 is written as reaching the end of the window: with a window of 4096 words,
// a view from 0 to 0 goes out as 0 to 4096, so the page does not need to know the special value.
void scope_json(JsonWriter &json, const ScopeState &s) {
    const Trigger &t = s.trigger;
    json.begin_object()
        .key("trigger")
        .begin_object()
        .field("mode", mode_name(t.mode))
        .field("on", t.on_bit ? "bit" : "value")
        .field("bit", static_cast<std::uint32_t>(t.bit))
        .field("level", t.level)
        .field("type", type_name(t.type))
        .field("position", static_cast<std::uint32_t>(t.position))
        .field("text", trigger_text(t))
        .end_object()
        .field("frozen", s.frozen)
        .field("waiting", s.waiting)
        .field("window", s.window)
        .field("window_first", s.window_first)
        .key("view")
        .begin_object()
        .field("from", s.view.from)
        .field("to", s.view.to == 0 ? s.window : s.view.to)
        .end_object()
        .field("trigger_at", s.trigger_at)
        .end_object();
}

// What a recording holds, in words.
std::string recording_text(const RecordFigures &r) {
    const std::string counts = words_text(r.words) + " (" + std::to_string(r.blocks) +
                               (r.blocks == 1 ? " block)" : " blocks)");
    if (r.running) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", r.seconds);
        std::string text = "recording into " + r.file + " (" + r.format + "): " + counts + " in " + seconds;
        if (r.free) text += ", " + std::to_string(*r.free / (1024 * 1024)) + " MiB free";
        return text;
    }
    // The failure is looked at before stopped_by, so a recording cut short by an error is not
    // reported as a plain stop.
    if (!r.failure.empty()) return r.failure + "; the recording stopped: " + r.kept + " (" + r.format + ")";
    return "recording stopped (" + r.stopped_by + "): " + r.kept + " (" + r.format + ")";
}

void recording_json(JsonWriter &json, const RecordFigures &r) {
    json.begin_object()
        .field("running", r.running)
        .field("file", r.file)
        .field("format", r.format)
        .field("words", r.words)
        .field("blocks", r.blocks)
        .field("bytes", r.bytes)
        .field("seconds", r.seconds)
        .field("stopped_by", r.stopped_by)
        .field("failure", r.failure)
        .field("text", recording_text(r))
        .end_object();
}

// What the output port's check found, in words.
std::string output_text(const OutputCheck &o) {
    if (o.pattern.empty()) return "the output port held " + words_text(o.received);
    // With 5000 words sent and 4096 kept, this names the last 4096 and the first 904. It is empty
    // when nothing was dropped, so the sentences below can add it without a test of their own.
    const std::string dropped =
        o.dropped == 0 ? "" : "; the port kept the last " + words_text(o.received) + " and dropped the first " +
                                  words_text(o.dropped);
    if (o.matches && o.dropped == 0) {
        return "received " + words_text(o.received) + ": all match the " + words_text(o.sent) + " sent";
    }
    if (o.matches) {
        return "received " + words_text(o.received) + " for " + words_text(o.sent) + " sent" + dropped +
               "; all it kept match the last " + words_text(o.received) + " sent";
    }
    // More words received than sent keeps this unsigned difference from wrapping: 12 received for
    // 10 sent gives 2. The extra word has no counterpart among those sent, so this case must come
    // before the one that names an expected value.
    if (o.beyond_sent) {
        return "received " + words_text(o.received) + " for " + words_text(o.sent) + " sent: " +
               words_text(o.received - o.sent) + " more than were sent; the first is " + hex(o.got);
    }
    // The index counts from 0 among the words sent, not those received: with 904 dropped, a
    // difference in the first word received is reported as word 904.
    return "received " + words_text(o.received) + " for " + words_text(o.sent) + " sent" + dropped + "; word " +
           std::to_string(o.first_difference.value_or(0)) + " sent was " + hex(o.expected) + ", received as " +
           hex(o.got);
}

void output_json(JsonWriter &json, const OutputCheck &o) {
    json.begin_object()
        .field("pattern", o.pattern)
        .field("sent", o.sent)
        .field("received", o.received)
        .field("dropped", o.dropped)
        .field("matches", o.matches)
        .field("text", output_text(o))
        .key("head")
        .begin_array();
    for (const std::uint32_t word : o.head) json.value(word);
    json.end_array().end_object();
}

// Until a calibration has given a result, the object holds only running and started_ms: a reader
// must allow for result, text and ms being absent, not null.
void autocal_json(JsonWriter &json, const BoardState &b) {
    json.begin_object().field("running", b.autocal_running).field("started_ms", b.autocal_started_ms);
    if (b.autocal_result) {
        json.field("result", *b.autocal_result)
            .field("text", talvex::calibration_name(*b.autocal_result))
            .field("ms", b.autocal_ms);
    }
    json.end_object();
}

void notifications_json(JsonWriter &json, const std::vector<NotificationCount> &counts) {
    json.begin_array();
    for (const NotificationCount &count : counts) {
        json.begin_object().field("source", source_name(count.source)).field("signals", count.signals).end_object();
    }
    json.end_array();
}

// Comes from the constant register table alone, so it needs no open board and does not change with
// the panel's state. The operation depends on the register as well as the field, so operation_of
// is given both.
void map_json(JsonWriter &json) {
    json.begin_array();
    for (const RegisterInfo &info : kRegisterMap) {
        json.begin_object()
            .field("offset", info.offset)
            .field("name", info.name)
            .field("data_port", info.data_port())
            .field("meaning", info.meaning)
            .key("fields")
            .begin_array();
        for (const FieldInfo &field : info.fields) {
            json.begin_object()
                .field("name", field.name)
                .field("low", field.low)
                .field("width", field.width)
                .field("operation", operation_name(operation_of(info, field)))
                .field("meaning", field.meaning)
                .end_object();
        }
        json.end_array().end_object();
    }
    json.end_array();
}

}  // namespace

void PageJson::bridge(JsonWriter &json) const {
    json.begin_object()
        .field("path", from_.bridge.path.empty() ? std::string("(not found)") : from_.bridge.path)
        .field("simulator", from_.bridge.simulator())
        .end_object();
}

// Writes its fields straight into the object that the caller has open, unlike bridge and log,
// which write one complete value after a key. It must be called where a key may come next.
void PageJson::discovery(JsonWriter &json) const {
    const Discovered found = from_.access.discovered();
    // With no boards, what the tool says about where they come from.
    json.field("selected", found.selected)
        .field("report", found.report)
        .field("no_boards_hint", found.boards.empty() ? no_boards_hint() : std::string())
        .key("boards")
        .begin_array();
    for (const talvex::BoardInfo &info : found.boards) {
        char ssid[8];
        std::snprintf(ssid, sizeof ssid, "%04X", static_cast<unsigned>(info.sub_device_id));
        json.begin_object()
            .field("board", info.number)
            .field("bus", info.bus)
            .field("slot", info.slot)
            .field("ssid", std::string(ssid))
            .field("model", info.model)
            .end_object();
    }
    json.end_array();
}

// Board numbers count from 1 and the list from 0, so `number` must lie between 1 and the board
// count; the loop in state() keeps to that.
void PageJson::board(JsonWriter &json, std::uint32_t number) const {
    const BoardState b = from_.access.state_of(*from_.access.boards()[number - 1]);
    json.begin_object()
        .field("board", number)
        .field("open", b.open)
        .key("status")
        .begin_object()
        .field("value", b.status_word)
        .field("text", status_text(b.status_word))
        .field("call", b.status_call)
        .field("time_ms", b.status_time_ms)
        .end_object();
    json.key("registers").begin_object();
    // JSON keys are strings, so each register goes under its offset in decimal: offset 0x10 has
    // the key "16".
    for (const auto &[offset, value] : b.values) json.field(std::to_string(offset), value);
    json.end_object();
    // The open channels as digits: "01" when both are open, an empty string when neither is.
    json.field("channels", std::string(b.channel_open[0] ? "0" : "") + (b.channel_open[1] ? "1" : ""));
    json.key("autocal");
    autocal_json(json, b);
    json.key("notifications");
    notifications_json(json, from_.notifications.counts(number));
    json.key("stream").value(from_.streams.figures(number), stream_json);
    json.key("scope");
    scope_json(json, from_.streams.scope(number));
    json.key("recording").value(from_.streams.recording(number), recording_json);
    json.field("sim_device", b.sim_device);
    json.key("output").value(from_.output.check(number), output_json);
    json.end_object();
}

void PageJson::log(JsonWriter &json) const {
    json.begin_array();
    from_.log.each_recent(kLogShown, [&](const LogEntry &e) {
        json.begin_object()
            .field("id", e.id)
            .field("time_ms", e.time_ms)
            .field("board", e.board)
            .field("function", e.function)
            .field("arguments", e.arguments)
            .field("result", e.result)
            .field("repeat", e.repeat)
            .field("note", e.note);
        // A call without a status word still gets both keys, so every entry has the same shape.
        if (e.status) {
            json.field("status", *e.status).field("status_text", status_text(*e.status));
        } else {
            json.key("status").null().key("status_text").value("(no status word)");
        }
        json.end_object();
    });
    json.end_array();
}

std::string PageJson::state() const {
    JsonWriter json;
    // The version is read before the rest. If something changes while the text is being built, the
    // text carries the older number, and a wait on that number returns at once; read last, it
    // could hide the change from the page.
    json.begin_object().field("version", from_.changes.version());
    json.key("bridge");
    bridge(json);
    discovery(json);
    json.key("map");
    map_json(json);
    json.key("details").begin_array();
    const std::uint32_t count = from_.access.board_count();
    for (std::uint32_t n = 1; n <= count; ++n) board(json, n);
    json.end_array();
    json.key("log");
    log(json);
    json.end_object();
    return json.text();
}

std::vector<std::string> PageJson::new_frames(std::map<std::uint32_t, std::uint64_t> &seen) const {
    std::vector<std::string> events;
    // Goes through every possible board number, not just the boards found. seen[n] makes an entry
    // of 0 for a board the caller has not met yet.
    for (std::uint32_t n = 1; n <= TALVEX_MAX_BOARDS; ++n) {
        JsonWriter json;
        // The callback opens the board's object and leaves it open. The stream's figures are added
        // once with_new_frame has returned, so they may already count a later block than the
        // frame's.
        const bool fresh = from_.streams.with_new_frame(n, seen[n], [&](const Frame &f, const ScopeState &scope,
                                                                        std::uint64_t number) {
            json.begin_object()
                .field("board", n)
                .field("frame", number)
                .field("first_sample", f.first_sample)
                .field("words", f.words)
                .field("raw", f.raw)
                .field("values", base64_words(f.values))
                .field("starts", base64_words(f.starts))
                .key("scope");
            scope_json(json, scope);
        });
        // Without a new frame the writer holds no finished object, so it is dropped and the board
        // adds no event.
        if (!fresh) continue;
        json.key("stream").value(from_.streams.figures(n), stream_json);
        json.end_object();
        events.push_back(json.text());
    }
    return events;
}

}  // namespace talvex_tool::panel
