/*
 * Packs tested operands into the three bytes of an opcode word, reads and writes address fields,
 * and turns words back into text. The builders that go through store record the first value that
 * does not fit in the Word instead of throwing; idle_word and fiber_word skip that test and rely
 * on the caller's ranges. Decoding takes 64-bit integers rather than stored bytes, so its inputs
 * may be negative or above 255.
 */
#include "core/skerra/entry.hpp"

namespace src::skerra {

namespace {

using Wide = __int128;

// One byte of a word: the first value that does not fit is the word's fault.
void store(Word& word, int position, Wide value) noexcept {
    // Later stores are skipped after a fault, so the order of the store calls picks the message,
    // and the bytes of a faulted word are incomplete.
    if (word.fault != ByteFault::none) return;
    if (value < 0)
        word.fault = ByteFault::negative;
    else if (value > 255)
        word.fault = ByteFault::too_large;
    else
        word.bytes[position] = static_cast<std::uint8_t>(value);
}

// Python's floor shift and non-negative modulo, so negative inputs decode as the host would.
std::int64_t shift_right(std::int64_t v, int bits) noexcept { return v >> bits; }
// The C++ remainder keeps the sign of v, so m is added and the remainder taken again: -1 modulo 4
// goes -1, 3, 3.
std::int64_t modulo(std::int64_t v, std::int64_t m) noexcept { return ((v % m) + m) % m; }

// Target bytes of jump-like words: whole in b7 on a 255 table, split over b7/b8 on a 2047 table.
void store_target(Word& word, Wide target, Wide high_extra, TableSize size) noexcept {
    // high_extra reaches b8 on a large table alone; a small table leaves b8 at 0, and other sizes
    // leave both bytes at 0.
    if (size == TableSize::small) {
        store(word, 1, target);
    } else if (size == TableSize::large) {
        // Target 300 is stored as 44 here and 1 in b8.
        store(word, 1, target & 255);
        store(word, 2, high_extra + (target >> 8));
    }
}

}  // namespace

TableSize table_size_of(std::int64_t max_index) noexcept {
    if (max_index == 255) return TableSize::small;
    if (max_index == 2047) return TableSize::large;
    return TableSize::other;
}

const char* byte_fault_message(ByteFault fault) noexcept {
    switch (fault) {
        case ByteFault::too_large: return "value too large to convert to unsigned char";
        case ByteFault::negative: return "can't convert negative value to unsigned char";
        default: return "";
    }
}

Word idle_word(std::int64_t count) noexcept {
    Word w;
    // Multiplying by 16 leaves the low four bits at 0, which is op_idle. Count 1000 gives 16000,
    // stored as 80 3e 00 in hex; the largest count gives 0xffffe0, still within 24 bits.
    const std::uint64_t v = static_cast<std::uint64_t>(count) * 16;
    w.bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)};
    return w;
}

Word loop_word(Opcode opcode, std::int64_t target, std::int64_t counter, TableSize size) noexcept {
    Word w;
    // Wide because a counter saturated at the int64 limits would overflow when multiplied by 16.
    store(w, 0, Wide(counter) * 16 + opcode);
    store_target(w, target, 0, size);
    return w;
}

Word jump_word(std::int64_t target, TableSize size) noexcept {
    Word w;
    store(w, 0, op_jump);
    store_target(w, target, 0, size);
    return w;
}

Word fiber_word(std::int64_t channel, std::int64_t data) noexcept {
    Word w;
    // Data 5 on channel 1 gives 5 * 16 + 7 = 87. The largest data gives 0xfffff7, so the three
    // bytes hold the whole word.
    const std::uint32_t v = static_cast<std::uint32_t>(data * 16 + (channel == 0 ? op_fiber0 : op_fiber1));
    w.bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)};
    return w;
}

Word check_word(std::int64_t target, std::int64_t daisy_chain, std::int64_t flag, std::int64_t feedback_id,
                TableSize size) noexcept {
    Word w;
    // The flag is bit 3, between the opcode and the daisy chain. The feedback identifier goes
    // above the three high target bits of b8, so it is written on a large table alone.
    store(w, 0, Wide(daisy_chain) * 16 + Wide(flag) * 8 + op_check);
    store_target(w, target, Wide(feedback_id) * 8, size);
    return w;
}

