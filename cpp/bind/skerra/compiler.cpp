// src.skerra.compiler: Compiler turns a segment description over a laid-out SRAM image into a
// Skerra table, a DDS table, marker rows and four loop-counter limits; CycleCounters allocates the
// sequencer's four loop counters by value.
//
// The description's records are the caller's own mappings and stay shared; the program order and
// the wave look-ups come from core/skerra/program (one O(n) pass, then O(1) per look-up), so a
// compilation grows linearly with the description.
#include "bind/common/toolkit.hpp"
#include "core/skerra/program.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

namespace src::bind::skerra {

namespace sk = src::skerra;

namespace {

constexpr const char* k_module = "src.skerra.compiler";

// ---------------------------------------------------------------------------------------------
// Small host operations with the host's own errors

// An interned text, made once per literal and kept for the life of the process: the compiler
// reads and writes the same few keys on every record.
nb::object text(const char* literal) {
    static std::unordered_map<const char*, PyObject*> made;
    PyObject*& slot = made[literal];
    if (slot == nullptr) {
        slot = PyUnicode_InternFromString(literal);
        if (slot == nullptr) throw nb::python_error();
    }
    return nb::borrow(slot);
}

void check(bool ok) {
    if (!ok) throw nb::python_error();
}

// record.get(name, fallback): a dict is read directly; any other record through its own get.
nb::object field(nb::handle record, nb::handle name, nb::handle fallback) {
    if (PyDict_Check(record.ptr())) {
        PyObject* v = PyDict_GetItemWithError(record.ptr(), name.ptr());
        if (v != nullptr) return nb::borrow(v);
        throw_if_error_set();
        return nb::borrow(fallback);
    }
    return record.attr("get")(name, fallback);
}

nb::object field(nb::handle record, const char* name, nb::handle fallback = nb::none()) {
    return field(record, text(name), fallback);
}

nb::object item(nb::handle container, nb::handle key) {
    nb::object v = nb::steal(PyObject_GetItem(container.ptr(), key.ptr()));
    check(v.is_valid());
    return v;
}

nb::object item(nb::handle container, const char* key) { return item(container, text(key)); }
nb::object at(nb::handle container, Py_ssize_t index) { return item(container, nb::int_(index)); }

void set_item(nb::handle container, nb::handle key, nb::handle value) {
    check(PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()) == 0);
}

// Subscripting a value that may be None, as the host reports it.
nb::object subscript(nb::handle container, Py_ssize_t index) {
    if (container.is_none()) raise(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return at(container, index);
}

nb::object add(nb::handle a, nb::handle b) {
    nb::object r = nb::steal(PyNumber_Add(a.ptr(), b.ptr()));
    check(r.is_valid());
    return r;
}

nb::object sub(nb::handle a, nb::handle b) {
    nb::object r = nb::steal(PyNumber_Subtract(a.ptr(), b.ptr()));
    check(r.is_valid());
    return r;
}

nb::object add(nb::handle a, long b) { return add(a, nb::int_(b)); }
nb::object sub(nb::handle a, long b) { return sub(a, nb::int_(b)); }

bool is_text(nb::handle v, const char* text) {
    if (PyUnicode_CheckExact(v.ptr())) return PyUnicode_CompareWithASCIIString(v.ptr(), text) == 0;
    return compare(v, nb::str(text), Py_EQ);
}

bool is_wave_record(nb::handle record) { return is_text(field(record, "type"), "wave"); }

nb::object new_dict() { return nb::steal(PyDict_New()); }

// The waveform a wave record plays: its "waveType", or else the wave's own key, everywhere the
// compiler reads it (the wave handler plays the key's waveform, so the others must find it too).
nb::object played_waveform(nb::handle record, nb::handle key) { return field(record, text("waveType"), key); }

// The waveform of a (key, record) wave pair; a missing pair fails as indexing None does.
nb::object waveform_of(nb::handle pair) {
    nb::object record = subscript(pair, 1);
    return played_waveform(record, subscript(pair, 0));
}

// "[key] " prefix of the errors about one segment.
std::string segment_prefix(nb::handle key) { return "[" + text_of(key) + "] "; }

nb::object int_object(std::int64_t v) { return nb::steal(PyLong_FromLongLong(v)); }

// ---------------------------------------------------------------------------------------------
// CycleCounters: the four loop counters of the sequencer, allocated by value.

struct CycleCounters {
    static constexpr int k_amount = 4;
    nb::object _counters = nb::steal(PyList_New(0));
    nb::object _cur = nb::int_(0);
    nb::object _amount = nb::int_(k_amount);

    template <class F>
    void for_each_object(F&& f) {
        f(_counters), f(_cur), f(_amount);
    }

    nb::object set_counter(nb::handle counter) {
        require_exact_int(counter, "counter");
        const Py_ssize_t n = PySequence_Size(_counters.ptr());
        check(n >= 0);
        for (Py_ssize_t i = 0; i < n; ++i)
            if (compare(at(_counters, i), counter, Py_EQ)) return nb::int_(i);
        if (!compare(_cur, _amount, Py_LT)) raise_assertion(("计数器使用超出数量限制: " + text_of(_amount)).c_str());
        _counters.attr("append")(counter);
        nb::object previous = _cur;
        _cur = add(_cur, 1);
        return previous;
    }

    nb::object get_counter(nb::handle index) const {
        require_exact_int(index, "index");
        if (compare(index, nb::int_(0), Py_LT) || compare(index, _cur, Py_GT))
            raise_assertion(("错误的计数器下标: " + text_of(index)).c_str());
        return item(_counters, index);
    }

    static void fill(nb::handle self) {
        CycleCounters& c = *nb::inst_ptr<CycleCounters>(self);
        nb::object amount = self.attr("AMOUNT");
        nb::object filled = nb::steal(PySequence_List(c._counters.ptr()));
        check(filled.is_valid());
        nb::object missing = sub(amount, nb::int_(PyList_GET_SIZE(filled.ptr())));
        const long count = PyLong_AsLong(missing.ptr());
        throw_if_error_set();
        for (long i = 0; i < count; ++i) check(PyList_Append(filled.ptr(), nb::int_(1).ptr()) == 0);
        c._counters = filled;
    }

    nb::object length() const { return nb::int_(PyObject_Length(_counters.ptr())); }
};

// ---------------------------------------------------------------------------------------------
// Compiler: its attributes live in the instance dict, as a script sees them. The C++ part holds
// only what the script does not see: the check entries still waiting for their to-address.

struct Compiler {
    // toSeg → list of (table, entry index) of every check leading to that segment.
    nb::object pending_checks = new_dict();

    template <class F>
    void for_each_object(F&& f) {
        f(pending_checks);
    }
};

// A mapping (the description, or the program) as the look-ups index it: its keys and records in
// order, each key's position, and the waves around every position.
template <class Waves>
struct Indexed {
    nb::object keys = nb::steal(PyList_New(0));
    nb::object records = nb::steal(PyList_New(0));
    nb::object position = nb::steal(PyDict_New());
    std::optional<Waves> waves;

    // Position of `key`, or k_none.
    std::int64_t find(nb::handle key) const {
        PyObject* p = PyDict_GetItemWithError(position.ptr(), key.ptr());
        if (p == nullptr) {
            throw_if_error_set();
            return sk::k_none;
        }
        return PyLong_AsLongLong(p);
    }

    template <class F>
    void fill(nb::handle mapping, F&& each) {
        nb::object items = item_pairs(mapping);
        const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::handle pair = PyList_GET_ITEM(items.ptr(), i);
            nb::handle key = PyTuple_GET_ITEM(pair.ptr(), 0), record = PyTuple_GET_ITEM(pair.ptr(), 1);
            if (PyList_Append(keys.ptr(), key.ptr()) < 0 || PyList_Append(records.ptr(), record.ptr()) < 0 ||
                PyDict_SetItem(position.ptr(), key.ptr(), nb::int_(i).ptr()) < 0)
                throw nb::python_error();
            each(record);
        }
    }
};

// A Python attribute of the compiler, read on first use and written back when changed.
struct Attribute {
    explicit Attribute(const char* attribute_name) : name(attribute_name) {}
    const char* name;
    nb::object value;
    bool changed = false;
};

// One run of compiler steps (a whole compilation or one private step called by a script).
class Compilation {
public:
    explicit Compilation(nb::handle compiler) : self_(compiler) {}
    Compilation(const Compilation&) = delete;
    Compilation& operator=(const Compilation&) = delete;

