// The segment compiler: a completed segment description in program order, over the waveforms of a
// laid-out SRAM image, becomes jump-table entries, check fix-ups, loop-counter limits and the DDS and
// marker rows of each entry.
//
// The binding reads the script's description once, at the edge, into the structs below: segments
// with their fields, keys resolved to positions, waveform names resolved to their addresses. The
// script's own objects that the compiler only passes through (keys, names, marker and DDS values)
// stay with the binding and are named here by number (ObjectId). A field whose reading raised in
// the script is kept as the error (ErrorId), raised when the compilation reaches that read, so a
// compilation fails at the same step, with the same state behind it, as it would have read the
// field then.
#pragma once

#include "core/cancel/checkpoint.hpp"
#include "core/skerra/encoder.hpp"
#include "core/skerra/operand.hpp"
#include "core/skerra/program.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace src::skerra {

using ObjectId = std::int32_t;
using ErrorId = std::int32_t;
constexpr ObjectId k_no_object = -1;
constexpr ErrorId k_no_error = -1;

// The compilation stops with a script error the binding kept (`error`), or with KeyError carrying an
// object of the description (`key`).
class ScriptError : public std::exception {
public:
    static ScriptError raised(ErrorId error) { return ScriptError(error, k_no_object); }
    static ScriptError key_error(ObjectId key) { return ScriptError(k_no_error, key); }
    ErrorId error() const noexcept { return error_; }
    ObjectId key() const noexcept { return key_; }
    const char* what() const noexcept override { return "script error"; }

private:
    ScriptError(ErrorId error, ObjectId key) : error_(error), key_(key) {}
    ErrorId error_;
    ObjectId key_;
};

// A field of a record as the edge read it.
struct Value {
    enum class State : std::uint8_t { absent, present, error };
    Operand operand;                // present: the value as the encoders and comparisons see it
    ObjectId object = k_no_object;  // present: the value
    ErrorId error = k_no_error;
    State state = State::absent;

    bool present() const { return state == State::present; }
    bool present_not_none() const { return present() && !operand.is_none(); }
    // The value, raising the kept error; `state` absent is the caller's affair.
    const Value& read() const {
        if (state == State::error) throw ScriptError::raised(error);
        return *this;
    }
};

// A segment key and where the program (_jts) and the completed description (settings) hold it.
struct SegmentRef {
    const char* text = "";        // str(key), for messages (kept in CompilerInput::texts or by the key)
    const char* type_name = "";   // not text: its type, for that refusal
    std::int64_t program = -1;    // its position in the program, -1 when the program lacks it
    ObjectId key = k_no_object;
    std::int32_t description = -1;  // its position in the description, -1 when it lacks it
    ErrorId lookup_error = k_no_error;  // looking it up raised (an unhashable key)
    bool is_text = true;          // exactly text: the entry-index look-up refuses anything else
};

// A waveform of the SRAM image's address list: [start, end], both inclusive.
struct Waveform {
    ObjectId name = k_no_object;
    Operand start, end;
    bool pair = true;  // the list holds exactly two addresses for it
};

// A waveform name as a record gives it.
struct WaveformName {
    bool present = false;       // the record has the field (a name that is none counts as given)
    bool none = false;          // the name is none
    ObjectId name = k_no_object;
    std::int32_t waveform = -1;  // index into the address list, -1 when the list lacks the name
    const char* owner_text = "";  // the key of the record it comes from, for messages
    const char* text = "";        // str(name), for messages
};

// A loop count of a wave or cycle segment, classified as the handlers test it.
struct Count {
    enum class Kind : std::uint8_t {
        negative,  // below 0: an endless loop
        none,      // 0, or a fraction below 1: no entry
        loop,      // 1 or more: a counted loop whose limit is the value
        error,     // comparing the value raised
    };
    Kind kind = Kind::loop;
    ObjectId object = k_no_object;  // loop: the limit as given
    Operand value;                  // loop: the limit (allocated by value; must be exactly an int)
    std::int64_t identity = 0;      // loop: equal for equal limits (the value, or the binding's number for a big one)
    ErrorId error = k_no_error;
};

enum class SegmentType : std::uint8_t { nop, end, cycle, wave, fiber, idle, trig, check, jump, check_ok, unknown, missing };

