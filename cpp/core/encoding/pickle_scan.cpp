#include "core/encoding/pickle_scan.hpp"

#include "core/encoding/bytes.hpp"

#include <cstring>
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

struct Opcode {
    Arg arg = Arg::unknown;
    std::size_t width = 0;
    const char* name = "";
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

}  // namespace

std::string pickle_overreach(const std::uint8_t* data, std::size_t size) {
    // Memo slots: the unpickler grows its memo to twice the largest index stored, so an index is
    // allowed only below the number of values the stream stores (a pickler numbers them 0, 1, ...).
    std::uint64_t stores = 0;
    std::uint64_t largest_index = 0;
    bool indexed = false;
    std::string largest_at;

    // Frames: the unpickler holds a frame in a buffer of its own, and a read that runs past the
    // frame's end drops the rest of that buffer and reads on after the frame (a line, likewise):
    // it would then take other bytes for the argument than the ones this pass reads. So an opcode
    // and its argument end within their frame, and a frame begins only where the last one ended,
    // as a pickler writes them.
    bool in_frame = false;
    std::size_t frame_end = 0;

    std::size_t pos = 0;
    while (pos < size) {
        if (in_frame && pos >= frame_end) in_frame = false;
        const std::size_t start = pos;
        const Opcode& op = k_opcodes.codes[data[pos++]];
        const std::size_t left = size - pos;
        if (op.arg == Arg::unknown || op.arg == Arg::stop) break;
        if (op.arg == Arg::frame && in_frame)
            return at(op, start) + " begins a frame inside the one that ends at byte " + std::to_string(frame_end);
        switch (op.arg) {
            case Arg::none:
                break;
            case Arg::memoize:
                ++stores;
                break;
            case Arg::fixed:
                pos += op.width;
                break;
            case Arg::line:
            case Arg::two_lines:
                for (int lines = op.arg == Arg::line ? 1 : 2; lines > 0 && pos < size; --lines) {
                    const void* end = std::memchr(data + pos, '\n', size - pos);
                    pos = end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data) + 1 : size;
                }
                break;
            case Arg::counted:
            case Arg::frame: {
                if (left < op.width) {
                    pos = size;
                    break;
                }
                const std::uint64_t length = get_le(data + pos, op.width);
                pos += op.width;
                if (length > size - pos)
                    return at(op, start) + " declares " + std::to_string(length) + " bytes where the stream holds " +
                           std::to_string(size - pos);
                // A frame's opcodes are read one by one like any others; a counted argument is skipped.
                if (op.arg == Arg::counted) {
                    pos += static_cast<std::size_t>(length);
                } else {
                    in_frame = true;
                    frame_end = pos + static_cast<std::size_t>(length);
                }
                break;
            }
            case Arg::put_line:
            case Arg::put: {
                std::uint64_t index = 0;
                if (op.arg == Arg::put) {
                    if (left < op.width) {
                        pos = size;
                        break;
                    }
                    index = get_le(data + pos, op.width);
                    pos += op.width;
                } else {
                    const void* end = std::memchr(data + pos, '\n', left);
                    if (end == nullptr) {  // the unpickler refuses a line without its end
                        pos = size;
                        break;
                    }
                    const std::size_t line_end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data);
                    if (line_end == pos || line_end - pos > 19)
                        return at(op, start) + " names a memo index of " + std::to_string(line_end - pos) + " digits";
                    for (std::size_t i = pos; i < line_end; ++i) {
                        if (data[i] < '0' || data[i] > '9')
                            return at(op, start) + " names a memo index that is not digits";
                        index = index * 10 + (data[i] - '0');
                    }
                    pos = line_end + 1;
                }
                ++stores;
                if (!indexed || index > largest_index) {
                    largest_index = index;
                    largest_at = at(op, start);
                    indexed = true;
                }
                break;
            }
            case Arg::unknown:
            case Arg::stop:
                break;
        }
        if (in_frame && op.arg != Arg::frame && pos > frame_end)
            return at(op, start) + " runs past the end of its frame at byte " + std::to_string(frame_end);
    }
    if (indexed && largest_index >= stores)
        return largest_at + " stores at memo index " + std::to_string(largest_index) + " where the stream stores " +
               std::to_string(stores) + (stores == 1 ? " value" : " values");
    return std::string();
}

}  // namespace src::encoding