    // Writes the changed attributes back (also when a step failed part-way).
    ~Compilation() {
        for (Attribute* a : scalars()) {
            if (!a->changed) continue;
            if (PyObject_SetAttrString(self_.ptr(), a->name, a->value.ptr()) < 0) PyErr_WriteUnraisable(self_.ptr());
        }
    }

    // ---- look-ups -----------------------------------------------------------------------------

    std::int64_t jtindex(nb::handle segname) {
        require_exact_str(segname, "segname");
        return program().find(segname);
    }

    nb::object nextwave(nb::handle segname) { return wave_pair(segname, true); }
    nb::object lastwave(nb::handle segname) { return wave_pair(segname, false); }

    nb::object realtime_lastwave(nb::handle jts) {
        require_exact_int(jts, "jts");
        const auto& p = program();
        int overflow = 0;
        const long long wanted = PyLong_AsLongLongAndOverflow(jts.ptr(), &overflow);
        if (overflow != 0) return nb::none();
        const std::int64_t position = p.waves->position_of_index(wanted);
        if (position == sk::k_none) return nb::none();
        const std::int64_t wave = p.waves->last_wave(static_cast<std::size_t>(position));
        if (wave == sk::k_none) return nb::make_tuple(nb::none(), nb::none());
        nb::object record = at(p.records, wave);
        return nb::make_tuple(field(record, "segment"), record);
    }

    nb::object addr_gap(nb::handle segname) {
        require_exact_str(segname, "segname");
        nb::object current = item(item(jts(), segname), "index");
        nb::object pair = lastwave(segname);
        nb::object wave_index = field(subscript(pair, 1), "index");
        nb::object gap = sub(sub(current, wave_index), 1);
        if (!PyLong_Check(gap.ptr())) raise(PyExc_TypeError, "entry gap must be int");
        return gap;
    }

    nb::object addr_offset(nb::handle segname) {
        require_exact_str(segname, "segname");
        nb::object record = field(jts(), segname, nb::none());
        if (record.is_none()) raise(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
        nb::object offset = field(record, "waveoffset", nb::int_(0));
        if (!PyLong_Check(offset.ptr())) raise(PyExc_TypeError, "waveoffset must be int");
        return offset;
    }

    // ---- dispatch and flow segments -----------------------------------------------------------

    void segment_parse(nb::handle segment, nb::handle key) {
        nb::object type = nb::steal(PyObject_GetItem(segment.ptr(), text("type").ptr()));
        if (!type.is_valid()) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
            PyErr_Clear();
            raise(PyExc_KeyError, segment_prefix(key) + "指令段格式错误，未检测到指令类型");
        }
        using Handler = void (*)(Compilation&, nb::handle, nb::handle);
        static const std::pair<const char*, Handler> handlers[] = {
            {"nop", [](Compilation& c, nb::handle, nb::handle) { c.nop(); }},
            {"end", [](Compilation& c, nb::handle, nb::handle) { c.end(); }},
            {"cycle", [](Compilation& c, nb::handle s, nb::handle k) { c.cycle_segment(s, k); }},
            {"wave", [](Compilation& c, nb::handle s, nb::handle k) { c.wave_segment(s, k); }},
            {"fiber", [](Compilation& c, nb::handle s, nb::handle k) { c.fiber(s, k); }},
            {"idle", [](Compilation& c, nb::handle s, nb::handle k) { c.idle(s, k); }},
            {"trig", [](Compilation& c, nb::handle s, nb::handle k) { c.trig(s, k); }},
            {"check", [](Compilation& c, nb::handle s, nb::handle k) { c.check_segment(s, k); }},
            {"jump", [](Compilation& c, nb::handle s, nb::handle k) { c.jump_segment(s, k); }},
            {"checkOK", [](Compilation& c, nb::handle, nb::handle) { c.end_segment(); }},
        };
        const auto handler = std::find_if(std::begin(handlers), std::end(handlers),
                                          [&](const auto& h) { return is_text(type, h.first); });
        if (handler == std::end(handlers))
            raise(PyExc_ValueError, segment_prefix(key) + "指令段指令类型异常，无法识别的指令类型：" + text_of(type));
        handler->second(*this, segment, key);
        set(jump_entry_, add(get(jump_entry_), 1));
    }

    void wave_segment(nb::handle segment, nb::handle key) {
        nb::object name = played_waveform(segment, key);
        nb::object target_key = field(segment, text("toSeg"), key);
        const std::vector<nb::object> dds = unpack(field(segment, text("dds"), nb::make_tuple(0, 0)), 2);
        dds_add(get(jump_entry_), dds[0], dds[1]);
        nb::object count = field(segment, text("count"), nb::int_(1));
        const std::vector<nb::object> span = unpack(field(sram_list(), name, nb::none()), 2);
        nb::object target = int_object(jtindex(target_key));
        if (compare(count, nb::int_(0), Py_LT)) {
            jump(target, span[1], span[0]);
        } else if (compare(count, nb::int_(1), Py_GE)) {
            nb::object counter = counters().attr("set_counter")(count);
            cycle(target, counter, span[1], span[0]);
        }
        set(last_wave_, name);
        set(last_segment_, nb::borrow(key));
    }

