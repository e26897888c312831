// The reading of a reply's pickle opcodes into values, in place of the host's unpickler: what a
// reply builds is then ours to bound (dict keys, through KeyGuard) and a long read answers Ctrl-C.
//
// The machine reads the opcodes of protocols 0 to 5 as the host's unpickler reads them: the same
// stack with marks that fence off what lies below them, the same memo, the same values. Opcodes that
// never make plain data are refused: persistent ids, extension codes, instances built from their
// class, out-of-band buffers and sets (which the scan refuses first). Every object on the stack and
// in the memo is held by a reference of the machine's own; the stack, the memo and the marks grow as
// the host's own do, so a reply costs as much memory here as there.
#include "bind/common/plain_pickle_parts.hpp"

#include "bind/common/toolkit.hpp"
#include "core/encoding/bytes.hpp"
#include "core/encoding/pickle_scan.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace src::bind::plain {

namespace {

using namespace nb::literals;

constexpr int k_highest_protocol = 5;
// Decimal integers of more digits are refused, as the host refuses to parse them by default: the
// parse takes time that grows with the square of the digits.
constexpr std::size_t k_max_int_digits = 4300;

class Machine {
public:
    Machine(const std::uint8_t* data, std::size_t size, Reading& reading)
        : begin_(data), pos_(data), end_(data + size), reading_(reading), keys_(size) {}

    nb::object run() {
        while (pos_ < end_) {
            reading_.step();
            op_at_ = pos_;
            if (!step(*pos_++)) return pop();
        }
        // The host's unpickler raises EOFError here; a reply that ends early is as broken as any other.
        if (pos_ == begin_) refuse_stream("the reply is empty");
        refuse_stream("the reply ends after byte " + std::to_string(pos_ - begin_) + " without its STOP");
    }

private:
    bool step(std::uint8_t op);

    // ---- the stream -------------------------------------------------------------------------
    std::string here() const {
        return std::string(encoding::pickle_opcode_name(*op_at_)) + " at byte " + std::to_string(op_at_ - begin_);
    }
    // The refusals are kept out of the opcodes' code: a reply meets one at most once.
    [[noreturn, gnu::cold, gnu::noinline]] void broken(const std::string& why) const {
        refuse_stream(here() + ": " + why);
    }
    [[noreturn, gnu::cold, gnu::noinline]] void truncated() const { broken("the reply ends inside its argument"); }

