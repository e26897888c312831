// src.skerra.compiler: Compiler turns a segment description over a laid-out SRAM image into a
// Skerra table, a DDS table, marker rows and four loop-counter limits; CycleCounters allocates the
// sequencer's four loop counters by value.
//
// The compiler itself is core/skerra/compiler. Here are the steps a script may override or call:
// the pipeline (init, pruning, check_complete, prepare, set_counters), which builds the mappings a
// script sees, and thin wrappers of the core's handlers and look-ups, which read the compiler's
// state at the edge (bind/shared/skerra/compiler_edge), run the core and write the state back.
#include "bind/common/dicts.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/common/interrupt.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/skerra/compiler_edge.hpp"
#include "bind/shared/skerra/operand.hpp"
#include "core/skerra/compiler.hpp"
#include "core/skerra/program.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace src::bind::skerra {

namespace {

constexpr const char* k_module = "src.skerra.compiler";

// An attribute of this module as it stands now (a script may replace it), the module held once.
nb::object own_attr(const char* name) {
    static const nb::handle module = nb::module_::import_(k_module).release();
    return module.attr(name);
}

// record.get(name) (none when absent), record[name], record[name] = value.
nb::object field(nb::handle record, const char* name) { return mapping_get(record, nb::str(name)); }
nb::object item(nb::handle container, nb::handle key) { return container[key]; }
nb::object type_of_record(nb::handle record);
bool is_wave_record(nb::handle record) { return text_equals(type_of_record(record), "wave"); }

// ---------------------------------------------------------------------------------------------
// CycleCounters: the four loop counters of the sequencer, allocated by value.

// Its members are script state (plain attributes a script may replace whenever its code runs: an
// allocated limit's __eq__, a number's operator), read held before any such call.
struct CycleCounters {
    static constexpr int k_amount = 4;
    ScriptSlot _counters = nb::list();
    ScriptSlot _cur = nb::int_(0);
    ScriptSlot _amount = nb::int_(k_amount);

    template <class F>
    void for_each_object(F&& f) {
        f(_counters), f(_cur), f(_amount);
    }

    nb::object set_counter(nb::handle counter) {
        require_exact_int(counter, "counter");
        const nb::object limits = _counters.get();
        const std::size_t n = nb::len(limits);
        for (std::size_t i = 0; i < n; ++i)
            if (compare(limits[nb::int_(i)], counter, Py_EQ)) return nb::int_(i);
        const nb::object amount = _amount.get();
        if (!compare(_cur.get(), amount, Py_LT)) raise_assertion("计数器使用超出数量限制: " + text_of(amount));
        limits.attr("append")(counter);
        const nb::object previous = _cur.get();
        _cur = previous + nb::int_(1);
        return previous;
    }

    nb::object get_counter(nb::handle index) const {
        require_exact_int(index, "index");
        if (compare(index, 0, Py_LT) || compare(index, _cur.get(), Py_GT))
            raise_assertion("错误的计数器下标: " + text_of(index));
        return _counters.get()[index];
    }

    static void fill(nb::handle self) {
        CycleCounters& c = *nb::inst_ptr<CycleCounters>(self);
        nb::list filled = nb::list(c._counters.get());
        const std::int64_t missing = saturated_index(self.attr("AMOUNT") - nb::int_(nb::len(filled)));
        for (std::int64_t i = 0; i < missing; ++i) filled.append(1);
        c._counters = filled;
    }
};

// ---------------------------------------------------------------------------------------------
// Compiler: its attributes live in the instance dict, as a script sees them, but for the program
// (_jts) and its look-up table (_jt_index): a compilation that runs the package's own steps keeps
// the program in C++ and makes the two mappings of it when a script first reads or sets either.
// The C++ part also holds what the script does not see: the check entries still waiting for their
// to-address.

void fill_program(const ProgramPlan& plan, nb::handle self, nb::object jts, nb::object jt_index);

struct Compiler {
    // Script state: `_jts` and `_jt_index` are attributes a script may set, and a script's step may
    // reset the compiler (and so replace all three) while a compilation reads them.
    ScriptSlot pending_checks = nb::dict();  // toSeg -> entry indexes of the checks leading there
    ScriptSlot jts = nb::dict(), jt_index = nb::dict();
    // The program, its mappings not made yet; shared with a compilation that reads it, which a
    // signal handler (or a record's script) may outlast by making the mappings or resetting.
    std::shared_ptr<ProgramPlan> plan;

    template <class F>
    void for_each_object(F&& f) {
        f(pending_checks), f(jts), f(jt_index);
        if (plan) plan->for_each_object(f);
    }