// One segment of the program, with the fields its handler reads.
struct Segment {
    SegmentRef key;                 // the key it is compiled under
    SegmentType type = SegmentType::missing;
    const char* type_text = "";     // unknown: str(type)
    ErrorId type_error = k_no_error;
    // wave
    WaveformName wave_type;         // "waveType"
    WaveformName own_name;          // the key as a waveform name (a wave without "waveType" plays it)
    Value dds_frequency, dds_phase;  // "dds", default (0, 0)
    ErrorId dds_error = k_no_error;  // unpacking "dds" into two items raised
    // wave, cycle, check: "toSeg" (the key by default for wave and cycle); jump: "fromSeg", "toSeg"
    SegmentRef to_seg, from_seg;
    bool to_seg_missing = false, from_seg_missing = false;
    Count count;                    // wave, cycle: "count", default 1
    // jump
    bool has_connection = false;
    WaveformName connection;        // "connection": the waveform the jump leaves from (none allowed)
    // check: present and not none, or missing
    Value daisy_chain, flag, feedback_id;
    // idle ("count", default 0), fiber ("index-fiber" default 0, "value" default 1), markers
    Value idle_count, channel, data, marker;
};

// A record of the completed description (settings), as the look-ups read it.
struct DescriptionItem {
    SegmentRef key;
    ObjectId record = k_no_object;
    ErrorId unreadable = k_no_error;  // reading it raised (a record that is not a mapping)
    bool is_wave = false;             // "type" is "wave"
    bool is_check = false;            // "type" is "check"
    WaveformName wave_type;           // "waveType"
    Value index;                      // "index"
    SegmentRef to_seg;                // "toSeg" (a jump aimed at a check follows it)
    bool has_to_seg = false;
};

// A record of the program (_jts), in entry order, with what the look-ups read of its segment (the
// segment itself is in CompilerInput::segments, or read when the compilation reaches it).
struct ProgramItem {
    ObjectId record = k_no_object;
    SegmentRef key;                      // its segment's key
    WaveformName wave_type;              // its segment's "waveType"
    ErrorId segment_error = k_no_error;  // the record has no "segment"
    bool is_wave = false;                // its segment's "type" is "wave"
    Value index;                         // "index"
    Value waveoffset;                    // "waveoffset", default 0
};

// Everything a compilation reads: the program, the description, the address list and the table.
struct CompilerInput {
    std::deque<std::string> texts;    // the texts the structs point to
    std::vector<ProgramItem> program;
    // The segment of each program record, in the same order; or, when `segment_at` is given, none:
    // the compilation reads each segment from it as it reaches the record (a long program need
    // not be held whole).
    std::vector<Segment> segments;
    std::function<Segment(std::size_t)> segment_at;
    std::vector<DescriptionItem> description;
    std::vector<Waveform> waveforms;  // the address list, in its order
    SegmentRef end_key;               // the key "end" (the end emitter measures from it)
    ObjectId nop_text = k_no_object;  // the text "nop" (what the nop emitter records as the last segment)
    ObjectId none = k_no_object;      // None
    TableShape table;
    Operand first_wave_index;         // the table's _firstwave_index
    std::int64_t table_length = 0;    // entries in the table before this run
};

// An entry this run appends: check and nop entries are mutable byte arrays in the table.
struct NewEntry {
    Entry bytes{};
    bool mutable_bytes = false;
};

struct Counter {
    ObjectId object = k_no_object;
    std::int64_t identity = 0;
};

// A value of the compiler's state: as loaded before a run, and what the run wrote over it, if it
// wrote it (only a written value is stored back).
template <class T>
struct StateValue {
    T loaded{};
    std::optional<T> written;

    const T& get() const { return written ? *written : loaded; }
    void set(const T& value) { written = value; }
};

// The compiler's state (the attributes of the same names), loaded before a run and stored after
// it, also after a failure: nothing is rolled back.
struct CompilerState {
    StateValue<std::int64_t> jump_entry;  // _jumpEntry
    StateValue<Operand> last_from, last_to;  // _lastFromAddress, _lastToAddress (None allowed)
    StateValue<Operand> trigaddr;            // _sram_trigaddr
    // _lastSegment, _lastWave: only written by a run.
    std::optional<ObjectId> last_segment, last_wave;
    // The loop counters (_cyclecounters): the limits in order of first allocation.
    std::vector<Counter> counters;
    std::int64_t counters_in_use = 0;  // _cur
    std::int64_t counter_amount = 4;   // _amount
    // Check entries waiting for the to-address of the segment they lead to: program position of
    // that segment -> entry indexes, in the order they were filed (earlier runs' included).
    std::map<std::int64_t, std::vector<std::int64_t>> pending_checks;
    // What the run produced, in order.
    std::vector<NewEntry> entries;
    std::vector<std::pair<std::int64_t, Operand>> patches;  // to-addresses of entries of earlier runs
    struct Filing { ObjectId key; std::int64_t entry; std::int64_t program; };
    std::vector<Filing> filings;  // _cbs rows (a later filing under the same key replaces)
    struct DdsRow { std::int64_t entry; ObjectId frequency, phase; };
    std::vector<DdsRow> dds_rows;
    struct MarkerRow { std::int64_t entry; Operand address; ObjectId marker; };
    std::vector<MarkerRow> marker_rows;
};