    const std::uint8_t* take(std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - pos_)) truncated();
        const std::uint8_t* at = pos_;
        pos_ += n;
        return at;
    }
    std::uint64_t take_le(std::size_t width) { return encoding::get_le(take(width), width); }
    std::string_view take_counted(std::size_t width) {
        const std::uint64_t length = take_le(width);
        if (length > static_cast<std::uint64_t>(end_ - pos_)) truncated();
        return as_text(take(static_cast<std::size_t>(length)), static_cast<std::size_t>(length));
    }
    std::string_view take_line() {  // without its newline
        const void* end = std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_));
        if (end == nullptr) broken("a line without its end");
        const std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - pos_);
        return as_text(take(length + 1), length);
    }
    static std::string_view as_text(const std::uint8_t* at, std::size_t length) {
        return std::string_view(reinterpret_cast<const char*>(at), length);
    }

    // ---- the stack --------------------------------------------------------------------------
    std::size_t fence() const { return marks_.empty() ? 0 : marks_.back(); }
    [[noreturn, gnu::cold, gnu::noinline]] void underflow() const { broken("unpickling stack underflow"); }
    void push(nb::object value) { stack_.push(std::move(value)); }
    // A list, tuple or dict just made: what is kept by address (fixed metadata, the serials of dicts)
    // may have been kept for one freed at its address.
    void made(nb::handle container) {
        reading_.fixed_metadata().forget(container);
        keys_.forget(container);
    }
    void push_made(nb::object container) {
        made(container);
        push(std::move(container));
    }
    nb::object pop() {
        if (stack_.size() <= fence()) underflow();
        return stack_.take_back();
    }
    nb::handle top() const {
        if (stack_.size() <= fence()) underflow();
        return stack_[stack_.size() - 1];
    }
    std::size_t pop_mark() {
        if (marks_.empty()) broken("could not find MARK");
        const std::size_t mark = marks_.back();
        marks_.resize(marks_.size() - 1);
        return mark;
    }
    // POP: the top value, or the mark on top when nothing lies above it.
    void pop_value_or_mark() {
        if (!marks_.empty() && stack_.size() == marks_.back())
            marks_.resize(marks_.size() - 1);
        else
            pop();
    }
    // The container below the mark just taken: the list of APPENDS, the dict of SETITEMS.
    nb::handle below_mark(std::size_t mark) const {
        if (mark == 0 || mark - 1 < fence()) underflow();
        return stack_[mark - 1];
    }

    // ---- values -----------------------------------------------------------------------------
    nb::object decimal_int(std::string_view line);
    nb::object long_bytes(std::size_t width);
    nb::object float_line();
    nb::object binfloat();
    nb::object quoted_string();
    enum class Codec { utf8, ascii, raw_escape };
    nb::object text(std::string_view bytes, Codec codec);

    // ---- containers and the memo -------------------------------------------------------------
    nb::object items_from(std::size_t from, bool as_tuple);
    void tuple_of(std::size_t count);
    void dict_from_mark();
    void append();
    void appends();
    void setitem();
    void setitems();
    void set_items(nb::handle dict, std::size_t from);
    nb::handle to_change(nb::handle target, PyTypeObject* type, const char* what);
    std::uint64_t memo_line();
    void get(std::uint64_t index);
    void put(std::uint64_t index);

    // ---- globals and calls --------------------------------------------------------------------
    void global_lines();
    void stack_global();
    void reduce();
    void new_object(bool keywords);
    void build();
    [[noreturn]] void refused_opcode(std::uint8_t op) const;

    const std::uint8_t* begin_;
    const std::uint8_t* pos_;
    const std::uint8_t* end_;
    const std::uint8_t* op_at_ = nullptr;  // the opcode being read
    Reading& reading_;
    KeyGuard keys_;
    HeldObjects stack_;
    GrowingArray<std::size_t> marks_;
    HeldObjects memo_;
    std::size_t memo_filled_ = 0;
};

// One opcode; false at STOP.
bool Machine::step(std::uint8_t op) {
    switch (op) {
        case '.': return false;  // STOP
        case 0x80:               // PROTO
            if (const std::uint8_t proto = *take(1); proto > k_highest_protocol)
                broken("unsupported pickle protocol " + std::to_string(proto));
            break;
        case 0x95: take(8); break;  // FRAME: the scan has checked that opcodes keep within frames
        case '(': marks_.push_back(stack_.size()); break;
        case '0': pop_value_or_mark(); break;
        case '1': stack_.truncate(pop_mark()); break;
        case '2': push(nb::borrow(top())); break;
        case 'N': push(nb::none()); break;
        case 0x88: push(nb::bool_(true)); break;
        case 0x89: push(nb::bool_(false)); break;
        case 'I': push(decimal_int(take_line())); break;
        case 'L': push(decimal_int(take_line())); break;
        case 'J': push(checked(PyLong_FromLong(static_cast<std::int32_t>(take_le(4))))); break;
        case 'K': push(checked(PyLong_FromLong(*take(1)))); break;
        case 'M': push(checked(PyLong_FromLong(static_cast<long>(take_le(2))))); break;
        case 0x8a: push(long_bytes(1)); break;
        case 0x8b: push(long_bytes(4)); break;
        case 'F': push(float_line()); break;
        case 'G': push(binfloat()); break;
        case 'S': push(quoted_string()); break;
        case 'T': push(text(take_counted(4), Codec::ascii)); break;
        case 'U': push(text(take_counted(1), Codec::ascii)); break;
        case 'V': push(text(take_line(), Codec::raw_escape)); break;
        case 'X': push(text(take_counted(4), Codec::utf8)); break;
        case 0x8c: push(text(take_counted(1), Codec::utf8)); break;
        case 0x8d: push(text(take_counted(8), Codec::utf8)); break;
        case 'B': case 'C': case 0x8e: {
            const std::string_view data = take_counted(op == 'C' ? 1 : op == 'B' ? 4 : 8);
            push(checked(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()))));
            break;
        }
        case 0x96: {
            const std::string_view data = take_counted(8);
            push(checked(PyByteArray_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()))));
            break;
        }
        case ']': push_made(checked(PyList_New(0))); break;
        case ')': push_made(checked(PyTuple_New(0))); break;
        case '}': push_made(checked(PyDict_New())); break;
        case 'l': push_made(items_from(pop_mark(), false)); break;
        case 't': push_made(items_from(pop_mark(), true)); break;
        case 'd': dict_from_mark(); break;
        case 0x85: case 0x86: case 0x87: tuple_of(op - 0x84u); break;
        case 'a': append(); break;
        case 'e': appends(); break;
        case 's': setitem(); break;
        case 'u': setitems(); break;
        case 'g': get(memo_line()); break;
        case 'h': get(take_le(1)); break;
        case 'j': get(take_le(4)); break;
        case 'p': put(memo_line()); break;
        case 'q': put(take_le(1)); break;
        case 'r': put(take_le(4)); break;
        case 0x94: put(memo_filled_); break;  // MEMOIZE: the next index, as the host counts them
        case 'c': global_lines(); break;
        case 0x93: stack_global(); break;
        case 'R': reduce(); break;
        case 0x81: new_object(false); break;
        case 0x92: new_object(true); break;
        case 'b': build(); break;
        default: refused_opcode(op);
    }
    return true;
}

