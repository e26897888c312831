// The segment compiler's rules, on descriptions built here the way the binding reads them.
#include "core/skerra/compiler.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace sk = src::skerra;
using sk::SegmentType;

// A description of segments (key, type, waveform) over an address list, completed and ordered as
// the compiler's pipeline does: opening nop, the segments, closing end, a connecting jump between
// adjacent waves. Segment fields are set by the test through `segment(key)`.
class Description {
public:
    struct SegmentDraft {
        std::string key;
        SegmentType type;
        int waveform = -1;  // waves: index into the address list, -1 for none ("waveType" absent)
    };

    Description(std::vector<std::pair<std::int64_t, std::int64_t>> spans, std::vector<SegmentDraft> drafts) {
        for (const auto& [start, end] : spans) {
            sk::Waveform w;
            w.start = sk::Operand::of(start);
            w.end = sk::Operand::of(end);
            input.waveforms.push_back(w);
        }
        drafts.insert(drafts.begin(), {"nop", SegmentType::nop});
        drafts.push_back({"end", SegmentType::end});
        std::vector<bool> waves;
        for (const SegmentDraft& s : drafts) waves.push_back(s.type == SegmentType::wave);
        const std::vector<sk::OrderedRecord> plan = sk::plan_order(waves);
        for (std::size_t p = 0; p < drafts.size(); ++p) {
            sk::DescriptionItem item;
            item.key = ref(drafts[p].key, static_cast<std::int64_t>(p));
            item.is_wave = waves[p];
            item.wave_type = name(drafts[p], drafts[p].key);
            item.index = value(static_cast<std::int64_t>(p));
            input.description.push_back(item);
        }
        // The program: each segment at its entry index, a connecting jump before a wave after a wave.
        for (std::size_t p = 0; p < drafts.size(); ++p) {
            if (plan[p].connection_before) {
                const SegmentDraft& from = drafts[static_cast<std::size_t>(plan[p].connection_from)];
                sk::ProgramItem jump;
                sk::Segment& segment = input.segments.emplace_back();
                segment.type = SegmentType::jump;
                segment.key = ref("/*" + from.key + "->" + drafts[p].key + "*/", -1);
                segment.from_seg = input.description[static_cast<std::size_t>(plan[p].connection_from)].key;
                segment.to_seg = input.description[p].key;
                segment.has_connection = true;
                segment.connection = name(from, from.key);
                jump.index = value(plan[p].index - 1);
                jump.waveoffset = value(plan[p].connection_waveoffset);
                input.program.push_back(jump);
            }
            sk::ProgramItem item;
            sk::Segment& segment = input.segments.emplace_back();
            segment.type = drafts[p].type;
            segment.key = input.description[p].key;
            segment.wave_type = input.description[p].wave_type;
            segment.to_seg = segment.key;
            item.is_wave = waves[p];
            item.index = value(plan[p].index);
            item.waveoffset = value(plan[p].waveoffset);
            input.program.push_back(item);
        }
        for (std::size_t i = 0; i < input.program.size(); ++i) {
            sk::SegmentRef& key = input.segments[i].key;
            key.program = static_cast<std::int64_t>(i);
            for (sk::DescriptionItem& d : input.description)
                if (std::string(d.key.text) == key.text) d.key.program = key.program;
        }
        for (sk::Segment& segment : input.segments) {
            segment.to_seg = resolved(segment.to_seg.text);
            segment.from_seg = resolved(segment.from_seg.text);
        }
        input.end_key = resolved("end");
        input.table.max_index = 255;
        input.first_wave_index = sk::Operand::of(1);
        state.last_from.loaded = none();
    }

    // A key of the program, with its positions, for fields that name one.
    sk::SegmentRef resolved(const std::string& key) const {
        for (const sk::Segment& segment : input.segments)
            if (key == segment.key.text) return segment.key;
        return sk::SegmentRef{};
    }
    sk::Segment& segment(const std::string& key) {
        for (sk::Segment& segment : input.segments)
            if (key == segment.key.text) return segment;
        throw std::out_of_range(key);
    }

    // Runs the whole program; the entries' (opcode, from, to).
    std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> compile() {
        for (std::size_t i = 0; i < input.program.size(); ++i) {  // what the look-ups read of each segment
            input.program[i].key = input.segments[i].key;
            input.program[i].wave_type = input.segments[i].wave_type;
        }
        sk::Compilation(input, state).run();
        std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> out;
        for (const sk::NewEntry& e : state.entries)
            out.emplace_back(e.bytes[6] & 15, sk::get_address(e.bytes.data()), sk::get_address(e.bytes.data() + 3));
        return out;
    }

    static sk::Value value(std::int64_t v) {
        sk::Value out;
        out.state = sk::Value::State::present;
        out.operand = sk::Operand::of(v);
        return out;
    }
    static sk::Operand none() {
        sk::Operand o;
        o.kind = sk::Operand::Kind::other;
        o.type_name = "NoneType";
        return o;
    }

    sk::CompilerInput input;
    sk::CompilerState state;

private:
    sk::SegmentRef ref(const std::string& key, std::int64_t description) {
        sk::SegmentRef r;
        r.text = input.texts.emplace_back(key).c_str();
        r.description = static_cast<std::int32_t>(description);
        return r;
    }
    sk::WaveformName name(const SegmentDraft& s, const std::string& owner) {
        sk::WaveformName n;
        n.present = s.waveform >= 0;
        n.waveform = s.waveform;
        n.owner_text = input.texts.emplace_back(owner).c_str();
        return n;
    }
};

