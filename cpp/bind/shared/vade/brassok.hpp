// Brassok: the VADE operation table (src.vade.brassok registers it; the editors of src.vade.fennix
// and src.vade.fennaro fill it natively when they compile).
//
// `opt_table` behaves as a plain Python list of (op_code, op_value) pairs. Instructions of plain
// integers are kept natively until a script first reads `opt_table`; from then on that very list
// is the table (appends go to it) until reset() replaces it. The encoded stream is kept in C++ and
// handed out as `opt_table_bytes` (one bytes object, rebuilt only after a change), so a compile of
// a long program creates no Python objects per instruction.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/script_slot.hpp"
#include "core/vade/instruction.hpp"

#include <nanobind/nanobind.h>

#include <string>
#include <vector>

namespace src::bind::vade {

namespace nb = nanobind;

class SRC_BIND_API Brassok {
public:
    explicit Brassok(nb::handle clock_frequency);

    ScriptSlot clock;  // period of the sequencing clock in ns (int); a script may replace it

    // The Python objects a table holds, for the cyclic garbage collector (bytes hold none).
    template <class F>
    void for_each_object(F&& visit) {
        visit(clock);
        if (list_.is_valid()) visit(list_);
    }

    // The `opt_table` attribute: list of (op_code, op_value), exactly as passed.
    nb::object getOptTable();
    void setOptTable(nb::handle table);

    // Script-facing operations.
    void insertOpt(nb::handle op_code, nb::handle op_value);
    void insertDelay(nb::handle delay);
    void reset();
    nb::bytes getOptTableBytes();
    void setOptTableBytes(nb::handle value);
    nb::list getOptTableDict(nb::handle self);
    void printOptTable(nb::handle self);

    // Native use by the editors.
    void append_program(std::vector<src::vade::Instruction> program);
    const std::string& stream() const { return stream_; }
    double clock_ns() const;  // ZeroDivisionError for a zero clock

private:
    // Appends one pair to the list form (which it creates first when needed).
    void append_pair(nb::handle op_code, nb::handle op_value);
    void append_stream(std::int64_t op, std::int64_t value);
    // The pairs of a program appended to the list form (append_program, while the list is the table).
    void append_pairs(const std::vector<src::vade::Instruction>& program);

    std::vector<src::vade::Instruction> entries_;  // the table while list_ is not set
    // The table once a script has seen it. Script calls (setOptTable, reset) replace it while another
    // call may be walking it: read it into an owned local.
    ScriptSlot list_;
    std::string stream_;
    ScriptSlot stream_object_;  // cached bytes of stream_, reset on every change
    // Counts the times entries_ stopped being the table or were emptied (reset, setOptTable, the
    // list made of them): a walk of entries_ that a signal handler may interrupt checks it.
    std::uint64_t replacements_ = 0;
};

// The name of an op code: opt_key_dict's entry, else "通道{}" with the code.
SRC_BIND_API nb::object decode_op(nb::handle self, nb::handle opt_key);

}  // namespace src::bind::vade