    void cycle_segment(nb::handle segment, nb::handle key) {
        nb::object target_key = field(segment, text("toSeg"), key);
        nb::object name = landing_wave(target_key);
        nb::object count = field(segment, text("count"), nb::int_(1));
        nb::object from = follow_on_from(key);
        nb::object to = target_to_address(target_key, name);
        nb::object target = int_object(jtindex(target_key));
        if (compare(count, nb::int_(0), Py_LT)) {
            jump(target, from, to);
        } else if (compare(count, nb::int_(1), Py_GE)) {
            nb::object counter = counters().attr("set_counter")(count);
            cycle2(target, counter, from, to);
        }
        set(last_segment_, nb::borrow(key));
    }

    void jump_segment(nb::handle segment, nb::handle key) {
        nb::object from_key = item(segment, "fromSeg");
        nb::object target_key = item(segment, "toSeg");

        nb::object target_record = item(settings(), target_key);
        nb::object target_type = field(target_record, "type");
        nb::object target_name;
        if (is_text(target_type, "wave")) {
            target_name = played_waveform(target_record, target_key);
        } else if (is_text(target_type, "check")) {
            nb::object led_to = field(jts(), field(target_record, "toSeg"), nb::none());
            if (led_to.is_none()) raise(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
            target_name = field(field(led_to, "segment"), "waveType");
        } else {
            target_name = waveform_of(nextwave(target_key));
        }

        nb::object source_record = item(settings(), from_key);
        const nb::str connection_field("connection");
        const int has_connection = PySequence_Contains(segment.ptr(), connection_field.ptr());
        check(has_connection >= 0);
        nb::object source_name;
        if (has_connection) {
            source_name = item(segment, connection_field);
        } else if (is_wave_record(source_record)) {
            source_name = played_waveform(source_record, from_key);
        } else {
            nb::object pair = lastwave(from_key);
            source_name = pair.is_none() ? nb::none() : waveform_of(pair);
        }

        nb::object from;
        if (!source_name.is_none()) {
            nb::object offset = has_connection ? nb::int_(0) : sub(addr_offset(key), 1);
            from = add(at(item(sram_list(), source_name), 1), offset);
        } else {
            from = get(trigaddr_);
        }
        nb::object to = at(item(sram_list(), target_name), 0);
        nb::object target = int_object(jtindex(target_key));
        if (compare(add(from, 1), to, Py_EQ)) from = add(from, 1);
        jump(target, from, to);
    }

    void check_segment(nb::handle segment, nb::handle key) {
        set(last_segment_, nb::borrow(key));
        nb::object values[4];
        const char* names[4] = {"daisyChain", "n", "feedback_ID", "toSeg"};
        for (int i = 0; i < 4; ++i) {
            values[i] = field(segment, names[i]);
            if (values[i].is_none())
                raise(PyExc_KeyError, segment_prefix(key) + "指令段格式错误，无法解析的波形，未设置" + names[i]);
        }
        nb::handle to_seg = values[3];

        nb::object target_name, target;
        try {
            nb::object target_record = item(settings(), to_seg);
            if (is_wave_record(target_record)) {
                // A check into a wave goes to the wave's place in the description (the firmware
                // counts the connecting jumps itself).
                target_name = played_waveform(target_record, to_seg);
                target = item(target_record, "index");
            } else {
                target_name = waveform_of(nextwave(to_seg));
                target = int_object(jtindex(to_seg));
            }
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_KeyError)) throw;
            raise(PyExc_KeyError, segment_prefix(key) + "指令段格式错误，无法解析的波形: toSeg");
        }

        nb::object from = follow_on_from(key);
        nb::object to = target_to_address(to_seg, target_name);
        nb::object entry = skerra().attr("check")(from, to, target, values[0], values[1], values[2]);
        nb::object index = skerra().attr("append")(entry);
        set(last_from_, sub(from, 1));
        set(last_to_, sub(to, 1));

        set_item(cbs(), to_seg, nb::make_tuple("settoaddress", fixup(), skerra(), index));
        Compiler& hidden = *nb::inst_ptr<Compiler>(self_);
        nb::object waiting = field(hidden.pending_checks, to_seg, nb::none());
        if (waiting.is_none()) {
            waiting = nb::steal(PyList_New(0));
            set_item(hidden.pending_checks, to_seg, waiting);
        }
        check(PyList_Append(waiting.ptr(), nb::make_tuple(skerra(), index).ptr()) == 0);
    }

    void end_segment() { end(); }

    // ---- entry emitters -----------------------------------------------------------------------

    void nop() {
        nb::object values = nb::steal(PySequence_List(sram_list().attr("values")().ptr()));
        check(values.is_valid());
        if (PyList_GET_SIZE(values.ptr()) == 0) raise(PyExc_IndexError, "list index out of range");
        set(trigaddr_, at(at(values, 0), 0));
        nb::object address = sub(get(trigaddr_), skerra().attr("_firstwave_index"));
        append(skerra().attr("nop")(address));
        set(last_segment_, text("nop"));
    }

    void idle(nb::handle segment, nb::handle key) {
        nb::object count = field(segment, text("count"), nb::int_(0));
        nb::object fix = field(cbs(), key, nb::none());
        nb::object position = item(item(jts(), key), "index");
        const std::vector<nb::object> last = unpack(realtime_lastwave(position), 2);

        nb::object address;
        if (last[1].is_none()) {
            const std::int64_t here = jtindex(key);
            const std::int64_t next = jtindex(subscript(nextwave(key), 0));
            address = sub(get(trigaddr_), int_object(next - here));
        } else {
            nb::object name = played_waveform(last[0], item(last[1], "key"));
            const std::int64_t here = jtindex(key);
            const std::int64_t wave = jtindex(item(last[1], "key"));
            nb::object end = subscript(field(sram_list(), name, nb::none()), 1);
            address = add(add(end, int_object(here - wave - 1)), 1);
        }

        if (PyObject_IsTrue(fix.ptr()) == 1 && is_text(at(fix, 0), "settoaddress")) {
            nb::object call_args = nb::steal(PySequence_GetSlice(fix.ptr(), 2, PY_SSIZE_T_MAX));
            check(call_args.is_valid());
            nb::object args_list = nb::steal(PySequence_List(call_args.ptr()));
            check(PyList_Append(args_list.ptr(), sub(address, 1).ptr()) == 0);
            nb::object as_tuple = nb::steal(PyList_AsTuple(args_list.ptr()));
            check(nb::steal(PyObject_Call(at(fix, 1).ptr(), as_tuple.ptr(), nullptr)).is_valid());
        }
        patch_earlier_checks(key, sub(address, 1));

        append(skerra().attr("idle")(count, address, address));
        nb::object marker = field(segment, "marker");
        if (!marker.is_none()) update_marker(get(jump_entry_), get(last_from_), marker);
        set(last_segment_, nb::borrow(key));
    }

