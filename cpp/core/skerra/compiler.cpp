/*
 * Turns a program of script segments into jump-table entries. run() walks the program in order and
 * segment_parse() hands each segment to the method for its type, which resolves names to waveforms
 * and positions, works out the from- and to-addresses and appends to the shared state. Later
 * segments build on earlier ones: nop() sets the trigaddr that idle() and jump_segment() fall back
 * on, and last_from carries the latest address on to the entries that follow. A check is filed
 * under the segment it leads to, and an idle segment there rewrites its to-address afterwards.
 */
#include "core/skerra/compiler.hpp"

#include <cstring>

namespace src::skerra {

namespace {

constexpr const char* k_not_a_pair = "the SRAM address list holds no integer [start, end] pair for the waveform";

std::string prefix(const SegmentRef& key) { return std::string("[") + key.text + "] "; }

std::string quoted(const char* text) { return std::string("'") + text + "'"; }

constexpr std::int64_t k_counter_limit_max = 0xFFFFFFFF;

constexpr const char* k_no_from_address =
    "no wave segment and no entry with a from-address comes before this segment, so it has no from-address";

// Runs an entry's encoding; when `suspect` holds, a refusal is the fault of that segment's field, so
// it keeps the encoder's kind and tells what is wrong (`message()`, made only then) instead.
template <class Message, class Emit>
void emit_naming(bool suspect, Message&& message, Emit&& emit) {
    if (!suspect) return emit();
    try {
        emit();
    } catch (const Fault& fault) {
        fail(fault.kind(), message());
    }
}

// Entry-index look-ups of a segment's target key take exactly text.
void require_text_field(const SegmentRef& key, const SegmentRef& segment, const char* field) {
    if (!key.is_text)
        fail(FaultKind::type_error, prefix(segment) + field + " must be text: argument \"segname\" must be str, not " +
                                        key.type_name);
}

// a - b for the integers of the address arithmetic; TypeError as the host's `-` raises otherwise.
Operand minus(const Operand& a, const Operand& b) {
    if (!b.is_integer()) fail(FaultKind::type_error, std::string("unsupported operand type(s) for -: 'int' and '") + b.type_name + "'");
    if (!b.fits) {
        Operand beyond = a;  // beyond int64 either way: out of every address range
        beyond.fits = false;
        return beyond;
    }
    // INT64_MIN has no positive counterpart in 64 bits, so 2^63 is added in two steps instead of
    // negating b.
    if (b.value == INT64_MIN) return add(add(a, INT64_MAX), 1);
    return add(a, -b.value);
}

// The entry-index look-ups take exactly text.
void require_text(const SegmentRef& key) {
    if (!key.is_text) fail(FaultKind::type_error, std::string("argument \"segname\" must be str, not ") + key.type_name);
}

std::int64_t integer_of(const Value& v, const char* message) {
    if (!v.present() || !v.operand.is_integer() || !v.operand.fits) fail(FaultKind::type_error, message);
    return v.operand.value;
}

}  // namespace

Compilation::Compilation(const CompilerInput& input, CompilerState& state)
    : in_(input), state_(state), description_waves_([&] {
          std::vector<bool> waves;
          for (const DescriptionItem& item : input.description) waves.push_back(item.is_wave);
          return waves;
      }()),
      program_waves_([&] {
          std::vector<ProgramRecord> records;
          for (const ProgramItem& item : input.program) {
              ProgramRecord r;
              if (item.index.present() && item.index.operand.is_integer() && item.index.operand.fits)
                  r.index = item.index.operand.value;
              r.is_wave = item.is_wave;
              // Items without an index are pushed too, because idle() uses positions in this list
              // to index in_.program.
              records.push_back(r);
          }
          return records;
      }()) {}

// ---------------------------------------------------------------- dispatch

void Compilation::run() {
    cancel::Checkpoint unchecked;
    run(unchecked);
}

void Compilation::run(cancel::Checkpoint& checkpoint) {
    for (std::size_t i = 0; i < in_.program.size(); ++i) {
        checkpoint.step();
        const ProgramItem& item = in_.program[i];
        // A stored error is raised only when its segment's turn comes, so the entries of the
        // segments before it are already in the state.
        if (item.segment_error != k_no_error) throw ScriptError::raised(item.segment_error);
        if (in_.segment_at)
            segment_parse(in_.segment_at(i));
        else
            segment_parse(in_.segments.at(i));
    }
}

void Compilation::segment_parse(const Segment& s) {
    if (s.type_error != k_no_error) throw ScriptError::raised(s.type_error);
    switch (s.type) {
        case SegmentType::missing: fail(FaultKind::key_error, prefix(s.key) + "指令段格式错误，未检测到指令类型");
        case SegmentType::nop: nop(); break;
        case SegmentType::end: end(s.key); break;
        case SegmentType::cycle: cycle_segment(s); break;
        case SegmentType::wave: wave_segment(s); break;
        case SegmentType::fiber: fiber(s); break;
        case SegmentType::idle: idle(s); break;
        case SegmentType::trig: trig(s); break;
        case SegmentType::check: check_segment(s); break;
        case SegmentType::jump: jump_segment(s); break;
        case SegmentType::check_ok: end(s.key); break;
        case SegmentType::unknown:
            fail(FaultKind::value_error, prefix(s.key) + "指令段指令类型异常，无法识别的指令类型：" + s.type_text);
    }
    // Raised only after the handler returns, so the handler's marker and DDS rows carry the
    // current segment's number, and a segment that throws does not advance it.
    state_.jump_entry.set(state_.jump_entry.get() + 1);
}

// ---------------------------------------------------------------- flow segments

void Compilation::wave_segment(const Segment& s) {
    // A wave without "waveType" plays the waveform named by its own key.
    const WaveformName& name = s.wave_type.present ? s.wave_type : s.own_name;
    if (s.dds_error != k_no_error) throw ScriptError::raised(s.dds_error);
    state_.dds_rows.push_back({state_.jump_entry.get(), s.dds_frequency.object, s.dds_phase.object});
    // Read::value makes an unknown waveform name a type error, where the cycle, jump and check
    // methods get a key error through Read::item.
    const Waveform& w = waveform(name, Read::value, s.key);
    require_text_field(s.to_seg, s.key, "toSeg");
    const Operand target = Operand::of(jtindex(s.to_seg));
    if (s.count.kind == Count::Kind::error) throw ScriptError::raised(s.count.error);
    // A toSeg that names no segment leaves the target at -1, which the encoders refuse.
    const auto no_target = [&] {
        return prefix(s.key) + "toSeg " + quoted(s.to_seg.text) + " names no segment of the description";
    };
    // The entry leaves at the waveform's end and lands at its start. A negative count makes it a
    // jump with no counter, a loop count a cycle that holds one.
    if (s.count.kind == Count::Kind::negative) {
        emit_naming(target.value < 0, no_target, [&] { jump(target, w.end, w.start); });
    } else if (s.count.kind == Count::Kind::loop) {
        const Operand counter = counter_for(s.count, s.key);
        emit_naming(target.value < 0, no_target, [&] { cycle(target, counter, w.end, w.start, false); });
    }
    state_.last_wave = name.name;
    state_.last_segment = s.key.key;
}

// Loops back to a segment that need not be a wave. Such a target borrows the next wave in the
// description, and target_to_address() works the landing address out from that waveform's start.
// The from-address continues the last wave before this segment, or is last_from when there is
// none.
void Compilation::cycle_segment(const Segment& s) {
    require_text_field(s.to_seg, s.key, "toSeg");
    const DescriptionItem& landing = named_by(s.to_seg, s.key, "toSeg");
    const WaveformName* name = landing.is_wave ? &landing.wave_type : &wave_after(s.to_seg, s.key).wave_type;
    const Operand from = follow_on_from(s.key);
    const Operand to = target_to_address(s.to_seg, *name, s.key);
    const Operand target = Operand::of(jtindex(s.to_seg));
    if (s.count.kind == Count::Kind::error) throw ScriptError::raised(s.count.error);
    const auto no_from = [&] { return prefix(s.key) + k_no_from_address; };
    if (s.count.kind == Count::Kind::negative) {
        emit_naming(from.is_none(), no_from, [&] { jump(target, from, to); });
    } else if (s.count.kind == Count::Kind::loop) {
        const Operand counter = counter_for(s.count, s.key);
        emit_naming(from.is_none(), no_from, [&] { cycle(target, counter, from, to, true); });
    }
    state_.last_segment = s.key.key;
}

// Connects two segments by address. The landing waveform is the target's own, that of the segment
// a check leads to, or that of the next wave; the jump lands at its start. The departure waveform
// is the connection when one is given, else fromSeg's own, else that of the last wave before it;
// failing all three, trigaddr serves as the address.
void Compilation::jump_segment(const Segment& s) {
    if (s.from_seg_missing) fail(FaultKind::key_error, prefix(s.key) + "a jump segment needs fromSeg");
    if (s.to_seg_missing) fail(FaultKind::key_error, prefix(s.key) + "a jump segment needs toSeg");

    const DescriptionItem& target_item = named_by(s.to_seg, s.key, "toSeg");
    WaveformName target_name;
    if (target_item.is_wave) {
        target_name = target_item.wave_type;
    } else if (target_item.is_check) {
        // The waveform of the segment the check leads to.
        const std::int64_t led_to = target_item.has_to_seg ? target_item.to_seg.program : -1;
        if (led_to < 0)
            fail(FaultKind::attribute_error, prefix(s.key) + "toSeg " + quoted(s.to_seg.text) +
                                                 " is a check segment whose own toSeg names no segment");
        const ProgramItem& item = in_.program[static_cast<std::size_t>(led_to)];
        if (item.segment_error != k_no_error) throw ScriptError::raised(item.segment_error);
        target_name = item.wave_type;
        if (!target_name.present && !item.is_wave) {
            // Marked present to get past waveform()'s test for a missing waveType, which would
            // report a different fault.
            target_name.present = target_name.none = true;  // the segment has no waveform: KeyError(None)
            target_name.name = in_.none;
        }
    } else {
        target_name = wave_after(s.to_seg, s.key).wave_type;
    }

    const DescriptionItem& source_item = named_by(s.from_seg, s.key, "fromSeg");
    WaveformName source;  // absent or none: the jump leaves from the start of the first waveform
    if (s.has_connection) {
        source = s.connection;
    } else if (source_item.is_wave) {
        source = source_item.wave_type;
    } else {
        const std::int64_t last = last_wave(s.from_seg);
        if (last != k_none) source = readable(last).wave_type;
    }

    Operand from = state_.trigaddr.get();
    if (source.present && !source.none) {
        // A named connection leaves exactly at its end address. Otherwise the jump's own
        // waveoffset counts: with end 99 it leaves at 98 for offset 0 and at 101 for offset 3.
        const std::int64_t offset = s.has_connection ? 0 : addr_offset(s.key) - 1;
        from = add(waveform(source, Read::item, s.key).end, offset);
    }
    const Operand to = waveform(target_name, Read::item, s.key).start;
    const Operand target = Operand::of(jtindex(s.to_seg));
    // When the landing address directly follows, from is moved onto it: from 98 and to 99 become
    // 99 and 99. The fits tests keep values beyond 64 bits out of the comparison.
    const Operand after = add(from, 1);
    if (after.is_integer() && to.is_integer() && after.fits && to.fits && after.value == to.value) from = after;
    jump(target, from, to);
}

// Appends the check with a provisional to-address and files its index under the target segment, so
// that idle() can replace the address later. last_segment is set before the tests and so changes
// even when the check is refused.
void Compilation::check_segment(const Segment& s) {
    state_.last_segment = s.key.key;
    const std::pair<const Value*, const char*> required[] = {
        {&s.daisy_chain, "daisyChain"}, {&s.flag, "n"}, {&s.feedback_id, "feedback_ID"}};
    for (const auto& [value, name] : required)
        if (!value->read().present_not_none())
            fail(FaultKind::key_error, prefix(s.key) + "指令段格式错误，无法解析的波形，未设置" + name);
    if (s.to_seg_missing) fail(FaultKind::key_error, prefix(s.key) + "指令段格式错误，无法解析的波形，未设置toSeg");

    const WaveformName* name = nullptr;
    Operand target;
    try {
        const DescriptionItem& led_to = described(s.to_seg);
        if (led_to.is_wave) {
            // A check into a wave goes to the wave's place in the description (the firmware counts
            // the connecting jumps itself).
            name = &led_to.wave_type;
            if (!led_to.index.read().present()) fail(FaultKind::key_error, "index");
            target = led_to.index.operand;
        } else {
            name = &wave_after(s.to_seg, s.key).wave_type;
            target = Operand::of(jtindex(s.to_seg));
        }
    } catch (const Fault& fault) {
        // Only key errors get the segment's message; a type error, such as wave_after() finding no
        // wave, goes out as it is.
        if (fault.kind() != FaultKind::key_error) throw;
        fail(FaultKind::key_error, prefix(s.key) + "指令段格式错误，无法解析的波形: toSeg");
    } catch (const ScriptError& error) {
        if (error.key() == k_no_object) throw;
        fail(FaultKind::key_error, prefix(s.key) + "指令段格式错误，无法解析的波形: toSeg");
    }

    const Operand from = follow_on_from(s.key);
    const Operand to = target_to_address(s.to_seg, *name, s.key);
    emit_naming(from.is_none(), [&] { return prefix(s.key) + k_no_from_address; }, [&] {
        append(checked_check_entry(in_.table, from, to, target, s.daisy_chain.operand, s.flag.operand,
                                   s.feedback_id.operand),
               true);
    });
    // Index in the whole table, not just this run: with table_length 10 and three entries now
    // appended it is 12.
    const std::int64_t index = in_.table_length + static_cast<std::int64_t>(state_.entries.size()) - 1;
    // One less than from, because next_address() adds one first: after a check at 100 it hands out
    // 100 again.
    state_.last_from.set(add(from, -1));
    state_.last_to.set(add(to, -1));
    state_.filings.push_back({s.to_seg.key, index, s.to_seg.program});
    // Keyed by the target's program position; a target outside the program has a negative key,
    // which patch_checks() ignores.
    state_.pending_checks[s.to_seg.program].push_back(index);
}

// ---------------------------------------------------------------- entry emitters

void Compilation::nop() {
    if (in_.waveforms.empty())
        fail(FaultKind::index_error, "the SRAM image holds no waveform to place the opening nop entry at");
    if (!in_.waveforms.front().pair) fail(FaultKind::value_error, k_not_a_pair);
    // An idle with no wave before it and a jump without a source waveform read this address, so
    // the nop has to run before them.
    state_.trigaddr.set(in_.waveforms.front().start);
    // Each entry before the first wave takes one address below its waveform: start 64 with three
    // entries puts the nop at 61.
    const Operand to = minus(state_.trigaddr.get(), in_.first_wave_index);
    if (to.is_integer() && to.fits && to.value < 0 && state_.trigaddr.get().fits) refuse_crowded_start();
    append(checked_nop_entry(to), true);
    state_.last_segment = in_.nop_text;
}

// The entries before the first wave sit at the addresses just below its waveform: more of them than
// its start address would place the opening nop below address 0.
void Compilation::refuse_crowded_start() const {
    std::string where;
    for (const ProgramItem& item : in_.program)
        if (item.is_wave) {
            where = prefix(item.key);
            break;
        }
    fail(FaultKind::overflow_error, where + std::to_string(in_.first_wave_index.value) +
                                        " entries stand before the first wave, but its waveform starts at SRAM address " +
                                        std::to_string(state_.trigaddr.get().value) + ": at most " +
                                        std::to_string(state_.trigaddr.get().value) + " entries fit before it");
}

// Places the idle entry by counting entries from a wave: on from the end of the last one before
// it, or down from the first waveform when none precedes it. Its address then also settles the
// checks that lead to this segment.
void Compilation::idle(const Segment& s) {
    if (s.key.program < 0) throw ScriptError::key_error(s.key.key);
    const ProgramItem& own = in_.program[static_cast<std::size_t>(s.key.program)];
    if (!own.index.read().present()) fail(FaultKind::key_error, "index");
    require_exact_int(own.index.operand, "jts");
    // k_none means the index is not in the program, no_wave that it is there with no wave before
    // it; only the second can still be placed.
    const std::int64_t last = realtime_last_wave(own.index.operand);
    if (last == k_none) fail(FaultKind::type_error, "cannot unpack non-iterable NoneType object");

    Operand address;
    if (last == no_wave) {
        const std::int64_t here = jtindex(s.key);
        const std::int64_t next = next_wave(s.key);
        if (next == k_none)
            fail(FaultKind::type_error, prefix(s.key) + "an idle segment needs a wave segment before or after it");
        // With trigaddr 64, the next wave at entry 3 and this idle at entry 1, the address is 64 -
        // 2 = 62.
        address = add(state_.trigaddr.get(), -(jtindex(readable(next).key) - here));
    } else {
        const ProgramItem& wave = in_.program[static_cast<std::size_t>(last)];
        const std::int64_t here = jtindex(s.key);
        const std::int64_t wave_entry = jtindex(wave.key);
        const Waveform& w = waveform(wave.wave_type, Read::value, s.key);
        // With the wave ending at 200 as entry 4 and this idle as entry 6, the address is 200 + 1
        // + 1 = 202.
        address = add(add(w.end, here - wave_entry - 1), 1);
    }
    // The waiting checks land one address before the idle entry, 201 for an idle at 202.
    patch_checks(s.key, add(address, -1));
    append(entry_of(checked_idle_word(in_.table, s.idle_count.read().operand), address, address), false);
    if (s.marker.read().present_not_none())
        state_.marker_rows.push_back({state_.jump_entry.get(), state_.last_from.get(), s.marker.object});
    state_.last_segment = s.key.key;
}

// The operands are read before next_address() moves last_from, so a read that throws leaves the
// address where it was. The entry uses one address as both from and to.
void Compilation::fiber(const Segment& s) {
    const Operand& channel = s.channel.read().operand;
    const Operand& data = s.data.read().operand;
    state_.last_segment = s.key.key;
    const Operand address = next_address();
    append(entry_of(checked_fiber_word(in_.table, channel, data), address, address), false);
    marker_row(s, address);
}

void Compilation::trig(const Segment& s) {
    state_.last_segment = s.key.key;
    const Operand address = next_address();
    append(entry_of(plain_word(op_trig), address, address), false);
    marker_row(s, address);
}

// Places the closing entry after the last wave found from in_.end_key; the key passed in only
// names the segment in messages. A waveform ending at 200 as entry 4, with the end key at entry 6,
// gives 202.
void Compilation::end(const SegmentRef& key) {
    const std::int64_t last = last_wave(in_.end_key);
    if (last == k_none)
        fail(FaultKind::type_error,
             prefix(key) + "the description holds no wave segment, so the end entry has no waveform to follow");
    const DescriptionItem& wave = readable(last);
    const std::int64_t wave_entry = jtindex(wave.key);
    const std::int64_t closing = jtindex(in_.end_key);
    const Operand address = add(waveform(wave.wave_type, Read::value, key).end, closing - wave_entry);
    append(entry_of(plain_word(op_end), address, address), false);
    state_.last_from.set(add(address, 1));
}

// The entry goes in first, so a refused target or address leaves last_from and last_to unchanged.
void Compilation::jump(const Operand& target, const Operand& from, const Operand& to) {
    append(entry_of(checked_jump_word(in_.table, target), from, to), false);
    state_.last_from.set(from);
    state_.last_to.set(to);
}

void Compilation::cycle(const Operand& target, const Operand& counter, const Operand& from, const Operand& to,
                        bool real_cycle) {
    append(entry_of(checked_loop_word(in_.table, real_cycle ? op_realcycle : op_cycle, target, counter), from, to),
           false);
    state_.last_from.set(from);
    state_.last_to.set(to);
}

// ---------------------------------------------------------------- look-ups

std::int64_t Compilation::jtindex(const SegmentRef& key) const {
    // A text key that names no program segment gives a negative position, not an error, so callers
    // must test it before indexing.
    require_text(key);
    return key.program;
}

std::int64_t Compilation::next_wave(const SegmentRef& key) const {
    require_text(key);
    if (key.description < 0) return k_none;
    return description_waves_.next_wave(static_cast<std::size_t>(key.description));
}

std::int64_t Compilation::last_wave(const SegmentRef& key) const {
    require_text(key);
    if (key.description < 0) return k_none;
    return description_waves_.last_wave(static_cast<std::size_t>(key.description));
}

// Counts the entries strictly between the last wave and this segment: index 7 after a wave at
// index 4 gives 2.
std::int64_t Compilation::addr_gap(const SegmentRef& key) const {
    jtindex(key);  // the argument test
    if (key.program < 0) throw ScriptError::key_error(key.key);
    const Value& current = in_.program[static_cast<std::size_t>(key.program)].index.read();
    if (!current.present()) fail(FaultKind::key_error, "index");
    const std::int64_t wave = last_wave(key);
    if (wave == k_none) fail(FaultKind::type_error, "'NoneType' object is not subscriptable");
    const Value& wave_index = readable(wave).index.read();
    const std::int64_t here = integer_of(current, "entry gap must be int");
    const std::int64_t there = integer_of(wave_index, "entry gap must be int");
    return here - there - 1;
}

std::int64_t Compilation::addr_offset(const SegmentRef& key) const {
    jtindex(key);  // the argument test
    if (key.program < 0) fail(FaultKind::attribute_error, "'NoneType' object has no attribute 'get'");
    const Value& offset = in_.program[static_cast<std::size_t>(key.program)].waveoffset.read();
    if (!offset.present()) return 0;
    return integer_of(offset, "waveoffset must be int");
}

std::int64_t Compilation::realtime_last_wave(const Operand& index) const {
    if (!index.fits) return k_none;
    const std::int64_t position = program_waves_.position_of_index(index.value);
    if (position == k_none) return k_none;
    const std::int64_t wave = program_waves_.last_wave(static_cast<std::size_t>(position));
    return wave == k_none ? no_wave : wave;
}

// ---------------------------------------------------------------- helpers

void Compilation::append(const Entry& entry, bool mutable_bytes) { state_.entries.push_back({entry, mutable_bytes}); }

// Gives the loop counter for a count, taking a new one only for a count not met before. Counts are
// matched by identity, not by value, so two equal numbers with different identities take two
// counters.
Operand Compilation::counter_for(const Count& count, const SegmentRef& segment) {
    if (count.value.kind != Operand::Kind::exact_int)
        fail(FaultKind::type_error, prefix(segment) + "count must be an int: argument \"counter\" must be int, not " +
                                        count.value.type_name);
    // The table holds each loop-counter limit in a 32-bit field.
    if (!count.value.fits || count.value.value > k_counter_limit_max)
        fail(FaultKind::struct_error,
             prefix(segment) + "count " + (count.value.fits ? std::to_string(count.value.value) : "beyond 64 bits") +
                 " does not fit the 32-bit loop counter (1 to " + std::to_string(k_counter_limit_max) + ")");
    // The search comes before the limit test, so a known count still works when all counters are
    // in use.
    for (std::size_t i = 0; i < state_.counters.size(); ++i)
        if (state_.counters[i].identity == count.identity) return Operand::of(static_cast<std::int64_t>(i));
    if (state_.counters_in_use >= state_.counter_amount)
        fail(FaultKind::assertion, "计数器使用超出数量限制: " + std::to_string(state_.counter_amount));
    // The list and counters_in_use must grow together, since a reused counter's number is its
    // place in the list and a new one's is counters_in_use.
    state_.counters.push_back({count.object, count.identity});
    return Operand::of(state_.counters_in_use++);
}

// Steps last_from on by one and returns it: 99 gives 100. With no from-address yet it returns 0
// and leaves last_from none, so the next call gives 0 as well.
Operand Compilation::next_address() {
    if (state_.last_from.get().is_none()) return Operand::of(0);
    state_.last_from.set(add(state_.last_from.get(), 1));
    return state_.last_from.get();
}

void Compilation::marker_row(const Segment& s, const Operand& address) {
    if (s.marker.read().present_not_none()) state_.marker_rows.push_back({state_.jump_entry.get(), address, s.marker.object});
}

// Every check filed for the segment gets the final to-address, not only the latest one.
void Compilation::patch_checks(const SegmentRef& key, const Operand& to) {
    const auto waiting = state_.pending_checks.find(key.program);
    if (waiting == state_.pending_checks.end() || key.program < 0) return;
    std::uint8_t field[3];
    // Encoded once before any entry is touched, so an address the encoder refuses leaves the
    // waiting checks as they were.
    put_checked_address(field, to);
    for (auto it = waiting->second.rbegin(); it != waiting->second.rend(); ++it) {
        const std::int64_t index = *it;
        // An entry of this run is patched in place; any other (filed by an earlier run, on a table a
        // script may have changed since) through the table, which refuses an index it does not have.
        const std::int64_t own = index - in_.table_length;
        // Bytes 3 to 5 hold the to-address. With table_length 10, index 12 is entry 2 of this run,
        // while index 9 goes through patches.
        if (index >= in_.table_length && own < static_cast<std::int64_t>(state_.entries.size()))
            std::memcpy(state_.entries[static_cast<std::size_t>(own)].bytes.data() + 3, field, 3);
        else
            state_.patches.emplace_back(index, to);
    }
}

const DescriptionItem& Compilation::described(const SegmentRef& key) const {
    if (key.lookup_error != k_no_error) throw ScriptError::raised(key.lookup_error);
    if (key.description < 0) throw ScriptError::key_error(key.key);
    return readable(key.description);
}

const DescriptionItem& Compilation::named_by(const SegmentRef& key, const SegmentRef& segment, const char* field) const {
    if (key.lookup_error != k_no_error) throw ScriptError::raised(key.lookup_error);
    if (key.description < 0)
        fail(FaultKind::key_error, prefix(segment) + field + " " + quoted(key.text) + " names no segment of the description");
    return readable(key.description);
}

const DescriptionItem& Compilation::wave_after(const SegmentRef& key, const SegmentRef& segment) const {
    const std::int64_t next = next_wave(key);
    if (next == k_none)
        fail(FaultKind::type_error, prefix(segment) + "toSeg " + quoted(key.text) +
                                        " is no wave segment and no wave segment follows it, so it has no waveform");
    return readable(next);
}

// The position must be a valid place in the description, as nothing tests it here. An item's
// stored error is raised when the item is asked for.
const DescriptionItem& Compilation::readable(std::int64_t position) const {
    const DescriptionItem& item = in_.description[static_cast<std::size_t>(position)];
    if (item.unreadable != k_no_error) throw ScriptError::raised(item.unreadable);
    return item;
}

const Waveform& Compilation::waveform(const WaveformName& name, Read read, const SegmentRef& segment) const {
    // The fault is the record's that gives the name, whichever entry reads it first (an entry the
    // compiler places itself, the closing end or a connecting jump, has no name of the script's).
    const auto at = [&] { return std::string("[") + (*name.owner_text != '\0' ? name.owner_text : segment.text) + "] "; };
    // A wave without "waveType" plays the waveform named by its key, but nothing else reads that default.
    if (!name.present) fail(FaultKind::type_error, at() + "指令段格式错误，无法解析的波形，未设置waveType");
    // A negative waveform marks a name the image does not have. The caller's Read picks the kind
    // of fault: key error for item, type error for value.
    if (name.waveform < 0)
        fail(read == Read::item ? FaultKind::key_error : FaultKind::type_error,
             at() + "waveType " + quoted(name.text) + " is not a waveform of the SRAM image");
    const Waveform& w = in_.waveforms[static_cast<std::size_t>(name.waveform)];
    if (!w.pair) fail(FaultKind::value_error, k_not_a_pair);
    return w;
}

// The address this segment's entry leaves from: the last wave's end, plus the entries between,
// plus one. With end 200 and a gap of 2 it is 203. Without an earlier wave it is last_from, which
// may be none, so callers test for that.
Operand Compilation::follow_on_from(const SegmentRef& key) {
    const std::int64_t wave = last_wave(key);
    if (wave == k_none) return state_.last_from.get();
    const Operand end = waveform(readable(wave).wave_type, Read::item, key).end;
    return add(add(end, addr_gap(key)), 1);
}

// Moves the waveform's start back by the target's program position less its own index: start 300,
// position 8 and index 6 give 298, and equal numbers leave the start as it is.
Operand Compilation::target_to_address(const SegmentRef& target, const WaveformName& name,
                                       const SegmentRef& segment) const {
    const Operand start = waveform(name, Read::item, segment).start;
    const std::int64_t entry = jtindex(target);
    const Value& index = described(target).index.read();
    if (!index.present()) fail(FaultKind::key_error, "index");
    return minus(start, minus(Operand::of(entry), index.operand));
}

// Counts the entries before the first wave, with one added for an opening nop when the list has
// none before it: nop, trig, wave gives 2, and so does trig, wave. Without a wave the result is 0.
std::int64_t first_wave_index(const std::vector<SegmentType>& types) {
    bool nop_seen = false;
    for (std::size_t p = 0; p < types.size(); ++p) {
        if (types[p] == SegmentType::nop) nop_seen = true;
        if (types[p] == SegmentType::wave) return static_cast<std::int64_t>(p) + (nop_seen ? 0 : 1);
    }
    return 0;
}

}  // namespace src::skerra
