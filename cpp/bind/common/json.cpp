/*
 * Converts between Python objects and JSON text in both directions, using the json module only to
 * build its JSONDecodeError. Writer walks an object recursively, appends to one string owned by
 * the caller and keeps a stack of open containers to detect cycles. Reader is a recursive descent
 * parser over a byte range: its value methods start with p_ on the first byte of a value and leave
 * it just past the last. Errors leave as C++ exceptions, so a failed write leaves the text
 * appended so far in the output.
 */
#include "bind/common/json.hpp"
#include "bind/common/toolkit.hpp"

#include "core/json/text.hpp"

#include <nanobind/stl/string.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace src::bind {

namespace {

// ---------------------------------------------------------------- writing

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void value(nb::handle o, int level) {
        PyObject* p = o.ptr();
        // The order of the tests matters. bool is a subclass of int, so True and False fail
        // PyLong_CheckExact and have to be matched before PyLong_Check further down, or they would
        // be written as 1 and 0. Subclasses of int and float are caught by those later, looser
        // tests.
        if (PyFloat_CheckExact(p)) {
            sram::append_float_repr(out_, PyFloat_AS_DOUBLE(p));
        } else if (PyLong_CheckExact(p)) {
            integer(p);
        } else if (PyUnicode_Check(p)) {
            string(p);
        } else if (p == Py_None) {
            out_ += "null";
        } else if (p == Py_True) {
            out_ += "true";
        } else if (p == Py_False) {
            out_ += "false";
        } else if (PyLong_Check(p)) {
            integer(p);
        } else if (PyFloat_Check(p)) {
            sram::append_float_repr(out_, PyFloat_AS_DOUBLE(p));
        } else if (PyList_Check(p) || PyTuple_Check(p)) {
            array(o, level);
        } else if (PyDict_Check(p)) {
            object(o, level);
        } else {
            raise(PyExc_TypeError, "Object of type " + type_name(o) + " is not JSON serializable");
        }
    }

private:
    std::string& out_;
    // Containers being written, for the circular-reference test: each is held meanwhile (by the
    // caller, an item being written or the pairs of a dict), so no address is reused.
    std::vector<PyObject*> open_;

    // The __name__ of a value's class. The class is held while its __name__ is read: a metaclass's
    // own __name__ is script code, which may give the value another class.
    static std::string type_name(nb::handle o) {
        const nb::object type = nb::borrow(type_of(o));
        return nb::cast<std::string>(nb::str(type.attr("__name__")));
    }

