#include "core/encoding/pickle_scan.hpp"

#include "core/encoding/bytes.hpp"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace src::encoding {

namespace {

// How an opcode's argument is laid out in the stream, as the unpickler reads it.
enum class Arg {
    unknown,    // not an opcode: the unpickler stops here with its own error
    none,
    stop,       // STOP: the unpickler returns
    fixed,      // `width` bytes
    line,       // text up to and with a newline
    two_lines,  // GLOBAL, INST: module and name lines
    counted,    // a little-endian length of `width` bytes, then that many bytes
    frame,      // FRAME: an 8-byte size of the opcodes that follow
    put_line,   // PUT: a memo index as a decimal line
    put,        // BINPUT, LONG_BINPUT: a memo index of `width` bytes
    memoize,    // MEMOIZE: stores at the next free memo index
};

// What the opcode builds, beside its argument.
enum class Effect {
    none,    // nothing, or what its argument holds, or a value the host keeps once (None, True, ())
    builds,  // a new object (container or call result) from no argument
    set,     // a set: never plain data
};

struct Opcode {
    Arg arg = Arg::unknown;
    std::size_t width = 0;
    const char* name = "";
    Effect effect = Effect::none;
};

struct OpcodeTable {
    Opcode codes[256];

    constexpr void set(char code, Arg arg, std::size_t width, const char* name) {
        codes[static_cast<std::uint8_t>(code)] = Opcode{arg, width, name};
    }

    constexpr OpcodeTable() : codes() {
        const std::pair<char, const char*> plain[] = {
            {'(', "MARK"}, {'0', "POP"}, {'1', "POP_MARK"}, {'2', "DUP"}, {'N', "NONE"}, {'Q', "BINPERSID"},
            {'R', "REDUCE"}, {'a', "APPEND"}, {'b', "BUILD"}, {'d', "DICT"}, {'}', "EMPTY_DICT"}, {'e', "APPENDS"},
            {'l', "LIST"}, {']', "EMPTY_LIST"}, {'o', "OBJ"}, {'s', "SETITEM"}, {'t', "TUPLE"}, {')', "EMPTY_TUPLE"},
            {'u', "SETITEMS"}, {'\x81', "NEWOBJ"}, {'\x85', "TUPLE1"}, {'\x86', "TUPLE2"}, {'\x87', "TUPLE3"},
            {'\x88', "NEWTRUE"}, {'\x89', "NEWFALSE"}, {'\x8f', "EMPTY_SET"}, {'\x90', "ADDITEMS"},
            {'\x91', "FROZENSET"}, {'\x92', "NEWOBJ_EX"}, {'\x93', "STACK_GLOBAL"}, {'\x97', "NEXT_BUFFER"},
            {'\x98', "READONLY_BUFFER"}};
        for (const auto& [code, name] : plain) set(code, Arg::none, 0, name);
        for (const char code : {']', '}', 'l', 'd', 't', '\x85', '\x86', '\x87', 'R', '\x81', '\x92'})
            codes[static_cast<std::uint8_t>(code)].effect = Effect::builds;
        for (const char code : {'\x8f', '\x90', '\x91'}) codes[static_cast<std::uint8_t>(code)].effect = Effect::set;
        const std::pair<char, const char*> lines[] = {
            {'F', "FLOAT"}, {'I', "INT"}, {'L', "LONG"}, {'P', "PERSID"}, {'S', "STRING"}, {'V', "UNICODE"}, {'g', "GET"}};
        for (const auto& [code, name] : lines) set(code, Arg::line, 0, name);
        set('.', Arg::stop, 0, "STOP");
        set('c', Arg::two_lines, 0, "GLOBAL");
        set('i', Arg::two_lines, 0, "INST");
        set('K', Arg::fixed, 1, "BININT1");
        set('M', Arg::fixed, 2, "BININT2");
        set('J', Arg::fixed, 4, "BININT");
        set('G', Arg::fixed, 8, "BINFLOAT");
        set('h', Arg::fixed, 1, "BINGET");
        set('j', Arg::fixed, 4, "LONG_BINGET");
        set('\x80', Arg::fixed, 1, "PROTO");
        set('\x82', Arg::fixed, 1, "EXT1");
        set('\x83', Arg::fixed, 2, "EXT2");
        set('\x84', Arg::fixed, 4, "EXT4");
        set('U', Arg::counted, 1, "SHORT_BINSTRING");
        set('C', Arg::counted, 1, "SHORT_BINBYTES");
        set('\x8c', Arg::counted, 1, "SHORT_BINUNICODE");
        set('\x8a', Arg::counted, 1, "LONG1");
        set('T', Arg::counted, 4, "BINSTRING");
        set('X', Arg::counted, 4, "BINUNICODE");
        set('B', Arg::counted, 4, "BINBYTES");
        set('\x8b', Arg::counted, 4, "LONG4");
        set('\x8d', Arg::counted, 8, "BINUNICODE8");
        set('\x8e', Arg::counted, 8, "BINBYTES8");
        set('\x96', Arg::counted, 8, "BYTEARRAY8");
        set('\x95', Arg::frame, 8, "FRAME");
        set('p', Arg::put_line, 0, "PUT");
        set('q', Arg::put, 1, "BINPUT");
        set('r', Arg::put, 4, "LONG_BINPUT");
        set('\x94', Arg::memoize, 0, "MEMOIZE");
    }
};

constexpr OpcodeTable k_opcodes;

std::string at(const Opcode& op, std::size_t offset) {
    return std::string(op.name) + " at byte " + std::to_string(offset);
}

// The pass itself: one opcode after another, each step reporting why the stream overreaches, or
// nothing.
class Scan {
public:
    Scan(const std::uint8_t* data, std::size_t size)
        : data_(data),
          size_(size),
          built_allowed_(k_pickle_built_free + size / k_pickle_bytes_per_built) {}