    // The mappings of a program kept in C++, made now.
    void materialise(nb::handle self) {
        if (!plan) return;
        const std::shared_ptr<ProgramPlan> kept = std::move(plan);
        fill_program(*kept, self, jts.get(), jt_index.get());
    }
};

Compiler& compiler_of(nb::handle self) { return *nb::inst_ptr<Compiler>(self); }
// Held: reading the compiler's state may run a script that resets the compiler.
nb::object pending_of(nb::handle self) { return compiler_of(self).pending_checks.get(); }

// Runs a core step of the compiler on its current state (`parts`: what the step reads).
template <class Step>
auto on_state(nb::handle self, unsigned parts, Step&& step) {
    CompilerEdge edge(self, pending_of(self), parts);
    sk::Compilation run(edge.input, edge.state);
    return edge.run([&] { return step(edge, run); });
}

// The segment a private step is given, compiled as the dispatch would.
template <class Handler>
auto handler(Handler h) {
    return [h](nb::handle self, nb::handle segment, nb::handle key) {
        on_state(self, CompilerEdge::everything, [&](CompilerEdge& e, sk::Compilation& c) { (c.*h)(e.segment(segment, key)); });
    };
}

nb::object wave_pair(nb::handle self, nb::handle segname, bool forward) {
    require_exact_str(segname, "segname");
    return on_state(self, CompilerEdge::description, [&](CompilerEdge& e, sk::Compilation& c) -> nb::object {
        const sk::SegmentRef key = e.key(segname);
        const std::int64_t p = forward ? c.next_wave(key) : c.last_wave(key);
        if (p == sk::k_none) return nb::none();
        const sk::DescriptionItem& wave = e.input.description[static_cast<std::size_t>(p)];
        return nb::make_tuple(e.object(wave.key.key), e.object(wave.record));
    });
}

// ---------------------------------------------------------------------------------------------
// The pipeline

void reset_shared_state(nb::handle self) {
    Compiler& c = compiler_of(self);
    c.plan.reset();
    c.jts = nb::dict();
    c.jt_index = nb::dict();
    nb::setattr(self, "_cyclecounters", own_attr("CycleCounters")());
    nb::setattr(self, "_cbs", nb::dict());
    nb::setattr(self, "_dds_parameters", nb::dict());
    nb::setattr(self, "_sram_trigaddr", nb::int_(0));
    nb::setattr(self, "_lastSegment", nb::none());
    nb::setattr(self, "_lastWave", nb::none());
    nb::inst_ptr<Compiler>(self)->pending_checks = nb::dict();
}

void construct(nb::pointer_and_handle<Compiler> self, nb::handle sram) {
    nb::object addresses = sram.attr("getSramAddressList")();
    new (self.p) Compiler();
    finish_construction(self.p, [&] {
        nb::setattr(self.h, "_sram", sram);
        nb::setattr(self.h, "_sramAddressList", addresses);
        reset_shared_state(self.h);
    });
}

void init(nb::handle self) {
    nb::setattr(self, "_skerra", own_attr("Skerra")());
    nb::setattr(self, "settings", nb::dict());
    nb::setattr(self, "_jumpEntry", nb::int_(0));
    nb::setattr(self, "_lastFromAddress", nb::none());
    nb::setattr(self, "_lastToAddress", nb::none());
    nb::setattr(self, "_marker_settings", nb::dict());
    reset_shared_state(self);
}

nb::object pruning(nb::handle settings) {
    require_exact_dict(settings, "settings");
    nb::object counters = settings.attr("pop")("counters", nb::make_tuple(1, 256, 65536, 16777216));
    const std::size_t n = nb::len(counters);
    if (n != 4) module_attr("builtins", "print")(nb::str(("Compiler.compile: 计数器数量" + std::to_string(n) + "不正确").c_str()));
    return dict_copy(settings);
}

// record.get("type"), read straight from a plain mapping.
nb::object type_of_record(nb::handle record) {
    if (!is_exact_dict(record)) return field(record, "type");
    const nb::handle type = dict_lookup(record, SRC_TEXT("type"));
    return type.is_valid() ? nb::borrow(type) : nb::none();
}

nb::dict linked_record(const char* type, std::int64_t index, nb::handle last) {
    nb::dict r;
    r[SRC_TEXT("type")] = type;
    r[SRC_TEXT("index")] = index;
    r[SRC_TEXT("last")] = last;
    r[SRC_TEXT("next")] = nb::none();
    return r;
}

using Items = std::vector<std::pair<nb::object, nb::object>>;  // (key, record) pairs, held

// What the completion learns of each record of the completed description (the opening and closing
// records included), for the plan: whether it is a wave, its type as ProgramPlan::types holds it and
// its "waveType" as ProgramPlan::wave_types holds it.
struct RecordReading {
    std::vector<bool> waves;
    std::vector<std::uint8_t> types;
    std::vector<ProgramPlan::KnownName> names;
    Items linked;  // the completed description's items, as linked

    // Whether `settings` is still exactly the completed description read (same keys, same record
    // objects, in order): a signal handler at a checkpoint of the completion may have changed or
    // replaced it, and then the reading describes other records.
    bool describes(nb::handle settings) const {
        if (waves.empty() || !is_exact_dict(settings) || dict_size(settings) != linked.size()) return false;
        std::size_t at = 0;
        return for_each_item(settings, [&](nb::handle key, nb::handle record) {
            const bool same = linked[at].first.is(key) && linked[at].second.is(record);
            ++at;
            return same;
        });
    }
};

// The completion's reading of the records' types (and, of plain records, their "waveType"): into
// `out` when given, and the types up to the first wave.
struct TypeReading {
    RecordReading* out;
    std::vector<sk::SegmentType> leading;  // up to the first wave
    bool wave_seen = false;

    TypeReading(RecordReading* reading, std::size_t records) : out(reading) {
        if (out == nullptr) return;
        *out = RecordReading{};
        out->waves.reserve(records + 2);
        out->types.reserve(records + 2);
        out->names.reserve(records + 2);
        out->waves.push_back(false);
        out->types.push_back(static_cast<std::uint8_t>(sk::SegmentType::nop));
        out->names.emplace_back();
    }

    // `type`: the record's "type" as read (None when it has none).
    void add(nb::handle record, nb::handle type) {
        // Text is classified once by its name; anything else compares as the host does.
        const bool text = is_exact_str(type);
        const sk::SegmentType kind = text ? segment_type_of(type) : sk::SegmentType::unknown;
        const bool wave = text ? kind == sk::SegmentType::wave : text_equals(type, "wave");
        if (out != nullptr) {
            out->waves.push_back(wave);
            std::uint8_t k = ProgramPlan::k_type_unread;
            if (is_exact_dict(record) && text)
                k = static_cast<std::uint8_t>(kind);
            else if (is_exact_dict(record) && type.is_none() && !contains(record, SRC_TEXT("type")))
                k = static_cast<std::uint8_t>(sk::SegmentType::missing);
            out->types.push_back(k);
        }
        if (wave_seen) return;
        const bool nop = text ? kind == sk::SegmentType::nop : text_equals(type, "nop");
        leading.push_back(nop ? sk::SegmentType::nop : wave ? sk::SegmentType::wave : sk::SegmentType::unknown);
        wave_seen = wave;
    }

    // The "waveType" of a plain record, read while it is at hand; a record whose look-up raises is
    // left to the compilation, which raises when it reaches that read.
    void add_name(nb::handle plain_record) {
        if (out == nullptr) return;
        ProgramPlan::KnownName& known = out->names.emplace_back();
        try {
            known.name = nb::borrow(dict_lookup(plain_record, SRC_TEXT("waveType")));
            known.read = true;
        } catch (nb::python_error&) {
        }
    }
    void skip_name() {
        if (out != nullptr) out->names.emplace_back();
    }

    void set_first_wave(nb::handle self) const {
        if (wave_seen) self.attr("_skerra").attr("_firstwave_index") = sk::first_wave_index(leading);
    }

    // After the closing record: the reading is dropped when a key of the description took the place
    // of the opening or closing record.
    void finish(std::size_t completed) {
        if (out == nullptr) return;
        out->waves.push_back(false);
        out->types.push_back(static_cast<std::uint8_t>(sk::SegmentType::end));
        out->names.emplace_back();
        if (out->waves.size() != completed) *out = RecordReading{};
    }
};

// The records of a description, linked into the completed description `completed` in turn: each
// gets its "index", its "last" and becomes its predecessor's "next".
class Linker {
public:
    // `reading`, when given, receives every item linked, in order (RecordReading::linked).
    Linker(nb::handle completed, RecordReading* reading)
        : completed_(completed),
          previous_(linked_record("nop", 0, nb::none())),
          linked_(reading != nullptr ? &reading->linked : nullptr) {
        store(SRC_TEXT("nop"), previous_);
    }