Word plain_word(Opcode opcode) noexcept {
    Word w;
    w.bytes[0] = opcode;
    return w;
}

void put_address(std::uint8_t* field, std::uint64_t address) noexcept {
    field[0] = static_cast<std::uint8_t>(address);
    field[1] = static_cast<std::uint8_t>(address >> 8);
    field[2] = static_cast<std::uint8_t>(address >> 16);
}

std::uint32_t get_address(const std::uint8_t* field) noexcept {
    return std::uint32_t(field[0]) | std::uint32_t(field[1]) << 8 | std::uint32_t(field[2]) << 16;
}

std::string hex_groups(const std::uint8_t* fields, bool most_significant_first, const char* separator,
                       std::size_t groups) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t g = 0; g < groups; ++g) {
        if (g > 0) text += separator;
        for (int i = 0; i < 3; ++i) {
            // The bytes 01 02 03 read "010203" in stored order and "030201" with the most
            // significant first; the order of the fields stays the same.
            const std::uint8_t b = fields[3 * g + (most_significant_first ? 2 - i : i)];
            text += k_digits[b >> 4];
            text += k_digits[b & 15];
        }
    }
    return text;
}

WordForm word_form(std::int64_t b6) noexcept {
    // The masks are tried in this order; the first whose bits are all set in b6 names the form.
    static constexpr std::int64_t masks[] = {15, 13, 11, 14, 7, 5, 3, 1, 2, 4};
    // The position of a mask is the WordForm value, so both lists must keep the same order. A mask
    // must also precede those whose bits it contains: 5 before 1 and 4, or a nop would read as a
    // check.
    for (int i = 0; i < 10; ++i)
        if ((b6 & masks[i]) == masks[i]) return static_cast<WordForm>(i);
    return WordForm::idle;  // matches everything
}

bool decode(const std::int64_t* word, std::size_t count, std::string& text) {
    if (count < 1) return false;
    const std::int64_t b6 = word[0];
    const WordForm form = word_form(b6);
    // These forms need b6 alone, so one element is enough for them.
    switch (form) {
        case WordForm::end: text = "END"; return true;
        case WordForm::fiber1: text = "FIBER1"; return true;
        case WordForm::nop: text = "NOP"; return true;
        case WordForm::fiber0: text = "FIBER0"; return true;
        case WordForm::trig: text = "TRIG"; return true;
        case WordForm::wave: text = "WAVE"; return true;
        default: break;
    }
    // The remaining forms read b7 and b8; text is left untouched on this return.
    if (count < 3) return false;
    const std::int64_t b7 = word[1], b8 = word[2];
    switch (form) {
        case WordForm::jump: text = "JUMP->" + std::to_string(b7 + 256 * b8); break;
        case WordForm::cycle_wave:
        case WordForm::cycle_jump:
            // Two bits of the counter are shown, so a stored 5 prints as 1. The mask on b8 keeps
            // the three high target bits.
            text = std::string(form == WordForm::cycle_wave ? "CYCLE=W@" : "CYCLE=J@") + std::to_string(modulo(shift_right(b6, 4), 4)) +
                   "->" + std::to_string(b7 + 256 * (b8 & 7));
            break;
        case WordForm::check:
            // The bytes 57, 44, 41 give ID 41 >> 3 = 5, target 10540 modulo 2048 = 300 and n = 7
            // modulo 2 = 1.
            text = "CHECK ID" + std::to_string(shift_right(b8, 3)) + " jt" + std::to_string(modulo(b7 + 256 * b8, 2048)) +
                   " n" + std::to_string(modulo(shift_right(b6, 3), 2));
            break;
        default:
            // Undoes idle_word: 0x80, 0x3e, 0 gives 8 + 16 * 62 = 1000.
            text = "IDLE:" + std::to_string(shift_right(b6, 4) + 16 * b7 + 4096 * b8);
            break;
    }
    return true;
}

}  // namespace src::skerra