    std::string run() {
        while (pos_ < size_) {
            if (in_frame_ && pos_ >= frame_end_) in_frame_ = false;
            const std::size_t start = pos_;
            const Opcode& op = k_opcodes.codes[data_[pos_++]];
            if (op.arg == Arg::unknown || op.arg == Arg::stop) break;
            std::string why = opcode(op, start);
            if (!why.empty()) return why;
            if (in_frame_ && op.arg != Arg::frame && pos_ > frame_end_)
                return at(op, start) + " runs past the end of its frame at byte " + std::to_string(frame_end_);
        }
        return memo_overreach();
    }

private:
    std::string opcode(const Opcode& op, std::size_t start) {
        switch (op.effect) {
            case Effect::set:
                return at(op, start) + " makes a set, and sets are not plain data";
            case Effect::builds:
                if (++built_ > built_allowed_)
                    return at(op, start) + " builds object " + std::to_string(built_) +
                           " of a stream that may build " + std::to_string(built_allowed_) + " (one for every " +
                           std::to_string(k_pickle_bytes_per_built) + " bytes of it)";
                break;
            case Effect::none:
                break;
        }
        switch (op.arg) {
            case Arg::memoize:
                ++stores_;
                return std::string();
            case Arg::fixed:
                pos_ += op.width;
                return std::string();
            case Arg::line:
            case Arg::two_lines:
                skip_lines(op.arg == Arg::line ? 1 : 2);
                return std::string();
            case Arg::counted:
                return counted(op, start);
            case Arg::frame:
                if (in_frame_)
                    return at(op, start) + " begins a frame inside the one that ends at byte " +
                           std::to_string(frame_end_);
                return counted(op, start);
            case Arg::put_line:
            case Arg::put:
                return memo_store(op, start);
            case Arg::none:
            case Arg::unknown:
            case Arg::stop:
                return std::string();
        }
        return std::string();
    }

    void skip_lines(int lines) {
        for (; lines > 0 && pos_ < size_; --lines) {
            const void* end = std::memchr(data_ + pos_, '\n', size_ - pos_);
            pos_ = end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data_) + 1 : size_;
        }
    }

    // A length and that many bytes, or FRAME: a size and the opcodes within it.
    std::string counted(const Opcode& op, std::size_t start) {
        if (size_ - pos_ < op.width) {
            pos_ = size_;
            return std::string();
        }
        const std::uint64_t length = get_le(data_ + pos_, op.width);
        pos_ += op.width;
        if (length > size_ - pos_)
            return at(op, start) + " declares " + std::to_string(length) + " bytes where the stream holds " +
                   std::to_string(size_ - pos_);
        // A frame's opcodes are read one by one like any others; a counted argument is skipped.
        if (op.arg == Arg::counted) {
            pos_ += static_cast<std::size_t>(length);
        } else {
            in_frame_ = true;
            frame_end_ = pos_ + static_cast<std::size_t>(length);
        }
        return std::string();
    }

    // PUT, BINPUT, LONG_BINPUT: a memo index as a decimal line or in `width` bytes.
    std::string memo_store(const Opcode& op, std::size_t start) {
        std::uint64_t index = 0;
        if (op.arg == Arg::put) {
            if (size_ - pos_ < op.width) {
                pos_ = size_;
                return std::string();
            }
            index = get_le(data_ + pos_, op.width);
            pos_ += op.width;
        } else {
            const void* end = std::memchr(data_ + pos_, '\n', size_ - pos_);
            if (end == nullptr) {  // the unpickler refuses a line without its end
                pos_ = size_;
                return std::string();
            }
            const std::size_t line_end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data_);
            if (line_end == pos_ || line_end - pos_ > 19)
                return at(op, start) + " names a memo index of " + std::to_string(line_end - pos_) + " digits";
            for (std::size_t i = pos_; i < line_end; ++i) {
                if (data_[i] < '0' || data_[i] > '9') return at(op, start) + " names a memo index that is not digits";
                index = index * 10 + (data_[i] - '0');
            }
            pos_ = line_end + 1;
        }
        ++stores_;
        if (!indexed_ || index > largest_index_) {
            largest_index_ = index;
            largest_at_ = at(op, start);
            indexed_ = true;
        }
        return std::string();
    }

    // The unpickler grows its memo to twice the largest index stored, so an index is allowed only
    // below the number of values the stream stores (a pickler numbers them 0, 1, ...).
    std::string memo_overreach() const {
        if (!indexed_ || largest_index_ < stores_) return std::string();
        return largest_at_ + " stores at memo index " + std::to_string(largest_index_) + " where the stream stores " +
               std::to_string(stores_) + (stores_ == 1 ? " value" : " values");
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;

    std::uint64_t stores_ = 0;
    std::uint64_t largest_index_ = 0;
    bool indexed_ = false;
    std::string largest_at_;

    std::size_t built_ = 0;
    std::size_t built_allowed_;

    // Frames: the unpickler holds a frame in a buffer of its own, and a read that runs past the
    // frame's end drops the rest of that buffer and reads on after the frame (a line, likewise):
    // it would then take other bytes for the argument than the ones this pass reads. So an opcode
    // and its argument end within their frame, and a frame begins only where the last one ended,
    // as a pickler writes them.
    bool in_frame_ = false;
    std::size_t frame_end_ = 0;
};

}  // namespace

std::string pickle_overreach(const std::uint8_t* data, std::size_t size) { return Scan(data, size).run(); }

const char* pickle_opcode_name(std::uint8_t code) noexcept { return k_opcodes.codes[code].name; }

}  // namespace src::encoding