// The steps of a compilation over one input and state.
class Compilation {
public:
    Compilation(const CompilerInput& input, CompilerState& state);

    // Every segment of the program in order, each through the dispatch; `checkpoint` is stepped
    // once per segment (its check may throw to abandon the run).
    void run(cancel::Checkpoint& checkpoint);
    void run();

    // The dispatch: the handler of the segment's type, then _jumpEntry + 1.
    void segment_parse(const Segment& segment);

    // The handlers (nop, end and checkOK take no segment).
    void wave_segment(const Segment& segment);
    void cycle_segment(const Segment& segment);
    void jump_segment(const Segment& segment);
    void check_segment(const Segment& segment);
    void nop();
    [[noreturn]] void refuse_crowded_start() const;
    void idle(const Segment& segment);
    void fiber(const Segment& segment);
    void trig(const Segment& segment);
    void end(const SegmentRef& key);  // `key`: the segment it runs for, named in its errors

    // The entry emitters the handlers call (the targets are entry indexes).
    void jump(const Operand& target, const Operand& from, const Operand& to);
    void cycle(const Operand& target, const Operand& counter, const Operand& from, const Operand& to, bool real_cycle);

    // The look-ups of the handlers.
    std::int64_t jtindex(const SegmentRef& key) const;
    // Description position of the nearest wave at or after / at or before `key`, k_none for none.
    std::int64_t next_wave(const SegmentRef& key) const;
    std::int64_t last_wave(const SegmentRef& key) const;
    // _get_addr_gap_by_segname, _get_addr_offset_by_segname.
    std::int64_t addr_gap(const SegmentRef& key) const;
    std::int64_t addr_offset(const SegmentRef& key) const;
    // get_realtime_lastwave_by_jts: program position of the last wave at or before the first record
    // with that entry index; k_none for no such record, `no_wave` when no wave precedes it.
    static constexpr std::int64_t no_wave = -2;
    std::int64_t realtime_last_wave(const Operand& index) const;

private:
    const CompilerInput& in_;
    CompilerState& state_;
    DescriptionWaves description_waves_;
    ProgramWaves program_waves_;

    void append(const Entry& entry, bool mutable_bytes);
    Operand counter_for(const Count& count, const SegmentRef& segment);
    Operand next_address();
    void marker_row(const Segment& segment, const Operand& address);
    void patch_checks(const SegmentRef& key, const Operand& to);

    // How a handler reads an address list entry, which decides the error for a name it lacks:
    // as a value that is then used (TypeError), or by item (KeyError).
    enum class Read { value, item };
    const Waveform& waveform(const WaveformName& name, Read read, const SegmentRef& segment) const;
    const DescriptionItem& described(const SegmentRef& key) const;
    // The record a field of `segment` names: KeyError naming the segment and the field when the
    // description lacks it.
    const DescriptionItem& named_by(const SegmentRef& key, const SegmentRef& segment, const char* field) const;
    // The first wave at or after `key`, which a loop, jump or check aimed at a segment that is no
    // wave plays: TypeError naming the segment when none follows.
    const DescriptionItem& wave_after(const SegmentRef& key, const SegmentRef& segment) const;
    const DescriptionItem& readable(std::int64_t position) const;
    Operand follow_on_from(const SegmentRef& segment);
    Operand target_to_address(const SegmentRef& target, const WaveformName& name, const SegmentRef& segment) const;
};

// _firstwave_index after completion: the 0-based position of the first wave among the records,
// plus 1 when no "nop" record comes before it; 0 without a wave.
std::int64_t first_wave_index(const std::vector<SegmentType>& types);

}  // namespace src::skerra