    void newline(int level) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(4 * level), ' ');
    }

    void enter(PyObject* p) {
        // Only the containers on the path from the root are compared, by address: a list that
        // appears twice side by side is written twice, while a list inside itself raises. An
        // exception skips the matching pop_back, so a Writer is not to be used again after one.
        for (PyObject* q : open_)
            if (q == p) raise_value_error("Circular reference detected");
        open_.push_back(p);
    }

    void integer(PyObject* p) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
        // -1 is both a valid value and the error return, so the error flag tells the two apart. A
        // number out of range shows in overflow instead.
        if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
            // The longest long long, -9223372036854775808, takes 20 characters, so to_chars cannot
            // run out of room and its result needs no check.
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, v);
            out_.append(buf, r.ptr);
            return;
        }
        PyErr_Clear();
        // Larger numbers, such as 2**63, take the repr of int itself, which passes over a __repr__
        // defined by a subclass.
        nb::object text = checked(PyLong_Type.tp_repr(p));
        out_ += nb::cast<std::string>(nb::str(text));
    }

    void string(PyObject* p) {
        if (PyUnicode_READY(p) < 0) throw nb::python_error();
        const int kind = PyUnicode_KIND(p);
        const void* data = PyUnicode_DATA(p);
        const Py_ssize_t n = PyUnicode_GET_LENGTH(p);
        out_ += '"';
        // kind is the width of a stored character (1, 2 or 4 bytes), so PyUnicode_READ yields
        // whole code points: a character above U+FFFF reaches append_escaped as one value, not as
        // two surrogates.
        for (Py_ssize_t i = 0; i < n; ++i) sram::append_escaped(out_, PyUnicode_READ(kind, data, i));
        out_ += '"';
    }

    // JSON names are strings, so other keys are written as quoted text: 1 becomes "1" and None
    // becomes "null". Keys that differ in Python may therefore meet in the text, as 1 and "1" do,
    // and both are written. As in value(), the bools are tested before the ints.
    void key(PyObject* k) {
        if (PyUnicode_Check(k)) {
            string(k);
            return;
        }
        out_ += '"';
        if (PyFloat_Check(k))
            sram::append_float_repr(out_, PyFloat_AS_DOUBLE(k));
        else if (k == Py_True)
            out_ += "true";
        else if (k == Py_False)
            out_ += "false";
        else if (k == Py_None)
            out_ += "null";
        else if (PyLong_Check(k))
            integer(k);
        else
            raise(PyExc_TypeError, "keys must be str, int, float, bool or None, not " + type_name(k));
        out_ += '"';
    }

    // A list is written as it stands at each item, as json.dumps walks it: its length is read again
    // before each item and the item is held while it is written. Writing a dict makes objects, the
    // collector may run then, and a finaliser it calls is script code that may change or empty the
    // list (and free an item the list alone held).
    void array(nb::handle o, int level) {
        // For a list or tuple PySequence_Fast returns the same object, not a copy, which is why
        // size() sees changes made to a list while it is written.
        nb::object items = checked(PySequence_Fast(o.ptr(), "not a sequence"));
        const auto size = [&] { return PySequence_Fast_GET_SIZE(items.ptr()); };
        if (size() == 0) {
            out_ += "[]";
            return;
        }
        enter(o.ptr());
        // Room for a line per item (indent, a short number, comma), grown once instead of by doubling.
        out_.reserve(out_.size() + static_cast<std::size_t>(size()) * (4 * static_cast<std::size_t>(level + 1) + 26));
        out_ += '[';
        for (Py_ssize_t i = 0; i < size(); ++i) {
            const nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(items.ptr(), i));
            if (i) out_ += ',';
            newline(level + 1);
            value(item, level + 1);
        }
        newline(level);
        out_ += ']';
        // Nested containers have popped their own entries by now, so the last entry is this one.
        // The empty case above returns before enter() and has nothing to pop.
        open_.pop_back();
    }

    // A dict is written from its items as they were when it was reached (the pairs hold them).
    void object(nb::handle o, int level) {
        if (PyDict_GET_SIZE(o.ptr()) == 0) {
            out_ += "{}";
            return;
        }
        enter(o.ptr());
        out_ += '{';
        // A new list of (key, value) tuples. The pointers taken from it below are borrowed and
        // stay valid as long as items lives.
        nb::object items = checked(PyDict_Items(o.ptr()));
        const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
            if (i) out_ += ',';
            newline(level + 1);
            key(PyTuple_GET_ITEM(pair, 0));
            out_ += ": ";
            value(PyTuple_GET_ITEM(pair, 1), level + 1);
        }
        newline(level);
        out_ += '}';
        open_.pop_back();
    }
};

// ---------------------------------------------------------------- reading

class Reader {
public:
    // Keeps pointers into the caller's bytes without copying them, so they must outlive the
    // Reader.
    Reader(const char* data, std::size_t size) : begin_(data), p_(data), end_(data + size) {}

    nb::object document() {
        if (size() >= 3 && std::memcmp(begin_, "\xEF\xBB\xBF", 3) == 0)
            fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        skip_space();
        nb::object v = value();
        skip_space();
        // Only white space may follow the top value: "1 2" fails here at position 2.
        if (p_ != end_) fail("Extra data", p_ - begin_);
        return v;
    }

private:
    const char* begin_;
    const char* p_;
    const char* end_;

    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