    void fiber(nb::handle segment, nb::handle key) {
        nb::object channel = field(segment, text("index-fiber"), nb::int_(0));
        nb::object value = field(segment, text("value"), nb::int_(1));
        set(last_segment_, nb::borrow(key));
        nb::object address = next_address();
        append(skerra().attr("fiber")(channel, value, address, address));
        marker_at(segment, address);
    }

    void trig(nb::handle segment, nb::handle key) {
        set(last_segment_, nb::borrow(key));
        nb::object address = next_address();
        append(skerra().attr("trig")(address, address));
        marker_at(segment, address);
    }

    void end() {
        const std::vector<nb::object> pair = unpack(lastwave(text("end")), 2);
        const std::int64_t wave = jtindex(pair[0]);
        const std::int64_t closing = jtindex(text("end"));
        nb::object last = subscript(field(sram_list(), played_waveform(pair[1], pair[0]), nb::none()), 1);
        nb::object address = add(last, int_object(closing - wave));
        append(skerra().attr("end")(address, address));
        set(last_from_, add(address, 1));
    }

    void jump(nb::handle target, nb::handle from, nb::handle to) { emit_loop("jump", nb::none(), target, from, to); }
    void cycle(nb::handle target, nb::handle counter, nb::handle from, nb::handle to) {
        emit_loop("cycle", counter, target, from, to);
    }
    void cycle2(nb::handle target, nb::handle counter, nb::handle from, nb::handle to) {
        emit_loop("realcycle", counter, target, from, to);
    }

    // ---- side tables --------------------------------------------------------------------------

    void dds_add(nb::handle index, nb::handle freq, nb::handle phase) {
        set_item(dds_table(), index, nb::make_tuple(freq, phase));
    }

    void update_marker(nb::handle jump_entry, nb::handle address, nb::handle marker) {
        nb::object row = new_dict();
        set_item(row, text("sram_address"), address);
        set_item(row, text("marker"), marker);
        set_item(markers(), jump_entry, row);
    }

    // The compiler's attributes, read on first use.
    nb::object settings() { return attribute(settings_); }
    nb::object jts() { return attribute(jts_); }

private:
    static nb::object fixup() { return nb::module_::import_(k_module).attr("_settoaddress"); }

    nb::object attribute(Attribute& a) {
        if (!a.value.is_valid()) a.value = nb::getattr(self_, a.name);
        return a.value;
    }
    nb::object get(Attribute& a) { return attribute(a); }
    void set(Attribute& a, nb::object v) {
        a.value = std::move(v);
        a.changed = true;
    }

    nb::object sram_list() { return attribute(sram_list_); }
    nb::object skerra() { return attribute(skerra_); }
    nb::object cbs() { return attribute(cbs_); }
    nb::object dds_table() { return attribute(dds_); }
    nb::object markers() { return attribute(markers_); }
    nb::object counters() { return attribute(counters_); }

    std::vector<Attribute*> scalars() { return {&jump_entry_, &last_from_, &last_to_, &trigaddr_, &last_segment_, &last_wave_}; }

    void append(nb::handle entry) { skerra().attr("append")(entry); }

    void emit_loop(const char* encoder, nb::handle counter, nb::handle target, nb::handle from, nb::handle to) {
        nb::object entry = counter.is_none() ? skerra().attr(encoder)(target, from, to)
                                             : skerra().attr(encoder)(target, counter, from, to);
        append(entry);
        set(last_from_, nb::borrow(from));
        set(last_to_, nb::borrow(to));
    }

    // The address after the last recorded from-address (0, and nothing recorded, when there is none).
    nb::object next_address() {
        if (get(last_from_).is_none()) return nb::int_(0);
        nb::object address = add(get(last_from_), 1);
        set(last_from_, address);
        return address;
    }

    void marker_at(nb::handle segment, nb::handle address) {
        nb::object marker = field(segment, "marker");
        if (!marker.is_none()) update_marker(get(jump_entry_), address, marker);
    }

    // The waveform a loop or jump lands on: the target's own, or the first wave after it.
    nb::object landing_wave(nb::handle target_key) {
        nb::object target_record = item(settings(), target_key);
        if (is_wave_record(target_record)) return played_waveform(target_record, target_key);
        return waveform_of(nextwave(target_key));
    }

    // Where an entry after the last wave leaves from: that wave's end plus the entries between.
    nb::object follow_on_from(nb::handle key) {
        nb::object pair = lastwave(key);
        if (pair.is_none()) return get(last_from_);
        nb::object name = waveform_of(pair);
        return add(add(at(item(sram_list(), name), 1), addr_gap(key)), 1);
    }

    // The start of the target's waveform, moved back by the connecting jumps before the target.
    nb::object target_to_address(nb::handle target_key, nb::handle name) {
        nb::object start = at(item(sram_list(), name), 0);
        nb::object shift = sub(int_object(jtindex(target_key)), item(item(settings(), target_key), "index"));
        return sub(start, shift);
    }

    // Every check filed for `key` gets the final to-address, not only the latest one.
    void patch_earlier_checks(nb::handle key, nb::handle to) {
        Compiler& hidden = *nb::inst_ptr<Compiler>(self_);
        nb::object waiting = field(hidden.pending_checks, key, nb::none());
        if (waiting.is_none()) return;
        const Py_ssize_t n = PyList_GET_SIZE(waiting.ptr());
        for (Py_ssize_t i = 0; i + 1 < n; ++i) {
            nb::handle pending = PyList_GET_ITEM(waiting.ptr(), i);
            fixup()(at(pending, 0), at(pending, 1), to);
        }
    }

    nb::object wave_pair(nb::handle segname, bool forward) {
        require_exact_str(segname, "segname");
        const auto& d = description();
        const std::int64_t position = d.find(segname);
        if (position == sk::k_none) return nb::none();
        const auto p = static_cast<std::size_t>(position);
        const std::int64_t wave = forward ? d.waves->next_wave(p) : d.waves->last_wave(p);
        if (wave == sk::k_none) return nb::none();
        return nb::make_tuple(at(d.keys, wave), at(d.records, wave));
    }