    void link(nb::handle key, nb::handle record) {
        store(key, record);
        if (is_exact_dict(record) && is_exact_dict(previous_)) {
            dict_store(record, SRC_TEXT("index"), nb::int_(counter_++));
            dict_store(record, SRC_TEXT("last"), previous_);
            dict_store(previous_, SRC_TEXT("next"), record);
        } else {
            record[SRC_TEXT("index")] = counter_++;
            record[SRC_TEXT("last")] = previous_;
            previous_[SRC_TEXT("next")] = record;
        }
        previous_ = nb::borrow(record);
    }

    void close() { store(SRC_TEXT("end"), linked_record("end", counter_, previous_)); }

private:
    void store(nb::handle key, nb::handle record) {
        dict_store(completed_, key, record);
        if (linked_ != nullptr) linked_->emplace_back(nb::borrow(key), nb::borrow(record));
    }

    nb::handle completed_;
    nb::object previous_;
    Items* linked_;
    std::int64_t counter_ = 1;
};

// The (key, record) pairs of a dict as it stands, each held: the completion walks these, so a
// signal handler at its checkpoint, or a record's own script, that changes the description frees
// nothing the walk reads, and the records typed are the records linked.
Items held_items(nb::handle settings) {
    Items items;
    items.reserve(dict_size(settings));
    for_each_item(settings, [&](nb::handle key, nb::handle record) {
        items.emplace_back(nb::borrow(key), nb::borrow(record));
        return true;
    });
    return items;
}

// Every record's type read first, so a record that is not a mapping fails before any record is
// linked or the compiler's description replaced.
void read_types(const Items& items, TypeReading& types, cancel::Checkpoint& checkpoint) {
    for (const auto& [key, record] : items) {
        checkpoint.step();
        nb::object type;
        try {
            type = type_of_record(record);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_AttributeError)) throw;
            nb::raise_from(e, PyExc_AttributeError, "[%s] a segment record must be a mapping, not %s",
                           text_of(key).c_str(), class_name(record).c_str());
        }
        types.add(record, type);
        types.skip_name();
    }
}

// `reading`, when given: what the completion read of each record of the completed description
// (left empty when a key of the description takes the place of the opening or closing record).
void check_complete(nb::handle self, nb::handle settings, RecordReading* reading = nullptr) {
    require_exact_dict(settings, "settings");
    TypeReading types(reading, dict_size(settings));
    cancel::Checkpoint checkpoint = signal_checkpoint();
    nb::dict completed;
    const Items items = held_items(settings);
    // Plain records (exactly dicts): reading their types runs no script and cannot fail.
    const bool plain = std::all_of(items.begin(), items.end(), [](const auto& item) { return is_exact_dict(item.second); });
    if (plain) {
        // Each record is read and linked in one visit.
        nb::setattr(self, "settings", completed);
        Linker linker(completed, reading);
        for (const auto& [key, record] : items) {
            checkpoint.step();
            types.add(record, type_of_record(record));
            types.add_name(record);
            linker.link(key, record);
        }
        linker.close();
        types.set_first_wave(self);
    } else {
        read_types(items, types, checkpoint);
        types.set_first_wave(self);
        nb::setattr(self, "settings", completed);
        Linker linker(completed, reading);
        for (const auto& [key, record] : items) {
            checkpoint.step();
            linker.link(key, record);
        }
        linker.close();
    }
    types.finish(dict_size(completed));
}

std::unique_ptr<ProgramPlan> finish_plan(std::unique_ptr<ProgramPlan> plan, nb::handle settings, bool& clash);

// The completed description in program order (the records of `pairs`, (key, record) tuples);
// a connecting jump whose key the description also has makes the plan unfit for the fast road
// (`clash`).
std::unique_ptr<ProgramPlan> plan_program(nb::handle pairs, nb::handle settings, bool& clash) {
    auto plan = std::make_unique<ProgramPlan>();
    const std::size_t n = nb::len(pairs);
    plan->keys.reserve(n);
    plan->records.reserve(n);
    plan->is_wave.resize(n);
    cancel::Checkpoint checkpoint = signal_checkpoint();
    for (std::size_t p = 0; p < n; ++p) {
        checkpoint.step();
        nb::handle pair = list_item(pairs, p);
        plan->keys.push_back(nb::borrow(pair_key(pair)));
        plan->records.push_back(nb::borrow(pair_value(pair)));
        plan->is_wave[p] = is_wave_record(plan->records.back());
    }
    return finish_plan(std::move(plan), settings, clash);
}

// The plan of the completed description `settings` (exactly a dict) whose records' waves are known.
std::unique_ptr<ProgramPlan> plan_program(nb::handle settings, std::vector<bool>&& waves, bool& clash) {
    auto plan = std::make_unique<ProgramPlan>();
    const std::size_t n = dict_size(settings);
    plan->keys.reserve(n);
    plan->records.reserve(n);
    for_each_item(settings, [&](nb::handle key, nb::handle record) {
        plan->keys.push_back(nb::borrow(key));
        plan->records.push_back(nb::borrow(record));
        return true;
    });
    plan->is_wave = std::move(waves);
    plan->indexed_by_position = true;
    return finish_plan(std::move(plan), settings, clash);
}

std::unique_ptr<ProgramPlan> finish_plan(std::unique_ptr<ProgramPlan> plan, nb::handle settings, bool& clash) {
    const std::size_t n = plan->keys.size();
    cancel::Checkpoint checkpoint = signal_checkpoint();
    plan->order = sk::plan_order(plan->is_wave);
    plan->connection_keys.resize(n);
    plan->connection_names.resize(n);
    clash = false;
    for (std::size_t p = 0; p < n; ++p) {
        const sk::OrderedRecord& r = plan->order[p];
        if (!r.connection_before) continue;
        checkpoint.step();
        const std::size_t from = static_cast<std::size_t>(r.connection_from);
        nb::str connection(("/*" + text_of(plan->keys[from]) + "->" + text_of(plan->keys[p]) + "*/").c_str());
        plan->connection_names[p] = field(plan->records[from], "waveType");
        if (settings.is_valid() && contains(settings, connection)) clash = true;
        plan->connection_keys[p] = std::move(connection);
    }
    return plan;
}

nb::dict entry_record(std::int64_t index, nb::handle key, nb::handle segment) {
    nb::dict r;
    r[SRC_TEXT("index")] = index;
    r[SRC_TEXT("key")] = key;
    r[SRC_TEXT("segment")] = segment;
    return r;
}