// INT and LONG: "01" and "00" are True and False (protocol 0 writes booleans so), else a decimal
// integer, with an "L" after it in LONG.
nb::object Machine::decimal_int(std::string_view line) {
    if (*op_at_ == 'I' && (line == "00" || line == "01")) return nb::bool_(line == "01");
    if (*op_at_ == 'L' && !line.empty() && line.back() == 'L') line.remove_suffix(1);
    const std::size_t sign = !line.empty() && (line[0] == '-' || line[0] == '+') ? 1 : 0;
    if (line.size() == sign) broken("an integer without digits");
    if (line.size() - sign > k_max_int_digits)
        broken("an integer of " + std::to_string(line.size() - sign) + " digits (at most " +
               std::to_string(k_max_int_digits) + ")");
    for (std::size_t i = sign; i < line.size(); ++i)
        if (line[i] < '0' || line[i] > '9') broken("an integer '" + shown(line) + "'");
    const std::string digits(line);
    return made_or_refused(PyLong_FromString(digits.c_str(), nullptr, 10), [&] { return here(); });
}

// LONG1, LONG4: a little-endian two's-complement integer of a counted length.
nb::object Machine::long_bytes(std::size_t width) {
    const std::string_view data = take_counted(width);
    if (data.size() <= 8) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(data.data());
        std::uint64_t value = encoding::get_le(at, data.size());
        if (!data.empty() && data.size() < 8 && (at[data.size() - 1] & 0x80)) value |= ~0ull << (8 * data.size());
        return checked(PyLong_FromLongLong(static_cast<long long>(value)));
    }
    nb::bytes raw(data.data(), data.size());
    return nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type)).attr("from_bytes")(raw, "little", "signed"_a = true);
}

nb::object Machine::float_line() {
    const std::string line(take_line());
    char* end = nullptr;
    const double value = PyOS_string_to_double(line.c_str(), &end, PyExc_OverflowError);
    if (value == -1.0 && PyErr_Occurred()) refuse_pending(here() + ": '" + shown(line) + "'");
    if (*end != '\0') broken("'" + shown(line) + "' is no number");
    return checked(PyFloat_FromDouble(value));
}