    const Indexed<sk::DescriptionWaves>& description() {
        if (description_) return *description_;
        Indexed<sk::DescriptionWaves> d;
        std::vector<bool> is_wave;
        d.fill(settings(), [&](nb::handle record) { is_wave.push_back(is_wave_record(record)); });
        d.waves.emplace(is_wave);
        description_ = std::move(d);
        return *description_;
    }

    const Indexed<sk::ProgramWaves>& program() {
        if (program_) return *program_;
        Indexed<sk::ProgramWaves> p;
        std::vector<sk::ProgramRecord> records;
        p.fill(jts(), [&](nb::handle record) {
            sk::ProgramRecord r;
            nb::object index = field(record, "index");
            if (PyLong_Check(index.ptr())) {
                int overflow = 0;
                const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
                if (overflow == 0) r.index = v;
            }
            nb::object segment = field(record, "segment");
            r.is_wave = !segment.is_none() && is_wave_record(segment);
            records.push_back(r);
        });
        p.waves.emplace(records);
        program_ = std::move(p);
        return *program_;
    }

    nb::handle self_;
    Attribute sram_list_{"_sramAddressList"}, skerra_{"_skerra"}, settings_{"settings"}, jts_{"_jts"},
        cbs_{"_cbs"}, dds_{"_dds_parameters"}, markers_{"_marker_settings"},
        counters_{"_cyclecounters"};
    Attribute jump_entry_{"_jumpEntry"}, last_from_{"_lastFromAddress"}, last_to_{"_lastToAddress"},
        trigaddr_{"_sram_trigaddr"}, last_segment_{"_lastSegment"}, last_wave_{"_lastWave"};
    std::optional<Indexed<sk::DescriptionWaves>> description_;
    std::optional<Indexed<sk::ProgramWaves>> program_;
};

// ---------------------------------------------------------------------------------------------
// Compiler operations

void set_attr(nb::handle self, const char* name, nb::handle value) { check(PyObject_SetAttrString(self.ptr(), name, value.ptr()) == 0); }

nb::object new_cycle_counters() { return nb::module_::import_(k_module).attr("CycleCounters")(); }

// The per-compilation mappings that construction and init both start empty.
void reset_shared_state(nb::handle self) {
    set_attr(self, "_jts", new_dict());
    set_attr(self, "_jt_index", new_dict());
    set_attr(self, "_cyclecounters", new_cycle_counters());
    set_attr(self, "_cbs", new_dict());
    set_attr(self, "_dds_parameters", new_dict());
    set_attr(self, "_sram_trigaddr", nb::int_(0));
    set_attr(self, "_lastSegment", nb::none());
    set_attr(self, "_lastWave", nb::none());
    nb::inst_ptr<Compiler>(self)->pending_checks = new_dict();
}

void construct(nb::pointer_and_handle<Compiler> self, nb::handle sram) {
    nb::object addresses = sram.attr("getSramAddressList")();
    new (self.p) Compiler();
    src::bind::finish_construction(self.p, [&] {
        set_attr(self.h, "_sram", sram);
        set_attr(self.h, "_sramAddressList", addresses);
        reset_shared_state(self.h);
    });
}

void init(nb::handle self) {
    set_attr(self, "_skerra", nb::module_::import_(k_module).attr("Skerra")());
    set_attr(self, "settings", new_dict());
    set_attr(self, "_jumpEntry", nb::int_(0));
    set_attr(self, "_lastFromAddress", nb::none());
    set_attr(self, "_lastToAddress", nb::none());
    set_attr(self, "_marker_settings", new_dict());
    reset_shared_state(self);
}

nb::object pruning(nb::handle, nb::handle settings) {
    require_exact_dict(settings, "settings");
    nb::object absent = nb::make_tuple(1, 256, 65536, 16777216);
    nb::object counters = settings.attr("pop")("counters", absent);
    const Py_ssize_t n = PyObject_Length(counters.ptr());
    check(n >= 0);
    if (n != 4) {
        nb::object print = nb::module_::import_("builtins").attr("print");
        print(nb::str(("Compiler.compile: 计数器数量" + std::to_string(n) + "不正确").c_str()));
    }
    return nb::steal(PyDict_Copy(settings.ptr()));
}

void check_complete(nb::handle self, nb::handle settings) {
    require_exact_dict(settings, "settings");
    bool nop_seen = false, wave_seen = false;
    PyObject *key = nullptr, *record = nullptr;
    Py_ssize_t cursor = 0;
    nb::object pairs = item_pairs(settings);
    // Every record's type is read here, so a record that is not a mapping fails before any
    // record is linked or the compiler's description replaced.
    for (Py_ssize_t p = 0; p < PyList_GET_SIZE(pairs.ptr()); ++p) {
        nb::object type = field(PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.ptr(), p), 1), "type");
        if (wave_seen) continue;
        if (is_text(type, "nop")) nop_seen = true;
        if (is_text(type, "wave")) {
            nb::object table = self.attr("_skerra");
            table.attr("_firstwave_index") = nb::int_(p + (nop_seen ? 0 : 1));
            wave_seen = true;
        }
    }

    nb::object completed = new_dict();
    set_attr(self, "settings", completed);
    nb::object opening = new_dict();
    set_item(opening, text("type"), text("nop"));
    set_item(opening, text("index"), nb::int_(0));
    set_item(opening, text("last"), nb::none());
    set_item(opening, text("next"), nb::none());
    set_item(completed, text("nop"), opening);

    nb::object previous = opening;
    Py_ssize_t counter = 1;
    while (PyDict_Next(settings.ptr(), &cursor, &key, &record)) {
        set_item(completed, key, record);
        set_item(record, text("index"), nb::int_(counter));
        set_item(record, text("last"), previous);
        set_item(previous, text("next"), record);
        previous = nb::borrow(record);
        ++counter;
    }
    nb::object closing = new_dict();
    set_item(closing, text("type"), text("end"));
    set_item(closing, text("index"), nb::int_(counter));
    set_item(closing, text("last"), previous);
    set_item(closing, text("next"), nb::none());
    set_item(completed, text("end"), closing);
}

nb::object connection_key(nb::handle from, nb::handle to) {
    return nb::str(("/*" + text_of(from) + "->" + text_of(to) + "*/").c_str());
}

nb::object entry_record(std::int64_t index, nb::handle key, nb::handle segment) {
    nb::object r = new_dict();
    set_item(r, text("index"), int_object(index));
    set_item(r, text("key"), key);
    set_item(r, text("segment"), segment);
    return r;
}