    [[noreturn]] void fail(const char* message, std::ptrdiff_t byte_pos) {
        // The document as text and the position in characters, as json.JSONDecodeError carries them.
        nb::object doc = checked(PyUnicode_DecodeUTF8(begin_, static_cast<Py_ssize_t>(size()), "replace"));
        // Decoding just the bytes before the fault counts its characters: with one two-byte
        // character among them, byte 5 becomes position 4. The "replace" mode keeps malformed
        // UTF-8 from raising an error of its own in place of this one.
        nb::object prefix = checked(PyUnicode_DecodeUTF8(begin_, byte_pos, "replace"));
        const Py_ssize_t pos = PyUnicode_GET_LENGTH(prefix.ptr());
        nb::object error_type = nb::module_::import_("json").attr("JSONDecodeError");
        nb::object error = error_type(nb::str(message), doc, nb::int_(pos));
        PyErr_SetObject(error_type.ptr(), error.ptr());
        throw nb::python_error();
    }

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Moves p_ only on a full match, so after a failure the error position is still the start of
    // the word. What follows the word is left to the caller: "nullx" gives None and then fails as
    // extra data at position 4.
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, word, n) == 0) {
            p_ += n;
            return true;
        }
        return false;
    }

    nb::object value() {
        if (p_ >= end_) fail("Expecting value", p_ - begin_);
        switch (*p_) {
            case '{': return object();
            case '[': return array();
            case '"': return string();
            case 'n': if (literal("null")) return nb::none(); break;
            case 't': if (literal("true")) return nb::bool_(true); break;
            case 'f': if (literal("false")) return nb::bool_(false); break;
            case 'N': if (literal("NaN")) return checked(PyFloat_FromDouble(NAN)); break;
            case 'I': if (literal("Infinity")) return checked(PyFloat_FromDouble(INFINITY)); break;
            case '-':
                // Tried before number(), which demands a digit after the minus sign.
                if (literal("-Infinity")) return checked(PyFloat_FromDouble(-INFINITY));
                return number();
            default:
                if (*p_ >= '0' && *p_ <= '9') return number();
                break;
        }
        fail("Expecting value", p_ - begin_);
    }

    nb::object number() {
        const char* start = p_;
        // q runs ahead while p_ stays put until the whole number is known. Whatever does not
        // belong to a number is left unread for the caller to reject.
        const char* q = p_;
        if (q < end_ && *q == '-') ++q;
        if (q >= end_ || *q < '0' || *q > '9') fail("Expecting value", start - begin_);
        // A leading zero ends the integer part, so "01" reads as 0 and leaves the 1 behind.
        if (*q == '0') {
            ++q;
        } else {
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        }
        bool is_float = false;
        // The point counts only with a digit after it: "1." reads as the integer 1 and leaves the
        // point behind.
        if (q + 1 < end_ && *q == '.' && q[1] >= '0' && q[1] <= '9') {
            is_float = true;
            q += 2;
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            // The exponent is tried with its own pointer, and q follows only once a digit is
            // found. "1e+" thus stays the integer 1 with "e+" unread, while "1e5" becomes a float.
            const char* e = q + 1;
            if (e < end_ && (*e == '+' || *e == '-')) ++e;
            if (e < end_ && *e >= '0' && *e <= '9') {
                while (e < end_ && *e >= '0' && *e <= '9') ++e;
                q = e;
                is_float = true;
            }
        }
        p_ = q;
        if (is_float) {
            double v = 0;
            const auto r = std::from_chars(start, q, v);
            if (r.ec == std::errc() && r.ptr == q) return checked(PyFloat_FromDouble(v));
            // Out of range: the host's own conversion gives the infinity or zero it rounds to.
            nb::object text = checked(PyUnicode_FromStringAndSize(start, q - start));
            return checked(PyFloat_FromString(text.ptr()));
        }
        // At most 18 characters, sign included, stay below 10**18 and fit a long long, so the
        // from_chars result needs no check.
        if (q - start <= 18) {
            long long v = 0;
            std::from_chars(start, q, v);
            return checked(PyLong_FromLongLong(v));
        }
        // PyLong_FromString reads up to a terminating null, which the input range does not have
        // after the number, hence the copy.
        std::string digits(start, q);
        return checked(PyLong_FromString(digits.c_str(), nullptr, 10));
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads the four digits from `at`, which must point just past the u; errors are reported at
    // the u itself. "00e9" builds 0, 0, 14 and then 14 * 16 + 9 = 233.
    std::uint32_t hex4(const char* at) {
        if (end_ - at < 4) fail("Invalid \\uXXXX escape", at - 1 - begin_);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(at[i]);
            if (h < 0) fail("Invalid \\uXXXX escape", at - 1 - begin_);
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        return v;
    }

    nb::object string() {
        // Steps over the opening quote, which the caller has already seen. start - 1 is that quote
        // again in the errors below.
        const char* start = ++p_;
        // Plain run: no escape, no control character.
        const char* q = start;
        while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
        // Without escapes the string is decoded straight from the input. Otherwise the plain run
        // is copied to text and the loop goes on from q, so no byte is read twice.
        if (q < end_ && *q == '"') {
            p_ = q + 1;
            return checked(PyUnicode_DecodeUTF8(start, q - start, "strict"));
        }
        std::string text(start, q);
        while (true) {
            if (q >= end_) fail("Unterminated string starting at", start - 1 - begin_);
            const char c = *q;
            if (c == '"') break;
            if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at", q - begin_);
            if (c != '\\') {
                text += c;
                ++q;
                continue;
            }
            // A backslash as the last byte has no character after it to read, so the string counts
            // as unterminated.
            if (q + 1 >= end_) fail("Unterminated string starting at", start - 1 - begin_);
            const char e = q[1];
            q += 2;
            switch (e) {
                case '"': text += '"'; break;
                case '\\': text += '\\'; break;
                case '/': text += '/'; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'u': {
                    std::uint32_t cp = hex4(q);
                    q += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - q >= 6 && q[0] == '\\' && q[1] == 'u') {
                        const std::uint32_t low = hex4(q + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            q += 6;
                        }
                    }
                    sram::append_utf8(text, cp);
                    break;
                }
                default: fail("Invalid \\escape", q - 2 - begin_);
            }
        }
        p_ = q + 1;
        // An escape may name half a surrogate pair, which strict decoding refuses; "surrogatepass"
        // lets it through into the str.
        return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
    }

    // Counts each nested array or object against Python's recursion limit, so a long run of "["
    // ends in a Python error instead of exhausting the C stack. If the constructor throws, the
    // destructor does not run, which keeps enter and leave balanced.
    struct Depth {
        Depth() {
            if (Py_EnterRecursiveCall(" while decoding a JSON document")) throw nb::python_error();
        }
        ~Depth() { Py_LeaveRecursiveCall(); }
    };

    nb::object array() {
        Depth depth;
        ++p_;
        nb::object list = checked(PyList_New(0));
        skip_space();
        // The empty array is settled before the loop; inside it a value must come first, so a "]"
        // there is an error.
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return list;
        }
        while (true) {
            skip_space();
            nb::object item = value();
            if (PyList_Append(list.ptr(), item.ptr()) < 0) throw nb::python_error();
            skip_space();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_space();
                if (p_ < end_ && *p_ == ']') fail("Illegal trailing comma before end of array", p_ - begin_);
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return list;
            }
            fail("Expecting ',' delimiter", p_ - begin_);
        }
    }

    nb::object object() {
        Depth depth;
        ++p_;
        nb::dict result;
        skip_space();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return std::move(result);
        }
        while (true) {
            skip_space();
            if (p_ >= end_ || *p_ != '"')
                fail("Expecting property name enclosed in double quotes", p_ - begin_);
            // string() relies on the quote tested just above, since it skips its first byte
            // unseen.
            nb::object k = string();
            skip_space();
            if (p_ >= end_ || *p_ != ':') fail("Expecting ':' delimiter", p_ - begin_);
            ++p_;
            skip_space();
            nb::object v = value();
            // A repeated name replaces the earlier value: {"a": 1, "a": 2} gives {"a": 2}.
            if (PyDict_SetItem(result.ptr(), k.ptr(), v.ptr()) < 0) throw nb::python_error();
            skip_space();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_space();
                if (p_ < end_ && *p_ == '}') fail("Illegal trailing comma before end of object", p_ - begin_);
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return std::move(result);
            }
            fail("Expecting ',' delimiter", p_ - begin_);
        }
    }
};

}  // namespace

void json_dump_indent4(nb::handle obj, std::string& out) {
    // The handle owns no reference, so the root is held here while script code, such as a
    // finaliser, may run during the writing.
    const nb::object held = nb::borrow(obj);
    Writer(out).value(held, 0);
}

nb::object json_load(const char* data, std::size_t size) { return Reader(data, size).document(); }

}  // namespace src::bind