sk::Count loop(std::int64_t limit) {
    sk::Count c;
    c.value = sk::Operand::of(limit);
    c.identity = limit;
    return c;
}

using Entries = std::vector<std::tuple<int, std::uint32_t, std::uint32_t>>;

// A wave loops on its own waveform (cycle, from its end to its start); a loop over segments
// (realcycle) leaves from the entry after the wave and lands on the target's waveform.
TEST(Compiler, LoopsLandOnTheWaveformsTheyRepeat) {
    Description d({{64, 100}}, {{"A", SegmentType::wave, 0}, {"L", SegmentType::cycle}});
    d.segment("A").count = loop(2);
    d.segment("L").count = loop(3);
    d.segment("L").to_seg = d.resolved("A");
    EXPECT_EQ(d.compile(), (Entries{{sk::op_nop, 63, 63}, {sk::op_cycle, 100, 64}, {sk::op_realcycle, 101, 64},
                                    {sk::op_end, 102, 102}}));
    ASSERT_EQ(d.state.counters.size(), 2u);
}

// Entries before the first wave count back from its first address; after a wave, on from its end.
TEST(Compiler, IdlesArePlacedByTheirDistanceFromAWave) {
    Description d({{64, 100}, {120, 150}},
                  {{"I", SegmentType::idle}, {"W1", SegmentType::wave, 0}, {"J", SegmentType::idle},
                   {"W2", SegmentType::wave, 1}});
    d.input.first_wave_index = sk::Operand::of(2);
    d.segment("I").idle_count = Description::value(5);
    d.segment("J").idle_count = Description::value(6);
    const Entries entries = d.compile();
    EXPECT_EQ(entries[0], std::make_tuple(int(sk::op_nop), 62u, 62u));
    EXPECT_EQ(entries[1], std::make_tuple(int(sk::op_idle), 63u, 63u));
    EXPECT_EQ(entries[3], std::make_tuple(int(sk::op_idle), 101u, 101u));
}

// Loop counts share a counter by value; a fifth distinct count is refused.
TEST(Compiler, CountersAreAllocatedByValue) {
    Description d({{64, 100}}, {{"A", SegmentType::wave, 0}});
    sk::Compilation c(d.input, d.state);
    std::vector<std::int64_t> indexes;
    for (std::int64_t limit : {5, 200, 5, 7, 20}) {
        d.segment("A").count = loop(limit);
        c.wave_segment(d.segment("A"));
        indexes.push_back(d.state.entries.back().bytes[6] >> 4);
    }
    EXPECT_EQ(indexes, (std::vector<std::int64_t>{0, 1, 0, 2, 3}));
    d.segment("A").count = loop(6);
    try {
        c.wave_segment(d.segment("A"));
        FAIL() << "a fifth distinct count was allocated";
    } catch (const sk::Fault& fault) {
        EXPECT_EQ(fault.kind(), sk::FaultKind::assertion);
        EXPECT_EQ(fault.message(), "计数器使用超出数量限制: 4");
    }
}

// Every check leading to an idle gets the idle's address - 1 as its to-address.
TEST(Compiler, EveryCheckIntoAnIdleIsPatched) {
    Description d({{64, 100}, {120, 150}},
                  {{"A", SegmentType::wave, 0}, {"K1", SegmentType::check}, {"K2", SegmentType::check},
                   {"I", SegmentType::idle}, {"B", SegmentType::wave, 1}});
    for (const char* key : {"K1", "K2"}) {
        sk::Segment& check = d.segment(key);
        check.daisy_chain = check.flag = check.feedback_id = Description::value(0);
        check.to_seg = d.resolved("I");
    }
    d.segment("I").idle_count = Description::value(4);
    const Entries entries = d.compile();
    EXPECT_EQ(std::get<2>(entries[2]), 102u);
    EXPECT_EQ(std::get<2>(entries[3]), 102u);
    EXPECT_EQ(std::get<1>(entries[4]), 103u);
}

// A wave without "waveType" plays its key's waveform, but nothing can be placed from it; the error
// names the wave, not the idle that read it.
TEST(Compiler, AWaveWithoutWaveTypeNamesItselfInTheError) {
    Description d({{64, 100}}, {{"w", SegmentType::wave}, {"I", SegmentType::idle}});
    d.segment("w").own_name.present = true;
    d.segment("w").own_name.waveform = 0;
    d.segment("I").idle_count = Description::value(2);
    try {
        d.compile();
        FAIL() << "an idle was placed from a wave without a waveform name";
    } catch (const sk::Fault& fault) {
        EXPECT_EQ(fault.kind(), sk::FaultKind::type_error);
        EXPECT_EQ(fault.message(), "[w] 指令段格式错误，无法解析的波形，未设置waveType");
    }
    EXPECT_EQ(d.state.entries.size(), 2u);  // the nop and the wave's loop
}

TEST(Compiler, FirstWaveIndexCountsTheOpeningNop) {
    EXPECT_EQ(sk::first_wave_index({SegmentType::wave, SegmentType::wave}), 1);
    EXPECT_EQ(sk::first_wave_index({SegmentType::idle, SegmentType::wave}), 2);
    EXPECT_EQ(sk::first_wave_index({SegmentType::nop, SegmentType::wave}), 1);
    EXPECT_EQ(sk::first_wave_index({SegmentType::idle, SegmentType::trig}), 0);
}

}  // namespace