void prepare(nb::handle self) {
    nb::object settings = self.attr("settings");
    nb::object jts = self.attr("_jts");
    nb::object jt_index = self.attr("_jt_index");
    nb::object pairs = item_pairs(settings);
    const Py_ssize_t n = PyList_GET_SIZE(pairs.ptr());
    const auto key_at = [&](Py_ssize_t p) { return nb::handle(PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.ptr(), p), 0)); };
    const auto record_at = [&](Py_ssize_t p) {
        return nb::handle(PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.ptr(), p), 1));
    };
    std::vector<bool> is_wave(static_cast<std::size_t>(n));
    for (Py_ssize_t p = 0; p < n; ++p) is_wave[p] = is_wave_record(record_at(p));
    const std::vector<sk::OrderedRecord> plan = sk::plan_order(is_wave);

    for (Py_ssize_t p = 0; p < n; ++p) {
        const sk::OrderedRecord& r = plan[p];
        nb::handle key = key_at(p), record = record_at(p);
        nb::object last_wave = r.last_wave == sk::k_none ? nb::none() : nb::borrow(record_at(r.last_wave));
        nb::object program_record = entry_record(r.index, key, record);
        set_item(program_record, text("waveoffset"), int_object(r.waveoffset));
        set_item(jts, key, program_record);
        if (r.connection_before) {
            nb::handle from_key = key_at(r.connection_from), from_record = record_at(r.connection_from);
            nb::object connection = connection_key(from_key, key);
            nb::object segment = new_dict();
            set_item(segment, text("index"), int_object(r.index - 1));
            set_item(segment, text("type"), text("jump"));
            set_item(segment, text("fromSeg"), from_key);
            set_item(segment, text("toSeg"), key);
            set_item(segment, text("connection"), field(from_record, "waveType"));
            nb::object jump_record = entry_record(r.index - 1, connection, segment);
            set_item(jump_record, text("waveoffset"), int_object(r.connection_waveoffset));
            set_item(jts, connection, jump_record);
            nb::object lookup_record = nb::steal(PyDict_Copy(jump_record.ptr()));
            set_item(lookup_record, text("lastwave"), from_record);
            set_item(jt_index, connection, lookup_record);
        }
        nb::object lookup_record = entry_record(r.index, key, record);
        set_item(lookup_record, text("lastwave"), last_wave);
        set_item(jt_index, key, lookup_record);
        set_item(item(jts, key), text("lastwave"), last_wave);
    }

    // Program order: the records sorted by entry index (stable).
    nb::object program = item_pairs(jts);
    const Py_ssize_t m = PyList_GET_SIZE(program.ptr());
    std::vector<std::pair<std::int64_t, Py_ssize_t>> order;
    order.reserve(static_cast<std::size_t>(m));
    for (Py_ssize_t i = 0; i < m; ++i) {
        nb::object index = item(PyTuple_GET_ITEM(PyList_GET_ITEM(program.ptr(), i), 1), "index");
        order.emplace_back(PyLong_AsLongLong(index.ptr()), i);
        throw_if_error_set();
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    nb::object sorted = new_dict();
    for (const auto& [index, i] : order) {
        nb::handle pair = PyList_GET_ITEM(program.ptr(), i);
        set_item(sorted, PyTuple_GET_ITEM(pair.ptr(), 0), PyTuple_GET_ITEM(pair.ptr(), 1));
    }
    set_attr(self, "_jts", sorted);

    nb::object next_wave = nb::none();
    for (Py_ssize_t p = n; p-- > 0;) {
        if (is_wave[p])
            next_wave = nb::borrow(record_at(p));
        else
            set_item(item(jt_index, key_at(p)), text("nextwave"), next_wave);
    }
}

nb::object read_description(nb::handle setting) {
    if (PyDict_CheckExact(setting.ptr())) return nb::borrow(setting);
    if (!PyUnicode_CheckExact(setting.ptr()))
        raise(PyExc_TypeError, "配置参数类型 " + text_of(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(setting.ptr())))) +
                                   " 异常，应传入json文件路径或配置字典");
    try {
        nb::object f = nb::module_::import_("io").attr("open")(setting);
        nb::object loaded;
        try {
            loaded = nb::module_::import_(k_module).attr("json").attr("load")(f);
        } catch (...) {
            nb::error_scope keep;
            f.attr("close")();
            throw;
        }
        f.attr("close")();
        return loaded;
    } catch (nb::python_error& e) {
        nb::raise_from(e, PyExc_FileNotFoundError, "%s", ("读取配置文件 " + text_of(setting) + " 异常").c_str());
    }
}

nb::object compile(nb::handle self, nb::handle setting) {
    self.attr("init")();
    nb::object description = read_description(setting);
    nb::object pruned = self.attr("pruning")(description);
    self.attr("check_complete")(pruned);
    self.attr("prepare")();
    {
        Compilation run(self);
        nb::object program = item_pairs(run.jts());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(program.ptr()); ++i) {
            nb::handle pair = PyList_GET_ITEM(program.ptr(), i);
            nb::object segment = item(PyTuple_GET_ITEM(pair.ptr(), 1), "segment");
            run.segment_parse(segment, PyTuple_GET_ITEM(pair.ptr(), 0));
        }
    }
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
    const Py_ssize_t n = PyList_GET_SIZE(rows.ptr());
    if (n == 0) raise(PyExc_ValueError, "not enough values to unpack (expected 2, got 0)");
    nb::object entries = nb::steal(PyTuple_New(n)), freqs = nb::steal(PyTuple_New(n)), phases = nb::steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle row = PyList_GET_ITEM(rows.ptr(), i);
        const std::vector<nb::object> pair = unpack(PyTuple_GET_ITEM(row.ptr(), 1), 2);
        PyTuple_SET_ITEM(entries.ptr(), i, nb::borrow(PyTuple_GET_ITEM(row.ptr(), 0)).release().ptr());
        PyTuple_SET_ITEM(freqs.ptr(), i, nb::object(pair[0]).release().ptr());
        PyTuple_SET_ITEM(phases.ptr(), i, nb::object(pair[1]).release().ptr());
    }
    nb::dict keywords;
    keywords["channel"] = channel;
    keywords["entry_list"] = entries;
    keywords["dds_list"] = freqs;
    keywords["dds_phases"] = phases;
    check(nb::steal(PyObject_Call(fn.ptr(), nb::steal(PyTuple_New(0)).ptr(), keywords.ptr())).is_valid());
}

// ---- look-ups that scripts use after a compilation (each walks its mapping) ---------------------

template <class F>
nb::object walk_by_index(nb::handle mapping, nb::handle jtindex, F&& answer) {
    nb::object pairs = item_pairs(mapping);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.ptr()); ++i) {
        nb::handle pair = PyList_GET_ITEM(pairs.ptr(), i);
        nb::handle record = PyTuple_GET_ITEM(pair.ptr(), 1);
        if (compare(field(record, "index"), jtindex, Py_EQ)) return answer(PyTuple_GET_ITEM(pair.ptr(), 0), record);
    }
    return nb::none();
}

