// The edge of the segment compiler: the compiler's Python state (its completed description, its
// program, the SRAM address list, the table under construction, its scalar attributes) read once
// into the core's structs (core/skerra/compiler), and what a run of the core produced written back.
#pragma once

#include "bind/common/toolkit.hpp"
#include "core/skerra/compiler.hpp"

#include <nanobind/nanobind.h>

#include <deque>
#include <unordered_map>
#include <vector>

namespace src::bind::skerra {

namespace sk = src::skerra;

class SRC_BIND_API CompilerEdge {
public:
    // What a step reads; a part that is not loaded is not looked at (the attributes it would read
    // need not exist yet).
    enum Part : unsigned { program = 1, description = 2, compilation = 4, everything = 7 };

    // `pending`: the compiler's own mapping of the check entries waiting for a to-address (segment
    // key -> entry indexes), read and written with the compilation state.
    CompilerEdge(nb::handle compiler, nb::handle pending, unsigned parts);
    CompilerEdge(const CompilerEdge&) = delete;
    CompilerEdge& operator=(const CompilerEdge&) = delete;

    sk::CompilerInput input;
    sk::CompilerState state;

    // A segment given to a private step with its key (the program's segments are read by the edge).
    sk::Segment segment(nb::handle record, nb::handle key);
    sk::SegmentRef key(nb::handle key);
    sk::Operand operand(nb::handle value) const;

    nb::handle object(sk::ObjectId id) const { return objects_.at(static_cast<std::size_t>(id)); }

    // Runs a core step, writes the state back (also when the step failed) and raises its failure.
    template <class Step>
    auto run(Step&& step) {
        try {
            if constexpr (std::is_void_v<decltype(step())>) {
                step();
                store();
            } else {
                auto result = step();
                store();
                return result;
            }
        } catch (const sk::Fault& fault) {
            store();
            raise_failure(fault);
        } catch (const sk::ScriptError& error) {
            store();
            raise_failure(error);
        }
    }

private:
    nb::handle self_;
    std::vector<nb::object> objects_;
    std::deque<nb::python_error> errors_;
    nb::object program_positions_, description_positions_, waveform_positions_, big_counts_;
    nb::object table_, pending_;
    std::size_t loaded_counters_ = 0;
    sk::ObjectId zero_ = sk::k_no_object;
    std::unordered_map<PyObject*, sk::SegmentRef> keys_;
    bool compilation_ = false, stored_ = false;

    sk::ObjectId keep(nb::handle value);
    sk::ObjectId zero();  // the int 0 (the default of "dds")
    sk::SegmentRef read_key(nb::handle key);
    sk::ErrorId capture(nb::python_error& error);
    sk::ErrorId capture_naming(nb::python_error& error, const sk::SegmentRef& segment, const char* field);
    sk::Value field(nb::handle record, nb::handle name, nb::handle fallback = nb::handle());
    sk::WaveformName waveform_name(nb::handle name, bool present, const char* owner);
    sk::WaveformName name_field(nb::handle record, const char* owner);
    sk::Count count(nb::handle record, const sk::SegmentRef& segment);
    std::int64_t identity(nb::handle exact_int);
    void load_compilation(nb::handle pending);
    void store();
    [[noreturn]] void raise_failure(const sk::Fault& fault);
    [[noreturn]] void raise_failure(const sk::ScriptError& error);
};

}  // namespace src::bind::skerra