// The program (_jts, in entry order, replacing `jts` after filling it) and its look-up table
// (filled into `jt_index`) of a plan. The mappings are held: a signal handler at a checkpoint may
// reset the compiler or set them, and the filling then ends with RuntimeError rather than leave
// the compiler holding half of a program.
void fill_program(const ProgramPlan& plan, nb::handle self, nb::object jts, nb::object jt_index) {
    const std::size_t n = plan.keys.size();
    const Compiler& compiler = compiler_of(self);
    nb::handle program_mapping = jts;  // the compiler's _jts while the program is made
    cancel::Checkpoint checkpoint = signal_checkpoint();
    const auto step = [&] {
        checkpoint.step();
        if (!compiler.jts.is(program_mapping) || !compiler.jt_index.is(jt_index))
            raise(Error::runtime, "the compiler's _jts or _jt_index was replaced (or the compiler reset) while its "
                                  "program was being made");
    };
    std::vector<std::pair<std::int64_t, nb::object>> program;  // (entry index, key), for the entry order
    for (std::size_t p = 0; p < n; ++p) {
        step();
        const sk::OrderedRecord& r = plan.order[p];
        nb::handle key = plan.keys[p], record = plan.records[p];
        nb::object last_wave = r.last_wave == sk::k_none ? nb::none() : plan.records[r.last_wave];
        nb::dict program_record = entry_record(r.index, key, record);
        program_record[SRC_TEXT("waveoffset")] = r.waveoffset;
        jts[key] = program_record;
        if (r.connection_before) {
            nb::handle from_key = plan.keys[r.connection_from], from_record = plan.records[r.connection_from];
            nb::handle connection = plan.connection_keys[p];
            nb::dict segment;
            segment[SRC_TEXT("index")] = r.index - 1;
            segment[SRC_TEXT("type")] = "jump";
            segment[SRC_TEXT("fromSeg")] = from_key;
            segment[SRC_TEXT("toSeg")] = key;
            segment[SRC_TEXT("connection")] = plan.connection_names[p];
            nb::dict jump_record = entry_record(r.index - 1, connection, segment);
            jump_record[SRC_TEXT("waveoffset")] = r.connection_waveoffset;
            jts[connection] = jump_record;
            nb::object lookup_record = jump_record.attr("copy")();
            lookup_record[SRC_TEXT("lastwave")] = from_record;
            jt_index[connection] = lookup_record;
            program.emplace_back(r.index - 1, nb::borrow(connection));
        }
        nb::dict lookup_record = entry_record(r.index, key, record);
        lookup_record[SRC_TEXT("lastwave")] = last_wave;
        jt_index[key] = lookup_record;
        program_record[SRC_TEXT("lastwave")] = last_wave;
        program.emplace_back(r.index, nb::borrow(key));
    }
    // The program in entry order (each connecting jump directly before its wave).
    std::stable_sort(program.begin(), program.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    nb::dict sorted;
    for (const auto& [index, key] : program) {
        step();
        sorted[key] = jts[key];
    }
    compiler_of(self).jts = sorted;
    program_mapping = sorted;

    nb::object next_wave = nb::none();
    for (std::size_t p = n; p-- > 0;) {
        step();
        if (plan.is_wave[p])
            next_wave = plan.records[p];
        else
            jt_index[plan.keys[p]][SRC_TEXT("nextwave")] = next_wave;
    }
}

void prepare(nb::handle self) {
    Compiler& c = compiler_of(self);
    c.materialise(self);
    bool clash = false;
    const std::unique_ptr<ProgramPlan> plan = plan_program(item_pairs(self.attr("settings")), nb::handle(), clash);
    fill_program(*plan, self, c.jts.get(), c.jt_index.get());
}

nb::object read_description(nb::handle setting) {
    if (is_exact_dict(setting)) return nb::borrow(setting);
    if (!is_exact_str(setting))
        raise_type_error("配置参数类型 " + text_of(type_of(setting)) + " 异常，应传入json文件路径或配置字典");
    try {
        nb::object f = module_attr("io", "open")(setting);
        nb::object loaded;
        try {
            loaded = own_attr("json").attr("load")(f);
        } catch (...) {
            nb::error_scope keep;
            without_unwind([&] { f.attr("close")(); });  // script code while the error is alive
            throw;
        }
        f.attr("close")();
        return loaded;
    } catch (nb::python_error& e) {
        nb::raise_from(e, PyExc_FileNotFoundError, "%s", ("读取配置文件 " + text_of(setting) + " 异常").c_str());
    }
}

void set_counters(nb::handle self);

// The steps of the pipeline a script may override.
constexpr const char* k_steps[] = {"init", "pruning", "check_complete", "prepare", "set_counters"};

// The compiler runs the package's own steps: none is overridden by a subclass or set on the instance
// (nor attribute access itself).
bool own_steps(nb::handle self) {
    const nb::handle own = nb::type<Compiler>(), type = type_of(self);
    if (!type.is(own)) {
        const auto same = [&](const char* name) { return nb::getattr(type, name, nb::none()).is(nb::getattr(own, name, nb::none())); };
        for (const char* name : {"__getattribute__", "__getattr__", "__setattr__"})
            if (!same(name)) return false;
        for (const char* name : k_steps)
            if (!same(name)) return false;
    }
    for (const char* name : k_steps)
        if (instance_dict_has(self, name)) return false;
    return true;
}

// compile with the package's own steps: the program stays in C++ (its mappings are made when a
// script reads them) and the compilation reads it from there.
nb::object compile_own(nb::handle self, nb::handle setting) {
    init(self);
    nb::object description = read_description(setting);
    RecordReading reading;
    check_complete(self, pruning(description), &reading);
    Compiler& c = compiler_of(self);
    nb::object settings = self.attr("settings");
    if (!reading.describes(settings)) reading = RecordReading{};
    bool clash = false;
    c.plan = reading.waves.empty() ? plan_program(item_pairs(settings), settings, clash)
                                   : plan_program(settings, std::move(reading.waves), clash);
    c.plan->types = std::move(reading.types);
    c.plan->wave_types = std::move(reading.names);
    if (clash) c.materialise(self);
    cancel::Checkpoint checkpoint = signal_checkpoint();
    if (c.plan) {
        const std::shared_ptr<const ProgramPlan> plan = c.plan;  // held: see Compiler::plan
        CompilerEdge edge(self, pending_of(self), *plan);
        sk::Compilation run(edge.input, edge.state);
        edge.run([&] { run.run(checkpoint); });
    } else {
        on_state(self, CompilerEdge::everything, [&](CompilerEdge&, sk::Compilation& run) { run.run(checkpoint); });
    }
    set_counters(self);
    return self.attr("_skerra");
}

nb::object compile(nb::handle self, nb::handle setting) {
    if (own_steps(self)) return compile_own(self, setting);
    self.attr("init")();
    nb::object description = read_description(setting);
    self.attr("check_complete")(self.attr("pruning")(description));
    self.attr("prepare")();
    cancel::Checkpoint checkpoint = signal_checkpoint();
    on_state(self, CompilerEdge::everything, [&](CompilerEdge&, sk::Compilation& c) { c.run(checkpoint); });
    self.attr("set_counters")();
    return self.attr("_skerra");
}

void set_counters(nb::handle self) {
    nb::object counters = self.attr("_cyclecounters");
    counters.attr("fill")();
    self.attr("_skerra").attr("setCounters")(counters.attr("get_counters")());
}

void set_dds(nb::handle self, nb::handle fn, nb::handle channel) {
    nb::object rows = item_pairs(self.attr("_dds_parameters"));
    if (nb::len(rows) == 0) raise_value_error("not enough values to unpack (expected 2, got 0)");
    nb::list entries, frequencies, phases;
    for (nb::handle row : rows) {
        const std::vector<nb::object> pair = unpack(pair_value(row), 2);
        entries.append(pair_key(row));
        frequencies.append(pair[0]);
        phases.append(pair[1]);
    }
    nb::dict keywords;
    keywords["channel"] = channel;
    keywords["entry_list"] = nb::tuple(entries);
    keywords["dds_list"] = nb::tuple(frequencies);
    keywords["dds_phases"] = nb::tuple(phases);
    call_with(fn, nb::tuple(), keywords);
}

// ---------------------------------------------------------------------------------------------
// Look-ups that scripts use after a compilation (each walks its mapping)

// The first record of `mapping` whose "index" equals `jtindex`: answer(key, record), else None.
template <class F>
nb::object walk_by_index(nb::handle mapping, nb::handle jtindex, F&& answer) {
    for (nb::handle pair : item_pairs(mapping)) {
        nb::handle record = pair_value(pair);
        if (compare(field(record, "index"), jtindex, Py_EQ)) return answer(pair_key(pair), record);
    }
    return nb::none();
}

// "segment" for a wave, otherwise the record's field `name`.
nb::object wave_or_field(nb::handle record, const char* name) {
    nb::object segment = field(record, "segment");
    if (segment.is_none()) raise(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
    return is_wave_record(segment) ? segment : field(record, name);
}

nb::object wave_by_jtindex(nb::handle self, nb::handle jtindex, const char* mapping, const char* name,
                           const char* argument) {
    require_exact_int(jtindex, argument);
    return walk_by_index(self.attr(mapping), jtindex, [name](nb::handle, nb::handle r) { return wave_or_field(r, name); });
}

// Key of the first record with that index when its segment is a wave (else of the last wave before it).
nb::object wave_key_by_index(nb::handle self, nb::handle jtindex, const char* mapping) {
    require_exact_int(jtindex, "jtindex");
    nb::object last_wave_key = nb::none();
    for (nb::handle pair : item_pairs(self.attr(mapping))) {
        nb::handle key = pair_key(pair), record = pair_value(pair);
        if (is_wave_record(item(record, nb::str("segment")))) last_wave_key = nb::borrow(key);
        if (compare(field(record, "index"), jtindex, Py_EQ)) return last_wave_key;
    }
    return nb::none();
}

// The "index" of `record` when `wave` is a wave named `wavename`.
std::optional<nb::object> index_if_named(nb::handle record, nb::handle wave, nb::handle wavename) {
    nb::object name = field(wave, "waveType");
    if (nb::isinstance<nb::str>(name) && compare(name, wavename, Py_EQ)) return field(record, "index");
    return std::nullopt;
}

nb::object jtindex_by_wavename(nb::handle self, nb::handle wavename) {
    require_exact_str(wavename, "wavename");
    for (nb::handle record : nb::list(self.attr("_jts").attr("values")())) {
        nb::object segment = item(record, nb::str("segment"));
        if (!is_wave_record(segment)) continue;
        if (auto index = index_if_named(record, segment, wavename)) return *index;
    }
    return nb::int_(100);
}

nb::object jtindex_by_nextwavename(nb::handle self, nb::handle wavename) {
    require_exact_str(wavename, "wavename");
    nb::list records(self.attr("_jt_index").attr("values")());
    // Latest first, without the closing and the leading record.
    for (std::size_t i = nb::len(records); i-- > 2;) {
        nb::handle record = records[i - 1];
        nb::object next = field(record, "nextwave");
        if (next.is_none()) continue;
        if (auto index = index_if_named(record, next, wavename)) return *index;
    }
    return nb::int_(100);
}

void fix_wavejt(nb::handle self) {
    nb::object jts = self.attr("_jts");
    std::int64_t i = 0;
    for (nb::handle pair : item_pairs(jts)) {
        nb::handle key = pair_key(pair), record = pair_value(pair);
        if (text_equals(item(item(record, nb::str("segment")), nb::str("type")), "wave")) {
            nb::str repair_key(("/fix:" + text_of(key)).c_str());
            nb::dict segment;
            segment["type"] = "jump";
            segment["toSeg"] = key;
            jts[repair_key] = entry_record(i, repair_key, segment);
        }
        ++i;
    }
}

// The check fix-up filed in _cbs: the entry's bytes 3 to 5 become the 24-bit to-address.
void settoaddress(nb::handle table, nb::handle index, nb::handle to) {
    nb::object field_bytes = module_attr("src.infrastructure.transcoding", "uto3bLE")(to);
    nb::object entry = table[index];
    entry[nb::slice(nb::int_(3), nb::int_(6), nb::none())] = field_bytes;
}

// ---------------------------------------------------------------------------------------------
// The module's bindings, by concern

constexpr const char* k_module_doc =
    "The jump-table compiler.\n\n"
    "Compiler turns a segment description (an ordered mapping of named segments: waves, loops, jumps,\n"
    "checks, idles, fibers, triggers) over a laid-out SRAM image into a Skerra jump table, a DDS\n"
    "table, marker rows and the four loop-counter limits; CycleCounters allocates the sequencer's\n"
    "four loop counters by value.";

using H = nb::handle;
using E = CompilerEdge;
using C = sk::Compilation;

auto any(const char* name) { return nb::arg(name).none(); }

void bind_module_attributes(nb::module_& m) {
    m.doc() = k_module_doc;
    m.attr("json") = nb::module_::import_("json");
    m.attr("Skerra") = module_attr("src.skerra.skerra", "Skerra");
    m.attr("Sram") = module_attr("src.sram.sram", "Sram");
    m.def("_settoaddress", &settoaddress, nb::arg("jt").none(), nb::arg("jti").none(), nb::arg("to").none());
}

void bind_cycle_counters(nb::module_& m) {
    nb::class_<CycleCounters>(m, "CycleCounters", nb::dynamic_attr(), nb::type_slots(gc_slots<CycleCounters>()),
                              "The sequencer's four loop counters, allocated by value: loops with the same count\n"
                              "share one counter and its limit.\n\n序列器的四个循环计数器")
        .def(nb::init<>(), "An empty allocator: no limits, `_cur` 0, `_amount` 4.")
        .def_rw("_counters", &CycleCounters::_counters, any_value())
        .def_rw("_cur", &CycleCounters::_cur, any_value())
        .def_rw("_amount", &CycleCounters::_amount, any_value())
        .def("set_counter", &CycleCounters::set_counter, any("counter"),
             nb::sig("def set_counter(self, counter: int) -> int"),
             "The counter index for a loop limit.\n\n"
             "A limit allocated before gets the index it got then; a new one takes the next free counter.\n\n"
             "Args:\n    counter: the loop limit (a loop count, 1 or more), exactly an int.\n"
             "Returns:\n    the counter index, 0 to 3.\n"
             "Raises:\n    TypeError: counter is not exactly an int.\n"
             "    AssertionError: a fifth distinct limit (\"计数器使用超出数量限制: 4\").")
        .def("get_counter", &CycleCounters::get_counter, any("index"),
             nb::sig("def get_counter(self, index: int) -> int"),
             "The limit held at a counter index.\n\n"
             "Args:\n    index: the counter index, 0 to `_cur`, exactly an int.\n"
             "Returns:\n    the limit.\n"
             "Raises:\n    TypeError: index is not exactly an int.\n"
             "    AssertionError: index below 0 or above `_cur` (\"错误的计数器下标: \" and the index).\n"
             "    IndexError: no limit is held at index yet.")
        .def("get_counters", [](const CycleCounters& c) { return c._counters.get(); },
             nb::sig("def get_counters(self) -> list[int]"),
             "The limits in order of first allocation (position = counter index): the list itself, not a copy.")
        .def("fill", [](nb::handle self) { CycleCounters::fill(self); },
             "Pads the limits to four with limits of 1, in a new list (the counter indexes stay).")
        .def("length", [](const CycleCounters& c) { return nb::len(c._counters.get()); },
             "Number of limits held.")
        .attr("AMOUNT") = CycleCounters::k_amount;
}

// The program (_jts) and its look-up table (_jt_index): made from a plan kept in C++ on first use.
void bind_program_mappings(nb::class_<Compiler>& cls) {
    const auto program_mapping = [&](const char* name, ScriptSlot Compiler::*member) {
        cls.def_prop_rw(
            name,
            [member](H self) {
                Compiler& c = compiler_of(self);
                c.materialise(self);
                return (c.*member).get();
            },
            [member](H self, H value) {
                Compiler& c = compiler_of(self);
                c.materialise(self);
                c.*member = nb::borrow(value);
            },
            nb::arg("value").none());
    };
    program_mapping("_jts", &Compiler::jts);
    program_mapping("_jt_index", &Compiler::jt_index);
}

void bind_pipeline(nb::class_<Compiler>& cls) {
    cls.def("__init__", &construct, any("sram"), nb::sig("def __init__(self, sram: Sram) -> None"),
            "A compiler over a laid-out SRAM image.\n\n"
            "Args:\n    sram: the SRAM image with its waveforms laid out; its address list (waveform name ->\n"
            "        [start, end] SRAM addresses, both inclusive) is taken once, now.")
        .def("init", [](H self) { init(self); },
             "Resets the per-compilation state: a new empty Skerra table (`_skerra`), an empty description,\n"
             "program, fix-up, DDS and marker table, a new loop-counter allocator, `_jumpEntry` 0.")
        .def("pruning", [](H, H settings) { return pruning(settings); }, any("settings"),
             nb::sig("def pruning(self, settings: dict) -> dict"),
             "Removes the reserved key \"counters\" from a description and returns a copy of the rest.\n\n"
             "A \"counters\" value of other than four items prints a line; its values are not used.\n\n"
             "Args:\n    settings: the description (segment key -> segment record), exactly a dict; it loses\n"
             "        \"counters\".\n"
             "Returns:\n    a new dict of the other keys in their order, with the same record objects.\n"
             "Raises:\n    TypeError: settings is not exactly a dict; its \"counters\" has no length.")
        .def("check_complete", [](H self, H settings) { check_complete(self, settings); }, any("settings"),
             nb::sig("def check_complete(self, settings: dict) -> None"),
             "Completes a description: frames it with an opening nop and a closing end and links its records.\n\n"
             "Each record gains \"index\" (1, 2, ... in order), \"last\" (the record before it) and, but the\n"
             "last, \"next\"; the result becomes the compiler's `settings`. The table's `_firstwave_index`\n"
             "becomes the first wave's position: its entry index, unless a record of type \"nop\" under\n"
             "another key comes before it.\n\n"
             "Args:\n    settings: the pruned description, exactly a dict.\n"
             "Raises:\n    TypeError: settings is not exactly a dict.\n"
             "    AttributeError: a record is not a mapping.")
        .def("prepare", [](H self) { prepare(self); },
             "Puts the completed description in program order: fills `_jts` (in entry order, with a\n"
             "connecting jump between each two adjacent waves) and its look-up table `_jt_index`.");
}

void bind_compile(nb::class_<Compiler>& cls) {
    cls.def("compile", [](H self, H setting) { return compile(self, setting); }, any("setting"),
            nb::sig("def compile(self, setting: str | dict) -> Skerra"),
            "Compiles a segment description into a jump table.\n\n"
            "Runs init, pruning, check_complete, prepare, the handler of every segment in program order\n"
            "and set_counters. The caller's dict loses \"counters\", and its records gain \"index\", \"last\"\n"
            "and \"next\".\n\n"
            "Args:\n    setting: the description (segment key -> segment record), exactly a dict, or the path of\n"
            "        a JSON file holding one, exactly a str.\n"
            "Returns:\n    the compiled table, also kept as `_skerra` until the next compilation.\n"
            "Raises:\n    TypeError: setting is neither a str nor a dict; the file holds no JSON object; the\n"
            "        description holds no wave segment; a waveType that the image does not hold; a wave\n"
            "        without waveType whose waveform an entry placed from it or aimed at it needs; a toSeg\n"
            "        that is not text; a count that is no number (or a fraction above 1). A waveType error\n"
            "        starts with the name of the wave that gives it.\n"
            "    FileNotFoundError: the file cannot be opened, read or parsed.\n"
            "    KeyError: a record without \"type\"; a cycle, jump or check whose toSeg (or a jump whose\n"
            "        fromSeg) names no segment; a jump without fromSeg or toSeg; a check without one of its\n"
            "        four keys; a waveType that the image does not hold, read first by an entry aimed at its\n"
            "        wave (the connecting jump from the wave before it, a cycle, jump or check).\n"
            "    ValueError: a record of an unknown type; an idle count outside 1 to 1048574; a fiber index\n"
            "        other than 0 or 1; a fiber value beyond 20 bits; a dds that is not a pair.\n"
            "    AssertionError: more than four distinct loop counts; a wave whose toSeg names no segment (its\n"
            "        loop target is then no entry); a check's daisyChain out of range; a check's\n"
            "        feedback_ID out of range; a loop or\n"
            "        jump target above the configured largest entry index.\n"
            "    OverflowError: more entries before the first wave than its start address.")
        .def("set_counters", [](H self) { set_counters(self); },
             "Pads the loop counters to four and stores them as the table's counter limits.")
        .def("set_dds", [](H self, H fn, H channel) { set_dds(self, fn, channel); }, any("_fn"), any("channel"),
             nb::sig("def set_dds(self, _fn: typing.Callable[..., object], channel: object) -> None"),
             "Hands the DDS table of the last compilation to a loader.\n\n"
             "Calls `_fn(channel=channel, entry_list=..., dds_list=..., dds_phases=...)` with three tuples\n"
             "of equal length: the entry indexes of the waves, their DDS frequencies and their phases.\n\n"
             "Args:\n    _fn: the loader, called with keyword arguments only; its result is dropped.\n"
             "    channel: passed on to _fn as it is.\n"
             "Raises:\n    ValueError: the DDS table is empty (no wave compiled).")
        .def("get_marker_settings", [](H self) { return self.attr("_marker_settings"); },
             nb::sig("def get_marker_settings(self) -> dict[int, dict]"),
             "The marker rows of the last compilation, the compiler's own dict: entry index ->\n"
             "{\"sram_address\": SRAM address, \"marker\": the segment's marker value}.");
}

// The private look-ups the handlers make (a script may call them).
void bind_wave_lookups(nb::class_<Compiler>& cls) {
    cls.def("_get_nextwave", [](H self, H s) { return wave_pair(self, s, true); }, any("segname"))
        .def("_get_lastwave", [](H self, H s) { return wave_pair(self, s, false); }, any("segname"))
        .def("_get_to_address",
             [](H self, H wavename) {
                 require_exact_str(wavename, "wavename");
                 return nb::object(self.attr("_sramAddressList")[wavename][nb::int_(1)]);
             },
             any("wavename"))
        .def("_get_addr_gap_by_segname",
             [](H self, H s) {
                 require_exact_str(s, "segname");
                 return on_state(self, E::program | E::description, [&](E& e, C& c) { return c.addr_gap(e.key(s)); });
             },
             any("segname"))
        .def("_get_addr_offset_by_segname",
             [](H self, H s) {
                 require_exact_str(s, "segname");
                 return on_state(self, E::program, [&](E& e, C& c) { return c.addr_offset(e.key(s)); });
             },
             any("segname"));
}

nb::object realtime_last_wave(H self, H jts) {
    require_exact_int(jts, "jts");
    return on_state(self, E::program, [&](E& e, C& c) -> nb::object {
        const std::int64_t wave = c.realtime_last_wave(e.operand(jts));
        if (wave == sk::k_none) return nb::none();
        if (wave == C::no_wave) return nb::make_tuple(nb::none(), nb::none());
        const sk::ProgramItem& item = e.input.program[static_cast<std::size_t>(wave)];
        return nb::make_tuple(field(e.object(item.record), "segment"), e.object(item.record));
    });
}

void bind_entry_lookups(nb::class_<Compiler>& cls) {
    cls.def("get_realtime_lastwave_by_jts", &realtime_last_wave, any("jts"),
            nb::sig("def get_realtime_lastwave_by_jts(self, jts: int) -> tuple[dict | None, dict | None] | None"),
            "The last wave at or before an entry, found by walking the program.\n\n"
            "Args:\n    jts: the entry index, exactly an int.\n"
            "Returns:\n    (segment record, program record) of the wave with the largest entry index not above\n"
            "    jts; (None, None) when no wave comes before it; None when no record has that index.\n"
            "Raises:\n    TypeError: jts is not exactly an int.")
        .def("get_jtindex_by_segmentkey",
             [](H self, H s) {
                 require_exact_str(s, "segname");
                 return on_state(self, E::program, [&](E& e, C& c) { return c.jtindex(e.key(s)); });
             },
             any("segname"), nb::sig("def get_jtindex_by_segmentkey(self, segname: str) -> int"),
             "The entry index of a segment: its position in the program (`_jts`), -1 when it has none.\n\n"
             "Args:\n    segname: the segment key, exactly a str.\n"
             "Raises:\n    TypeError: segname is not exactly a str.")
        .def("get_segment_by_jtindex",
             [](H self, H i) {
                 require_exact_int(i, "jtindex");
                 return walk_by_index(self.attr("_jt_index"), i, [](H, H r) { return field(r, "segment"); });
             },
             any("jtindex"), nb::sig("def get_segment_by_jtindex(self, jtindex: int) -> dict | None"),
             "The segment record of the first look-up record (`_jt_index`) with that entry index.\n\n"
             "Args:\n    jtindex: the entry index, exactly an int.\n"
             "Returns:\n    the segment record, None when no record has that index.\n"
             "Raises:\n    TypeError: jtindex is not exactly an int.");
}

void bind_wave_by_index(nb::class_<Compiler>& cls) {
    constexpr const char* tail =
        "Returns:\n    the segment record itself when it is a wave, else that field of its record (None when\n"
        "    absent); None when no record has that index.\n"
        "Raises:\n    TypeError: the argument is not exactly an int.";
    static const std::string next = std::string("The next wave from an entry: the first look-up record (`_jt_index`) with\n"
                                         "that entry index decides.\n\nArgs:\n    jtindex: the entry index, "
                                         "exactly an int.\n") + tail;
    static const std::string last = std::string("The last wave up to an entry: the first look-up record (`_jt_index`) "
                                         "with\nthat entry index decides.\n\nArgs:\n    jtindex: the entry index, "
                                         "exactly an int.\n") + tail;
    static const std::string last_jts = std::string("The last wave up to an entry: the first program record (`_jts`) with "
                                             "that\nentry index decides (a connecting jump has none).\n\nArgs:\n    "
                                             "jts: the entry index, exactly an int.\n") + tail;
    cls.def("get_nextwave_by_jtindex", [](H self, H i) { return wave_by_jtindex(self, i, "_jt_index", "nextwave", "jtindex"); },
            any("jtindex"), nb::sig("def get_nextwave_by_jtindex(self, jtindex: int) -> dict | None"), next.c_str())
        .def("get_lastwave_by_jtindex", [](H self, H i) { return wave_by_jtindex(self, i, "_jt_index", "lastwave", "jtindex"); },
             any("jtindex"), nb::sig("def get_lastwave_by_jtindex(self, jtindex: int) -> dict | None"), last.c_str())
        .def("get_lastwave_by_jts", [](H self, H i) { return wave_by_jtindex(self, i, "_jts", "lastwave", "jts"); },
             any("jts"), nb::sig("def get_lastwave_by_jts(self, jts: int) -> dict | None"), last_jts.c_str());
}

void bind_name_lookups(nb::class_<Compiler>& cls) {
    cls.def("get_jtindex_by_wavekey",
            [](H self, H k) {
                require_exact_str(k, "wavekey");
                return field(item(self.attr("_jts"), k), "index");
            },
            any("wavekey"), nb::sig("def get_jtindex_by_wavekey(self, wavekey: str) -> int | None"),
            "The \"index\" of the program record (`_jts`) under a key, None when it has none.\n\n"
            "Args:\n    wavekey: the key, exactly a str.\n"
            "Raises:\n    TypeError: wavekey is not exactly a str.\n    KeyError: the program has no such key.")
        .def("get_jtindex_by_wavename", [](H self, H n) { return jtindex_by_wavename(self, n); }, any("wavename"),
             nb::sig("def get_jtindex_by_wavename(self, wavename: str) -> int"),
             "The entry index of the first wave of the program that plays a waveform.\n\n"
             "Args:\n    wavename: the waveform name, exactly a str.\n"
             "Returns:\n    the entry index, 100 when no wave plays it.\n"
             "Raises:\n    TypeError: wavename is not exactly a str.")
        .def("get_jtindex_by_nextwavename", [](H self, H n) { return jtindex_by_nextwavename(self, n); },
             any("wavename"), nb::sig("def get_jtindex_by_nextwavename(self, wavename: str) -> int"),
             "The entry index of the latest segment whose next wave plays a waveform.\n\n"
             "The look-up records (`_jt_index`) are searched from the last, the opening and closing ones left out.\n\n"
             "Args:\n    wavename: the waveform name, exactly a str.\n"
             "Returns:\n    the entry index, 100 when no segment's next wave plays it.\n"
             "Raises:\n    TypeError: wavename is not exactly a str.");
    const char* wave_key_doc =
        "The key of the last wave up to the first record with an entry index, in the order of the mapping.\n\n"
        "Args:\n    jtindex: the entry index, exactly an int.\n"
        "Returns:\n    the wave's key; None when no wave comes before that record or no record has the index.\n"
        "Raises:\n    TypeError: jtindex is not exactly an int.";
    cls.def("get_lastwave_setmentkey_by_jtindex", [](H self, H i) { return wave_key_by_index(self, i, "_jt_index"); },
            any("jtindex"), nb::sig("def get_lastwave_setmentkey_by_jtindex(self, jtindex: int) -> str | None"),
            wave_key_doc)
        .def("get_lastwave_setmentkey_by_jts", [](H self, H i) { return wave_key_by_index(self, i, "_jts"); },
             any("jtindex"), nb::sig("def get_lastwave_setmentkey_by_jts(self, jtindex: int) -> str | None"),
             wave_key_doc)
        .def("fix_wavejt", [](H self) { fix_wavejt(self); },
             "Adds a repair record to the program (`_jts`) for every wave in it: under \"/fix:\" + the wave's\n"
             "key, a jump segment to the wave with the wave's position as \"index\".");
}

// The private steps, as the compiler's own code names them.
void bind_segment_steps(nb::class_<Compiler>& cls) {
    const auto segment_step = [&](const char* name, auto h) {
        cls.def(name, handler(h), any("segment"), any("segment_key"));
    };
    segment_step("_Compiler__segmentParse", &C::segment_parse);
    segment_step("_Compiler__waveSegment", &C::wave_segment);
    segment_step("_Compiler__cycleSegment", &C::cycle_segment);
    segment_step("_Compiler__jumpSegment", &C::jump_segment);
    segment_step("_Compiler__checkSegment", &C::check_segment);
    segment_step("_Compiler__idle", &C::idle);
    segment_step("_Compiler__fiber", &C::fiber);
    segment_step("_Compiler__trig", &C::trig);
    const auto closing = [](H self) {
        on_state(self, E::everything, [](E& e, C& c) { c.end(e.input.end_key); });
    };
    cls.def("_Compiler__endSegment", closing)
        .def("_Compiler__end", closing)
        .def("_Compiler__nop", [](H self) { on_state(self, E::everything, [](E&, C& c) { c.nop(); }); });
}

void bind_entry_steps(nb::class_<Compiler>& cls) {
    cls.def("_Compiler__jump",
            [](H self, H j, H f, H t) {
                on_state(self, E::compilation, [&](E& e, C& c) { c.jump(e.operand(j), e.operand(f), e.operand(t)); });
            },
            any("jump_entry"), any("fromAddress"), any("toAddress"));
    for (const auto& [name, real] : {std::pair{"_Compiler__cycle", false}, std::pair{"_Compiler__cycle2", true}})
        cls.def(
            name,
            [real = real](H self, H j, H n, H f, H t) {
                on_state(self, E::compilation,
                         [&](E& e, C& c) { c.cycle(e.operand(j), e.operand(n), e.operand(f), e.operand(t), real); });
            },
            any("jump_entry"), any("counterIndex"), any("fromAddress"), any("toAddress"));
    cls.def("_Compiler__dds_add",
            [](H self, H index, H freq, H phase) { self.attr("_dds_parameters")[index] = nb::make_tuple(freq, phase); },
            any("index"), any("freq"), any("phase"))
        .def("_Compiler__update_marker_settings",
             [](H self, H jump_entry, H address, H marker) {
                 nb::dict row;
                 row["sram_address"] = address;
                 row["marker"] = marker;
                 self.attr("_marker_settings")[jump_entry] = row;
             },
             any("jump_entry"), any("sram_address"), any("marker"));
}

void bind_compiler(nb::module_& m) {
    nb::class_<Compiler> cls(m, "Compiler", nb::dynamic_attr(), nb::type_slots(gc_slots<Compiler>()),
                             "Compiles a segment description over a laid-out SRAM image into a jump table (Skerra),\n"
                             "a DDS table, marker rows and the four loop-counter limits.\n\n"
                             "跳转表编译器：指令段描述 → 跳转表");
    bind_program_mappings(cls);
    bind_pipeline(cls);
    bind_compile(cls);
    bind_wave_lookups(cls);
    bind_entry_lookups(cls);
    bind_wave_by_index(cls);
    bind_name_lookups(cls);
    bind_segment_steps(cls);
    bind_entry_steps(cls);
}

}  // namespace

SRC_MODULE(compiler, m) {
    bind_module_attributes(m);
    bind_cycle_counters(m);
    bind_compiler(m);
}

}  // namespace src::bind::skerra