// "segment" for a wave, otherwise the record's field `name`.
nb::object wave_or_field(nb::handle record, const char* name) {
    nb::object segment = field(record, "segment");
    if (segment.is_none()) raise(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
    if (is_wave_record(segment)) return segment;
    return field(record, name);
}

nb::object segment_by_jtindex(nb::handle self, nb::handle jtindex) {
    require_exact_int(jtindex, "jtindex");
    return walk_by_index(self.attr("_jt_index"), jtindex, [](nb::handle, nb::handle r) { return field(r, "segment"); });
}

nb::object wave_by_jtindex(nb::handle self, nb::handle jtindex, const char* mapping, const char* name,
                           const char* argument) {
    require_exact_int(jtindex, argument);
    return walk_by_index(self.attr(mapping), jtindex, [name](nb::handle, nb::handle r) { return wave_or_field(r, name); });
}

// Key of the wave record first found with that index, or of the last wave before it in the walk.
nb::object wave_key_by_index(nb::handle self, nb::handle jtindex, const char* mapping) {
    require_exact_int(jtindex, "jtindex");
    nb::object pairs = item_pairs(self.attr(mapping));
    nb::object last_wave_key = nb::none();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.ptr()); ++i) {
        nb::handle pair = PyList_GET_ITEM(pairs.ptr(), i);
        nb::handle key = PyTuple_GET_ITEM(pair.ptr(), 0), record = PyTuple_GET_ITEM(pair.ptr(), 1);
        if (is_wave_record(item(record, "segment"))) last_wave_key = nb::borrow(key);
        if (compare(field(record, "index"), jtindex, Py_EQ)) return last_wave_key;
    }
    return nb::none();
}

nb::object jtindex_by_wavekey(nb::handle self, nb::handle wavekey) {
    require_exact_str(wavekey, "wavekey");
    return field(item(self.attr("_jts"), wavekey), "index");
}

nb::object jtindex_by_wavename(nb::handle self, nb::handle wavename) {
    require_exact_str(wavename, "wavename");
    nb::object records = nb::steal(PySequence_List(self.attr("_jts").attr("values")().ptr()));
    check(records.is_valid());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.ptr()); ++i) {
        nb::handle record = PyList_GET_ITEM(records.ptr(), i);
        nb::object segment = item(record, "segment");
        if (is_wave_record(segment) && PyUnicode_Check(field(segment, "waveType").ptr()) &&
            compare(field(segment, "waveType"), wavename, Py_EQ))
            return field(record, "index");
    }
    return nb::int_(100);
}

nb::object jtindex_by_nextwavename(nb::handle self, nb::handle wavename) {
    require_exact_str(wavename, "wavename");
    nb::object records = nb::steal(PySequence_List(self.attr("_jt_index").attr("values")().ptr()));
    check(records.is_valid());
    // Latest first, without the closing and the leading record.
    for (Py_ssize_t i = PyList_GET_SIZE(records.ptr()) - 2; i >= 1; --i) {
        nb::handle record = PyList_GET_ITEM(records.ptr(), i);
        nb::object next = field(record, "nextwave");
        if (next.is_none()) continue;
        nb::object name = field(next, "waveType");
        if (PyUnicode_Check(name.ptr()) && compare(name, wavename, Py_EQ)) return field(record, "index");
    }
    return nb::int_(100);
}

void fix_wavejt(nb::handle self) {
    nb::object jts = self.attr("_jts");
    nb::object pairs = item_pairs(jts);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.ptr()); ++i) {
        nb::handle pair = PyList_GET_ITEM(pairs.ptr(), i);
        nb::handle key = PyTuple_GET_ITEM(pair.ptr(), 0), record = PyTuple_GET_ITEM(pair.ptr(), 1);
        if (!is_text(item(item(record, "segment"), "type"), "wave")) continue;
        nb::object repair_key = nb::str(("/fix:" + text_of(key)).c_str());
        nb::object segment = new_dict();
        set_item(segment, text("type"), text("jump"));
        set_item(segment, text("toSeg"), key);
        set_item(jts, repair_key, entry_record(i, repair_key, segment));
    }
}

void settoaddress(nb::handle table, nb::handle index, nb::handle to) {
    nb::object uto3bLE = nb::module_::import_("src.infrastructure.transcoding").attr("uto3bLE");
    nb::object field_bytes = uto3bLE(to);
    nb::object entry = item(table, index);
    check(PySequence_SetSlice(entry.ptr(), 3, 6, field_bytes.ptr()) == 0);
}

// A private step of the compiler, run on the compiler's current state.
template <class... Args, class F>
auto step(F&& body) {
    return [body](nb::handle self, Args... args) {
        Compilation run(self);
        return body(run, args...);
    };
}

}  // namespace

