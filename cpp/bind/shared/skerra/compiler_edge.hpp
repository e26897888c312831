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

// A completed description put in program order, as the ordering step orders it, kept in C++ until
// a script asks for the mappings made of it (the program and its look-up table).
// Hidden like nanobind's objects it holds: it is all inline, so nothing of it is exported.
struct __attribute__((visibility("hidden"))) ProgramPlan {
    std::vector<nb::object> keys, records;  // the completed description, in its order
    std::vector<bool> is_wave;
    std::vector<sk::OrderedRecord> order;   // one per record
    // Per record with a connecting jump before it: the jump's key and the "waveType" of the wave
    // it leaves from; empty objects elsewhere.
    std::vector<nb::object> connection_keys, connection_names;
    bool indexed_by_position = false;  // each record's "index" is its position (as just linked)
    // Per record, its type when known from a plain record with text as its "type", or missing
    // from a plain record without one; k_type_unread otherwise (empty: none known).
    static constexpr std::uint8_t k_type_unread = 255;
    std::vector<std::uint8_t> types;
    // Per record, its "waveType" when read with its type (`read`; `name` empty: it has none);
    // empty: none read.
    struct KnownName {
        nb::object name;
        bool read = false;
    };
    std::vector<KnownName> wave_types;

    template <class F>
    void for_each_object(F&& f) {
        for (auto* objects : {&keys, &records, &connection_keys, &connection_names})
            for (nb::object& o : *objects) f(o);
        for (KnownName& known : wave_types) f(known.name);
    }
};

// The segment type a record's "type" names (unknown for anything else).
SRC_BIND_API sk::SegmentType segment_type_of(nb::handle type);

class SRC_BIND_API CompilerEdge {
public:
    // What a step reads; a part that is not loaded is not looked at (the attributes it would read
    // need not exist yet).
    enum Part : unsigned { program = 1, description = 2, compilation = 4, everything = 7 };

    // `pending`: the compiler's own mapping of the check entries waiting for a to-address (segment
    // key -> entry indexes), read and written with the compilation state.
    CompilerEdge(nb::handle compiler, nb::handle pending, unsigned parts);
    // Everything, the program and the description read from `plan` (the compiler's mappings of
    // them not made yet).
    CompilerEdge(nb::handle compiler, nb::handle pending, const ProgramPlan& plan);
    ~CompilerEdge();
    CompilerEdge(const CompilerEdge&) = delete;
    CompilerEdge& operator=(const CompilerEdge&) = delete;

    sk::CompilerInput input;
    sk::CompilerState state;

    // A segment given to a private step with its key (the program's segments are read by the edge).
    // `known_wave_type`: its "waveType" when already read.
    // `known_type`: its type as ProgramPlan::types holds it.
    // `known_key`: the key's reference when already known.
    sk::Segment segment(nb::handle record, nb::handle key, const sk::WaveformName* known_wave_type = nullptr,
                        std::uint8_t known_type = ProgramPlan::k_type_unread, const sk::SegmentRef* known_key = nullptr);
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
    bool keys_indexed_ = true;  // keys_ holds the plan's keys (made on the first look-up by object)
    // The plan's keys by description position; the connecting jumps' keys by their wave's position.
    std::vector<sk::SegmentRef> plan_refs_, connection_refs_;
    bool compilation_ = false, stored_ = false;
    const ProgramPlan* plan_ = nullptr;  // the positions mappings are made from it on demand
    // A record of the plan's program: its entry index, its record's position in the description,
    // and whether it is the connecting jump before that record.
    struct PlanStep {
        std::int64_t index;
        std::size_t position;
        bool connection;
    };
    std::vector<PlanStep> steps_;  // in entry order

    // `index`: the record's "index" when known (not below 0), else read.
    void load_description(nb::handle key, nb::handle record, std::int64_t index = -1,
                          std::uint8_t known_type = ProgramPlan::k_type_unread);
    void load_description(const sk::SegmentRef& key, nb::handle record, std::int64_t index, std::uint8_t known_type,
                          const ProgramPlan::KnownName* known_name = nullptr);
    void index_plan_keys();
    static std::vector<PlanStep> plan_steps(const ProgramPlan& plan);
    void know_plan_keys();
    void load_plan_description();
    void load_plan_program();
    sk::Segment plan_segment(std::size_t i);
    bool read_type(sk::Segment& s, nb::handle record, std::uint8_t known_type);
    void read_to_seg(sk::Segment& s, nb::handle record, nb::handle key, bool key_by_default);
    void read_required_key(nb::handle record, nb::handle name, sk::SegmentRef& ref, bool& missing);
    void read_dds(sk::Segment& s, nb::handle record);
    void load_program_item(nb::handle key, nb::handle record);
    void describe(sk::SegmentRef& ref, nb::handle key);
    void known_key(sk::SegmentRef& ref, nb::handle key, std::int64_t program, std::int32_t description);
    void make_positions();
    void append_entries();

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