nb::object Machine::binfloat() {  // BINFLOAT: an IEEE double, most significant byte first
    const std::uint64_t bits = encoding::get_be(take(8), 8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return checked(PyFloat_FromDouble(value));
}

// STRING: a quoted, escaped byte string of protocol 0, read as ASCII text as the host reads it.
nb::object Machine::quoted_string() {
    const std::string_view line = take_line();
    if (line.size() < 2 || line.front() != line.back() || (line.front() != '\'' && line.front() != '"'))
        broken("the string is not quoted");
    const std::string_view inner = line.substr(1, line.size() - 2);
    nb::object decoded = refusing("a string of protocol 0 with a broken escape", [&] {
        nb::object codecs = nb::module_::import_("codecs");
        return nb::object(codecs.attr("escape_decode")(nb::bytes(inner.data(), inner.size()))[0]);
    });
    return text(std::string_view(PyBytes_AS_STRING(decoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(decoded.ptr()))),
                Codec::ascii);
}

// Text as the host's unpickler decodes it: UTF-8 with surrogates passed, raw unicode escapes of
// protocol 0, and the byte strings of old protocols as ASCII.
nb::object Machine::text(std::string_view bytes, Codec codec) {
    const auto size = static_cast<Py_ssize_t>(bytes.size());
    switch (codec) {
        case Codec::utf8:
            return made_or_refused(PyUnicode_DecodeUTF8(bytes.data(), size, "surrogatepass"),
                                   [&] { return here() + ": text that is not UTF-8"; });
        case Codec::ascii:
            return made_or_refused(PyUnicode_DecodeASCII(bytes.data(), size, "strict"),
                                   [&] { return here() + ": a string that is not ASCII"; });
        case Codec::raw_escape:
            break;
    }
    return made_or_refused(PyUnicode_DecodeRawUnicodeEscape(bytes.data(), size, nullptr),
                           [&] { return here() + ": text with a broken escape"; });
}

// LIST and TUPLE: the values above `from`, taken off the stack.
nb::object Machine::items_from(std::size_t from, bool as_tuple) {
    const auto count = static_cast<Py_ssize_t>(stack_.size() - from);
    nb::object made = checked(as_tuple ? PyTuple_New(count) : PyList_New(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = stack_.handed_over(from + static_cast<std::size_t>(i));
        if (as_tuple)
            PyTuple_SET_ITEM(made.ptr(), i, item);
        else
            PyList_SET_ITEM(made.ptr(), i, item);
    }
    stack_.forget_from(from);
    return made;
}

void Machine::tuple_of(std::size_t count) {  // TUPLE1, TUPLE2, TUPLE3
    if (stack_.size() - fence() < count) underflow();
    push_made(items_from(stack_.size() - count, true));
}

void Machine::dict_from_mark() {
    const std::size_t from = pop_mark();
    nb::object dict = checked(PyDict_New());
    made(dict);
    set_items(dict, from);
    push(std::move(dict));
}

// The list or dict that APPEND, APPENDS, SETITEM or SETITEMS changes.
nb::handle Machine::to_change(nb::handle target, PyTypeObject* type, const char* what) {
    if (Py_TYPE(target.ptr()) != type) broken(std::string(what) + " a value of type " + class_name(target));
    if (reading_.fixed_metadata().holds(target))
        refuse(here() + ": a list or dict that numpy dtype metadata holds, changed after the dtype was made");
    return target;
}

void Machine::append() {
    nb::object item = pop();
    checked_status(PyList_Append(to_change(top(), &PyList_Type, "APPEND to").ptr(), item.ptr()));
}

void Machine::appends() {
    const std::size_t from = pop_mark();
    const nb::handle list = to_change(below_mark(from), &PyList_Type, "APPENDS to");
    for (std::size_t i = from; i < stack_.size(); ++i) {
        reading_.step();
        checked_status(PyList_Append(list.ptr(), stack_[i].ptr()));
    }
    stack_.truncate(from);
}

void Machine::setitem() {
    if (stack_.size() - fence() < 3) underflow();
    const std::size_t from = stack_.size() - 2;
    set_items(to_change(stack_[from - 1], &PyDict_Type, "SETITEM on"), from);
}

void Machine::setitems() {
    const std::size_t from = pop_mark();
    set_items(to_change(below_mark(from), &PyDict_Type, "SETITEMS on"), from);
}

// The key and value pairs above `from` set in `dict`, and taken off the stack. Keys whose hash the
// reply chooses pass the key guard first.
void Machine::set_items(nb::handle dict, std::size_t from) {
    if ((stack_.size() - from) % 2 != 0) broken("an odd number of items");
    for (std::size_t i = from; i < stack_.size(); i += 2) {
        reading_.step();
        const nb::handle key = stack_[i], value = stack_[i + 1];
        if (!PyUnicode_CheckExact(key.ptr()) && !PyBytes_CheckExact(key.ptr())) keys_.admit(dict, key, reading_);
        if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0)
            refuse_pending(here() + ": a key of type " + class_name(key));
    }
    stack_.truncate(from);
}

std::uint64_t Machine::memo_line() {  // GET and PUT of protocol 0: the index as a decimal line
    const std::string_view line = take_line();
    if (line.empty() || line.size() > 19) broken("a memo index of " + std::to_string(line.size()) + " digits");
    std::uint64_t index = 0;
    for (const char digit : line) {
        if (digit < '0' || digit > '9') broken("a memo index that is not digits");
        index = index * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return index;
}

void Machine::get(std::uint64_t index) {
    if (index >= memo_.size() || !memo_[static_cast<std::size_t>(index)].is_valid())
        broken("memo index " + std::to_string(index) + " holds no value");
    push(nb::borrow(memo_[static_cast<std::size_t>(index)]));
}

void Machine::put(std::uint64_t index) {
    const nb::handle value = top();
    // The scan has bounded every index by the number of stores; this keeps the machine safe alone.
    if (index >= reading_.reply_size()) refuse_size(here() + " stores at memo index " + std::to_string(index));
    const auto slot = static_cast<std::size_t>(index);
    if (slot >= memo_.size() || !memo_[slot].is_valid()) ++memo_filled_;
    memo_.set(slot, nb::borrow(value));
}

void Machine::global_lines() {  // GLOBAL: module and name, each on a line of its own
    const std::string_view module = take_line();
    const std::string_view name = take_line();
    push(find_global(module, name, reading_));
}

void Machine::stack_global() {
    nb::object name = pop();
    nb::object module = pop();
    if (!PyUnicode_CheckExact(module.ptr()) || !PyUnicode_CheckExact(name.ptr())) broken("a global named by non-text");
    const std::optional<std::string_view> module_text = utf8_of(module), name_text = utf8_of(name);
    if (!module_text || !name_text) refuse("a global named by text with lone surrogates");
    push(find_global(*module_text, *name_text, reading_));
}

void Machine::reduce() {
    nb::object args = pop();
    nb::object callable = pop();
    push(call_global(callable, args, Call::reduce, reading_));
}

void Machine::new_object(bool keywords) {  // NEWOBJ, NEWOBJ_EX: cls.__new__(cls, *args[, **kwargs])
    nb::object named = keywords ? pop() : nb::object();
    nb::object args = pop();
    nb::object cls = pop();
    if (named.is_valid() && (!PyDict_CheckExact(named.ptr()) || PyDict_GET_SIZE(named.ptr()) != 0))
        refuse(here() + " with keyword arguments");
    push(call_global(cls, args, Call::construct, reading_));
}

void Machine::build() {
    nb::object state = pop();
    apply_state(top(), state, reading_);
}

void Machine::refused_opcode(std::uint8_t op) const {
    const std::string name = encoding::pickle_opcode_name(op);
    if (name.empty()) broken("an unknown opcode " + shown(std::string(1, static_cast<char>(op))));
    const char* why = "";
    switch (op) {
        case 'P': case 'Q': why = "persistent ids"; break;
        case 'i': case 'o': why = "instances built from their class"; break;
        case 0x82: case 0x83: case 0x84: why = "extension codes"; break;
        case 0x97: case 0x98: why = "out-of-band buffers"; break;
        default: why = "sets"; break;
    }
    refuse(here() + ": " + why + " are not plain data");
}

}  // namespace

nb::object read_opcodes(const std::uint8_t* data, std::size_t size, Reading& reading) {
    return Machine(data, size, reading).run();
}

}  // namespace src::bind::plain