SRC_MODULE(compiler, m) {
    m.attr("json") = nb::module_::import_("json");
    m.attr("Skerra") = nb::module_::import_("src.skerra.skerra").attr("Skerra");
    m.attr("Sram") = nb::module_::import_("src.sram.sram").attr("Sram");
    m.def("_settoaddress", &settoaddress, nb::arg("jt").none(), nb::arg("jti").none(), nb::arg("to").none());

    nb::class_<CycleCounters>(m, "CycleCounters", nb::dynamic_attr(),
                              nb::type_slots(gc_slots<CycleCounters>()), "序列器的四个循环计数器")
        .def(nb::init<>())
        .def_rw("_counters", &CycleCounters::_counters, any_value())
        .def_rw("_cur", &CycleCounters::_cur, any_value())
        .def_rw("_amount", &CycleCounters::_amount, any_value())
        .def("set_counter", &CycleCounters::set_counter, nb::arg("counter").none())
        .def("get_counter", &CycleCounters::get_counter, nb::arg("index").none())
        .def("get_counters", [](const CycleCounters& c) { return c._counters; })
        .def("fill", [](nb::handle self) { CycleCounters::fill(self); })
        .def("length", &CycleCounters::length)
        .attr("AMOUNT") = CycleCounters::k_amount;

    using H = nb::handle;
    nb::class_<Compiler> cls(m, "Compiler", nb::dynamic_attr(), nb::type_slots(gc_slots<Compiler>()),
                             "跳转表编译器：指令段描述 → 跳转表");
    cls.def("__init__", &construct, nb::arg("sram").none())
        .def("init", [](H self) { init(self); })
        .def("pruning", [](H self, H settings) { return pruning(self, settings); }, nb::arg("settings").none())
        .def("check_complete", [](H self, H settings) { check_complete(self, settings); }, nb::arg("settings").none())
        .def("prepare", [](H self) { prepare(self); })
        .def("compile", [](H self, H setting) { return compile(self, setting); }, nb::arg("setting").none())
        .def("set_counters", [](H self) { set_counters(self); })
        .def("set_dds", [](H self, H fn, H channel) { set_dds(self, fn, channel); }, nb::arg("_fn").none(),
             nb::arg("channel").none())
        .def("get_marker_settings", [](H self) { return self.attr("_marker_settings"); })
        // Wave and address look-ups
        .def("_get_nextwave", step<H>([](Compilation& c, H s) { return c.nextwave(s); }), nb::arg("segname").none())
        .def("_get_lastwave", step<H>([](Compilation& c, H s) { return c.lastwave(s); }), nb::arg("segname").none())
        .def(
            "_get_to_address",
            [](H self, H wavename) {
                require_exact_str(wavename, "wavename");
                return at(item(self.attr("_sramAddressList"), wavename), 1);
            },
            nb::arg("wavename").none())
        .def("_get_addr_gap_by_segname", step<H>([](Compilation& c, H s) { return c.addr_gap(s); }),
             nb::arg("segname").none())
        .def("_get_addr_offset_by_segname", step<H>([](Compilation& c, H s) { return c.addr_offset(s); }),
             nb::arg("segname").none())
        .def("get_segment_by_jtindex", [](H self, H i) { return segment_by_jtindex(self, i); }, nb::arg("jtindex").none())
        .def("get_nextwave_by_jtindex", [](H self, H i) { return wave_by_jtindex(self, i, "_jt_index", "nextwave", "jtindex"); },
             nb::arg("jtindex").none())
        .def("get_lastwave_by_jtindex", [](H self, H i) { return wave_by_jtindex(self, i, "_jt_index", "lastwave", "jtindex"); },
             nb::arg("jtindex").none())
        .def("get_lastwave_by_jts", [](H self, H i) { return wave_by_jtindex(self, i, "_jts", "lastwave", "jts"); },
             nb::arg("jts").none())
        .def("get_realtime_lastwave_by_jts", step<H>([](Compilation& c, H j) { return c.realtime_lastwave(j); }),
             nb::arg("jts").none())
        // Entry-index look-ups and wave-entry repair
        .def("get_jtindex_by_segmentkey", step<H>([](Compilation& c, H s) { return c.jtindex(s); }),
             nb::arg("segname").none())
        .def("get_jtindex_by_wavekey", [](H self, H k) { return jtindex_by_wavekey(self, k); }, nb::arg("wavekey").none())
        .def("get_jtindex_by_wavename", [](H self, H n) { return jtindex_by_wavename(self, n); },
             nb::arg("wavename").none())
        .def("get_jtindex_by_nextwavename", [](H self, H n) { return jtindex_by_nextwavename(self, n); },
             nb::arg("wavename").none())
        .def("get_lastwave_setmentkey_by_jtindex", [](H self, H i) { return wave_key_by_index(self, i, "_jt_index"); },
             nb::arg("jtindex").none())
        .def("get_lastwave_setmentkey_by_jts", [](H self, H i) { return wave_key_by_index(self, i, "_jts"); },
             nb::arg("jtindex").none())
        .def("fix_wavejt", [](H self) { fix_wavejt(self); })
        // Private steps, as the compiler's own code names them
        .def("_Compiler__segmentParse", step<H, H>([](Compilation& c, H s, H k) { c.segment_parse(s, k); }),
             nb::arg("segment").none(), nb::arg("segment_key").none())
        .def("_Compiler__waveSegment", step<H, H>([](Compilation& c, H s, H k) { c.wave_segment(s, k); }),
             nb::arg("segment").none(), nb::arg("segment_key").none())
        .def("_Compiler__cycleSegment", step<H, H>([](Compilation& c, H s, H k) { c.cycle_segment(s, k); }),
             nb::arg("segment").none(), nb::arg("segment_key").none())
        .def("_Compiler__jumpSegment", step<H, H>([](Compilation& c, H s, H k) { c.jump_segment(s, k); }),
             nb::arg("segment").none(), nb::arg("segment_key").none())
        .def("_Compiler__checkSegment", step<H, H>([](Compilation& c, H s, H k) { c.check_segment(s, k); }),
             nb::arg("segment").none(), nb::arg("segment_key").none())
        .def("_Compiler__endSegment", step([](Compilation& c) { c.end_segment(); }))
        .def("_Compiler__nop", step([](Compilation& c) { c.nop(); }))
        .def("_Compiler__idle", step<H, H>([](Compilation& c, H s, H k) { c.idle(s, k); }), nb::arg("segment").none(),
             nb::arg("segment_key").none())
        .def("_Compiler__fiber", step<H, H>([](Compilation& c, H s, H k) { c.fiber(s, k); }), nb::arg("segment").none(),
             nb::arg("segment_key").none())
        .def("_Compiler__trig", step<H, H>([](Compilation& c, H s, H k) { c.trig(s, k); }), nb::arg("segment").none(),
             nb::arg("segment_key").none())
        .def("_Compiler__end", step([](Compilation& c) { c.end(); }))
        .def("_Compiler__jump", step<H, H, H>([](Compilation& c, H j, H f, H t) { c.jump(j, f, t); }),
             nb::arg("jump_entry").none(), nb::arg("fromAddress").none(), nb::arg("toAddress").none())
        .def("_Compiler__cycle", step<H, H, H, H>([](Compilation& c, H j, H n, H f, H t) { c.cycle(j, n, f, t); }),
             nb::arg("jump_entry").none(), nb::arg("counterIndex").none(), nb::arg("fromAddress").none(),
             nb::arg("toAddress").none())
        .def("_Compiler__cycle2", step<H, H, H, H>([](Compilation& c, H j, H n, H f, H t) { c.cycle2(j, n, f, t); }),
             nb::arg("jump_entry").none(), nb::arg("counterIndex").none(), nb::arg("fromAddress").none(),
             nb::arg("toAddress").none())
        .def("_Compiler__dds_add", step<H, H, H>([](Compilation& c, H i, H f, H p) { c.dds_add(i, f, p); }),
             nb::arg("index").none(), nb::arg("freq").none(), nb::arg("phase").none())
        .def("_Compiler__update_marker_settings", step<H, H, H>([](Compilation& c, H j, H a, H k) { c.update_marker(j, a, k); }),
             nb::arg("jump_entry").none(), nb::arg("sram_address").none(), nb::arg("marker").none());
}

}  // namespace src::bind::skerra
