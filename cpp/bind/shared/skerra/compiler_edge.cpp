#include "bind/shared/skerra/compiler_edge.hpp"

#include "bind/common/dicts.hpp"
#include "bind/common/interrupt.hpp"
#include "bind/shared/skerra/operand.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

namespace src::bind::skerra {

namespace {

using sk::ObjectId;
using sk::SegmentType;

// record.get(name), nothing when the record lacks it: a dict is read directly, any other record
// through its own get (the host's errors either way).
std::optional<nb::object> lookup(nb::handle record, nb::handle name) {
    if (is_exact_dict(record)) {
        const nb::handle v = dict_lookup(record, name);
        if (v.is_valid()) return nb::borrow(v);
        return std::nullopt;
    }
    static const nb::handle absent = builtin_attr("object")().release();  // a marker no record holds
    nb::object v = record.attr("get")(name, absent);
    if (v.is(absent)) return std::nullopt;
    return v;
}

SegmentType type_named(nb::handle type) {
    static const std::pair<const char*, SegmentType> names[] = {
        {"nop", SegmentType::nop},     {"end", SegmentType::end},     {"cycle", SegmentType::cycle},
        {"wave", SegmentType::wave},   {"fiber", SegmentType::fiber}, {"idle", SegmentType::idle},
        {"trig", SegmentType::trig},   {"check", SegmentType::check}, {"jump", SegmentType::jump},
        {"checkOK", SegmentType::check_ok}};
    // Text looks its type up at once; anything else is compared with each name as the host does.
    static const nb::handle by_name = [] {
        nb::dict d;
        for (const auto& [name, kind] : names) d[name] = static_cast<int>(kind);
        return d.release();
    }();
    // The names as the host interns them: a description written in a script holds these very
    // objects, so most types are known by identity.
    static const nb::handle interned_names[] = {interned("nop"),  interned("end"),   interned("cycle"), interned("wave"),
                                                interned("fiber"), interned("idle"),  interned("trig"),  interned("check"),
                                                interned("jump"), interned("checkOK")};
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (type.is(interned_names[i])) return names[i].second;
    if (is_exact_str(type)) {
        const nb::handle kind = dict_lookup(by_name, type);
        return kind.is_valid() ? static_cast<SegmentType>(nb::cast<int>(kind)) : SegmentType::unknown;
    }
    for (const auto& [name, kind] : names)
        if (text_equals(type, name)) return kind;
    return SegmentType::unknown;
}

bool assertions_on() {
    static const bool on = nb::cast<int>(module_attr("sys", "flags").attr("optimize")) == 0;
    return on;
}

// A key -> position mapping of a mapping's keys, in its order, and the (key, value) pairs.
nb::object positions_of(nb::handle pairs) {
    nb::dict positions;
    for (std::size_t i = 0; i < list_size(pairs); ++i) positions[pair_key(list_item(pairs, i))] = nb::int_(i);
    return std::move(positions);
}

std::int64_t position_in(nb::handle positions, nb::handle key) {
    if (!positions.is_valid()) return -1;
    const nb::handle p = dict_lookup(positions, key);
    return p.is_valid() ? nb::cast<std::int64_t>(p) : -1;
}

// The buffer of one kind of record kept from one compilation to the next (the host's lock guards
// it): a long description's records take hundreds of kilobytes, and memory that the allocator maps
// fresh for each compilation and unmaps after it costs more than reading the records. A buffer of
// more than k_kept_records records is not kept.
template <class Record>
class KeptBuffer {
public:
    static constexpr std::size_t k_kept_records = 4096;

    // The kept buffer (empty, its capacity kept), or a new one when none is kept (a compilation
    // run from a script's step during another one).
    static std::vector<Record> take() {
        std::vector<Record> buffer;
        buffer.swap(kept());
        return buffer;
    }
    static void give_back(std::vector<Record>& buffer) {
        if (buffer.capacity() > k_kept_records || buffer.capacity() <= kept().capacity()) return;
        buffer.clear();
        kept().swap(buffer);
    }

private:
    static std::vector<Record>& kept() {
        static std::vector<Record> buffer;
        return buffer;
    }
};

nb::object object_of(const sk::Operand& v) {
    if (v.is_none()) return nb::none();
    if (v.kind == sk::Operand::Kind::real) return nb::float_(v.real);
    return nb::int_(v.value);
}

}  // namespace

CompilerEdge::CompilerEdge(nb::handle compiler, nb::handle pending, unsigned parts) : self_(compiler) {
    input.none = keep(nb::none());
    nb::object program_pairs, description_pairs;
    if (parts & program) {
        program_pairs = item_pairs(self_.attr("_jts"));
        program_positions_ = positions_of(program_pairs);
    }
    if (parts & description) {
        description_pairs = item_pairs(self_.attr("settings"));
        description_positions_ = positions_of(description_pairs);
    }
    if (parts & compilation) load_compilation(pending);
    const std::size_t records = (program_pairs.is_valid() ? nb::len(program_pairs) : 0) +
                                (description_pairs.is_valid() ? nb::len(description_pairs) : 0);
    objects_.reserve(objects_.size() + 6 * records);
    cancel::Checkpoint checkpoint = signal_checkpoint();  // a long description answers Ctrl-C
    if (description_pairs.is_valid()) {
        input.description.reserve(nb::len(description_pairs));
        for (nb::handle pair : description_pairs) {
            checkpoint.step();
            load_description(pair_key(pair), pair_value(pair));
        }
    }
    if (program_pairs.is_valid()) {
        input.program.reserve(nb::len(program_pairs));
        input.segments.reserve(nb::len(program_pairs));
        for (nb::handle pair : program_pairs) {
            checkpoint.step();
            load_program_item(pair_key(pair), pair_value(pair));
        }
    }
}

CompilerEdge::CompilerEdge(nb::handle compiler, nb::handle pending, const ProgramPlan& plan)
    : self_(compiler), plan_(&plan), steps_(plan_steps(plan)) {
    input.description = KeptBuffer<sk::DescriptionItem>::take();
    input.program = KeptBuffer<sk::ProgramItem>::take();
    input.none = keep(nb::none());
    objects_.reserve(4 * steps_.size() + 8);
    know_plan_keys();
    load_compilation(pending);
    load_plan_description();
    load_plan_program();
    // Each segment is read as the compilation reaches it.
    input.segment_at = [this](std::size_t i) { return plan_segment(i); };
}

CompilerEdge::~CompilerEdge() {
    KeptBuffer<sk::DescriptionItem>::give_back(input.description);
    KeptBuffer<sk::ProgramItem>::give_back(input.program);
}

// The program: every record at its entry index, a connecting jump at the entry before its wave.
std::vector<CompilerEdge::PlanStep> CompilerEdge::plan_steps(const ProgramPlan& plan) {
    const std::size_t n = plan.keys.size();
    std::vector<PlanStep> steps;
    steps.reserve(n + n / 2);
    for (std::size_t p = 0; p < n; ++p) {
        const sk::OrderedRecord& r = plan.order[p];
        if (r.connection_before) steps.push_back({r.index - 1, p, true});
        steps.push_back({r.index, p, false});
    }
    std::stable_sort(steps.begin(), steps.end(), [](const PlanStep& a, const PlanStep& b) { return a.index < b.index; });
    return steps;
}

// Each plan key's reference, by position; the identity index of them is made only when a key that
// is not the plan's own at a known position is looked up (an equal key of another object is then
// looked up by value).
void CompilerEdge::know_plan_keys() {
    const std::size_t n = plan_->keys.size();
    std::vector<std::int64_t> program_at(n, -1);
    for (std::size_t i = 0; i < steps_.size(); ++i)
        if (!steps_[i].connection) program_at[steps_[i].position] = static_cast<std::int64_t>(i);
    plan_refs_.resize(n);
    connection_refs_.resize(n);
    for (std::size_t p = 0; p < n; ++p)
        known_key(plan_refs_[p], plan_->keys[p], program_at[p], static_cast<std::int32_t>(p));
    for (std::size_t i = 0; i < steps_.size(); ++i)
        if (steps_[i].connection)
            known_key(connection_refs_[steps_[i].position], plan_->connection_keys[steps_[i].position],
                      static_cast<std::int64_t>(i), -1);
    keys_indexed_ = false;
}

void CompilerEdge::load_plan_description() {
    const ProgramPlan& plan = *plan_;
    cancel::Checkpoint checkpoint = signal_checkpoint();  // a long description answers Ctrl-C
    input.description.reserve(plan.keys.size());
    for (std::size_t p = 0; p < plan.keys.size(); ++p) {
        checkpoint.step();
        load_description(plan_refs_[p], plan.records[p], plan.indexed_by_position ? static_cast<std::int64_t>(p) : -1,
                         plan.types.empty() ? ProgramPlan::k_type_unread : plan.types[p],
                         plan.wave_types.empty() ? nullptr : &plan.wave_types[p]);
    }
}

void CompilerEdge::load_plan_program() {
    const auto integer = [](std::int64_t v) {
        sk::Value value;
        value.state = sk::Value::State::present;
        value.operand = sk::Operand::of(v);
        return value;
    };
    input.program.reserve(steps_.size());
    for (const PlanStep& step : steps_) {
        const sk::OrderedRecord& r = plan_->order[step.position];
        sk::ProgramItem& item = input.program.emplace_back();
        item.index = integer(step.index);
        item.waveoffset = integer(step.connection ? r.connection_waveoffset : r.waveoffset);
        item.key = step.connection ? connection_refs_[step.position] : plan_refs_[step.position];
        if (!step.connection) {
            item.is_wave = plan_->is_wave[step.position];
            item.wave_type = input.description[step.position].wave_type;  // the same record's "waveType"
        }
    }
}

sk::Segment CompilerEdge::plan_segment(std::size_t i) {
    const PlanStep& step = steps_.at(i);
    const sk::OrderedRecord& r = plan_->order[step.position];
    try {
        if (!step.connection) {  // its "waveType" was read with the description
            const sk::DescriptionItem& described = input.description[step.position];
            return segment(plan_->records[step.position], plan_->keys[step.position],
                           described.unreadable == sk::k_no_error ? &described.wave_type : nullptr,
                           plan_->types.empty() ? ProgramPlan::k_type_unread : plan_->types[step.position],
                           &plan_refs_[step.position]);
        }
        // The jump the ordering step puts between two adjacent waves.
        sk::Segment s;
        s.key = connection_refs_[step.position];
        s.type = SegmentType::jump;
        s.from_seg = plan_refs_[static_cast<std::size_t>(r.connection_from)];
        s.to_seg = plan_refs_[step.position];
        s.has_connection = true;
        s.connection = waveform_name(plan_->connection_names[step.position], true, s.from_seg.text);
        return s;
    } catch (nb::python_error& e) {
        throw sk::ScriptError::raised(capture(e));
    }
}

void CompilerEdge::load_description(nb::handle key, nb::handle record, std::int64_t index, std::uint8_t known_type) {
    load_description(this->key(key), record, index, known_type);
}

void CompilerEdge::load_description(const sk::SegmentRef& key, nb::handle record, std::int64_t index,
                                    std::uint8_t known_type, const ProgramPlan::KnownName* known_name) {
    sk::DescriptionItem& item = input.description.emplace_back();
    item.key = key;
    item.record = keep(record);
    try {
        const SegmentType kind = known_type != ProgramPlan::k_type_unread
                                     ? (static_cast<SegmentType>(known_type) == SegmentType::missing
                                            ? type_named(nb::none())
                                            : static_cast<SegmentType>(known_type))
                                     : type_named(lookup(record, SRC_TEXT("type")).value_or(nb::none()));
        item.is_wave = kind == SegmentType::wave;
        item.is_check = kind == SegmentType::check;
        item.wave_type = known_name != nullptr && known_name->read
                             ? waveform_name(known_name->name, known_name->name.is_valid(), item.key.text)
                             : name_field(record, item.key.text);
        if (index >= 0) {
            item.index.state = sk::Value::State::present;
            item.index.operand = sk::Operand::of(index);
        } else {
            item.index = field(record, SRC_TEXT("index"));
        }
        if (item.is_check) {
            const std::optional<nb::object> to = lookup(record, SRC_TEXT("toSeg"));
            item.has_to_seg = to.has_value() && !to->is_none();
            if (item.has_to_seg) item.to_seg = this->key(*to);
        }
    } catch (nb::python_error& e) {
        item.unreadable = capture(e);
    }
}

void CompilerEdge::load_program_item(nb::handle key, nb::handle record) {
    sk::ProgramItem& item = input.program.emplace_back();
    sk::Segment& s = input.segments.emplace_back();
    item.record = keep(record);
    item.index = field(record, SRC_TEXT("index"));
    item.waveoffset = field(record, SRC_TEXT("waveoffset"));
    nb::object segment;
    try {
        segment = record[SRC_TEXT("segment")];
    } catch (nb::python_error& missing) {
        item.segment_error = capture(missing);
        s.key = this->key(key);
    }
    if (segment.is_valid()) {
        s = this->segment(segment, key);
        item.is_wave = s.type == SegmentType::wave;
    }
    item.key = s.key;
    item.wave_type = s.wave_type;
}

// The positions of a plan's keys as mappings, for a key that is not one of its key objects.
void CompilerEdge::make_positions() {
    if (plan_ == nullptr || program_positions_.is_valid()) return;
    nb::dict description, program;
    for (std::size_t p = 0; p < plan_->keys.size(); ++p) description[plan_->keys[p]] = nb::int_(p);
    index_plan_keys();
    for (const auto& [object, ref] : keys_)
        if (ref.program >= 0) program[nb::handle(object)] = nb::int_(ref.program);
    description_positions_ = std::move(description);
    program_positions_ = std::move(program);
}

sk::SegmentType segment_type_of(nb::handle type) { return type_named(type); }

// ---------------------------------------------------------------- values

sk::ObjectId CompilerEdge::keep(nb::handle value) {
    objects_.push_back(nb::borrow(value));
    return static_cast<sk::ObjectId>(objects_.size() - 1);
}

sk::ObjectId CompilerEdge::zero() {
    if (zero_ == sk::k_no_object) zero_ = keep(nb::int_(0));
    return zero_;
}

sk::ErrorId CompilerEdge::capture(nb::python_error& error) {
    errors_.push_back(error);
    return static_cast<sk::ErrorId>(errors_.size() - 1);
}

sk::ErrorId CompilerEdge::capture_naming(nb::python_error& error, const sk::SegmentRef& segment, const char* field) {
    // The same kind of error, its text naming the segment and the field, the host's error as its cause.
    try {
        nb::raise_from(error, error.type(), "[%s] %s: %s", segment.text, field,
                       text_of(src::bind::error_value(error)).c_str());
    } catch (nb::python_error& named) {
        return capture(named);
    } catch (...) {
        // An error class that cannot be built from a text keeps the host's own error.
    }
    return capture(error);
}

sk::Operand CompilerEdge::operand(nb::handle value) const { return operand_of(value); }

sk::Value CompilerEdge::field(nb::handle record, nb::handle name, nb::handle fallback) {
    sk::Value v;
    try {
        std::optional<nb::object> found = lookup(record, name);
        if (!found && !fallback.is_valid()) return v;
        const nb::handle value = found ? nb::handle(*found) : fallback;
        v.state = sk::Value::State::present;
        v.object = keep(value);
        v.operand = operand_of(value);
    } catch (nb::python_error& e) {
        v.state = sk::Value::State::error;
        v.error = capture(e);
    }
    return v;
}

sk::SegmentRef CompilerEdge::key(nb::handle key) {
    // A description refers to the same keys again and again: each is read once.
    index_plan_keys();
    const auto known = keys_.find(key.ptr());
    if (known != keys_.end()) return known->second;
    sk::SegmentRef ref = read_key(key);
    keys_.emplace(key.ptr(), ref);
    return ref;
}

void CompilerEdge::describe(sk::SegmentRef& ref, nb::handle key) {
    ref.key = keep(key);
    // Exact text is held by the edge (objects_) and immutable: its own UTF-8 is the message text.
    const char* utf8 = exact_text_utf8(key);
    ref.text = utf8 != nullptr ? utf8 : input.texts.emplace_back(text_of(key)).c_str();
    ref.is_text = is_exact_str(key);
    // A copy: script code that runs before the refusal reads it may rename the class, freeing the name.
    if (!ref.is_text) ref.type_name = input.texts.emplace_back(class_name(key)).c_str();
}

void CompilerEdge::known_key(sk::SegmentRef& ref, nb::handle key, std::int64_t program, std::int32_t description) {
    describe(ref, key);
    ref.program = program;
    ref.description = description;
}

// The plan's keys by identity, in the order the plan holds them (the first of equal objects wins).
void CompilerEdge::index_plan_keys() {
    if (keys_indexed_) return;
    keys_indexed_ = true;
    keys_.reserve(plan_refs_.size() + connection_refs_.size() + 8);
    for (std::size_t p = 0; p < plan_refs_.size(); ++p) keys_.emplace(plan_->keys[p].ptr(), plan_refs_[p]);
    for (std::size_t p = 0; p < connection_refs_.size(); ++p)
        if (plan_->order[p].connection_before) keys_.emplace(plan_->connection_keys[p].ptr(), connection_refs_[p]);
}

sk::SegmentRef CompilerEdge::read_key(nb::handle key) {
    sk::SegmentRef ref;
    describe(ref, key);
    make_positions();
    try {
        ref.program = position_in(program_positions_, key);
        ref.description = static_cast<std::int32_t>(position_in(description_positions_, key));
    } catch (nb::python_error& e) {
        ref.lookup_error = capture(e);
    }
    return ref;
}

sk::WaveformName CompilerEdge::waveform_name(nb::handle name, bool present, const char* owner) {
    sk::WaveformName n;
    n.present = present;
    n.owner_text = owner;
    if (!present) return n;
    n.none = name.is_none();
    n.name = keep(name);
    try {
        n.waveform = static_cast<std::int32_t>(position_in(waveform_positions_, name));
    } catch (nb::python_error&) {
        n.waveform = -1;  // a name the list cannot hold is a name it lacks
    }
    if (n.waveform < 0) {  // its text, for the refusal that may follow
        const char* utf8 = exact_text_utf8(name);
        try {
            n.text = utf8 != nullptr ? utf8 : input.texts.emplace_back(text_of(name)).c_str();  // held in objects_
        } catch (nb::python_error&) {
            n.text = "?";
        }
    }
    return n;
}

sk::WaveformName CompilerEdge::name_field(nb::handle record, const char* owner) {
    const std::optional<nb::object> name = lookup(record, SRC_TEXT("waveType"));
    return waveform_name(name ? nb::handle(*name) : nb::handle(), name.has_value(), owner);
}

std::int64_t CompilerEdge::identity(nb::handle exact_int) {
    std::int64_t v = 0;
    if (exact_int64(exact_int, v) && v >= 0) return v;
    // Beyond int64 (or below 0): a number of its own, negative, the same for equal values.
    if (!big_counts_.is_valid()) big_counts_ = nb::dict();
    const nb::handle known = dict_lookup(big_counts_, exact_int);
    if (known.is_valid()) return nb::cast<std::int64_t>(known);
    const std::int64_t id = -1 - static_cast<std::int64_t>(dict_size(big_counts_));
    big_counts_[exact_int] = nb::int_(id);
    return id;
}

sk::Count CompilerEdge::count(nb::handle record, const sk::SegmentRef& segment) {
    sk::Count c;
    const sk::Value v = field(record, SRC_TEXT("count"), nb::int_(1));
    if (v.state == sk::Value::State::error) {
        c.kind = sk::Count::Kind::error;
        c.error = v.error;
        return c;
    }
    const nb::handle value = object(v.object);
    c.object = v.object;
    c.value = v.operand;
    if (v.operand.kind == sk::Operand::Kind::exact_int) {
        c.kind = v.operand.value < 0 ? sk::Count::Kind::negative : v.operand.value == 0 ? sk::Count::Kind::none
                                                                                        : sk::Count::Kind::loop;
        if (c.kind == sk::Count::Kind::loop) c.identity = identity(value);
        return c;
    }
    try {
        if (compare(value, 0, Py_LT)) {
            c.kind = sk::Count::Kind::negative;
        } else if (compare(value, 1, Py_GE)) {
            c.kind = sk::Count::Kind::loop;
            if (is_exact_int(value)) c.identity = identity(value);
        } else {
            c.kind = sk::Count::Kind::none;
        }
    } catch (nb::python_error& e) {
        c.kind = sk::Count::Kind::error;
        c.error = capture_naming(e, segment, "count");
    }
    return c;
}

// ---------------------------------------------------------------- segments

sk::Segment CompilerEdge::segment(nb::handle record, nb::handle key, const sk::WaveformName* known_wave_type,
                                  std::uint8_t known_type, const sk::SegmentRef* known_key) {
    sk::Segment s;
    s.key = known_key != nullptr ? *known_key : this->key(key);
    if (!read_type(s, record, known_type)) return s;
    switch (s.type) {
        case SegmentType::wave:
            s.wave_type = known_wave_type != nullptr ? *known_wave_type : name_field(record, s.key.text);
            if (!s.wave_type.present) s.own_name = waveform_name(key, true, s.key.text);  // plays the key
            read_to_seg(s, record, key, true);
            read_dds(s, record);
            s.count = count(record, s.key);
            break;
        case SegmentType::cycle:
            read_to_seg(s, record, key, true);
            s.count = count(record, s.key);
            break;
        case SegmentType::jump:
            read_required_key(record, SRC_TEXT("fromSeg"), s.from_seg, s.from_seg_missing);
            read_required_key(record, SRC_TEXT("toSeg"), s.to_seg, s.to_seg_missing);
            s.has_connection = contains(record, SRC_TEXT("connection"));
            if (s.has_connection) s.connection = waveform_name(nb::object(record[SRC_TEXT("connection")]), true, s.key.text);
            break;
        case SegmentType::check:
            s.daisy_chain = field(record, SRC_TEXT("daisyChain"));
            s.flag = field(record, SRC_TEXT("n"));
            s.feedback_id = field(record, SRC_TEXT("feedback_ID"));
            read_to_seg(s, record, key, false);
            break;
        case SegmentType::idle:
            s.idle_count = field(record, SRC_TEXT("count"), nb::int_(0));
            s.marker = field(record, SRC_TEXT("marker"));
            break;
        case SegmentType::fiber:
            s.channel = field(record, SRC_TEXT("index-fiber"), nb::int_(0));
            s.data = field(record, SRC_TEXT("value"), nb::int_(1));
            s.marker = field(record, SRC_TEXT("marker"));
            break;
        case SegmentType::trig: s.marker = field(record, SRC_TEXT("marker")); break;
        default: break;
    }
    return s;
}

// The segment's type, as known or read by subscript; false when the fields are not to be read
// (the type is missing, or reading it raised: the dispatch reports either).
bool CompilerEdge::read_type(sk::Segment& s, nb::handle record, std::uint8_t known_type) {
    const auto known = static_cast<SegmentType>(known_type);
    if (known == SegmentType::missing) return false;
    if (known_type != ProgramPlan::k_type_unread && known != SegmentType::unknown) {
        s.type = known;
        return true;
    }
    try {
        const std::optional<nb::object> type = item_unless_missing(record, SRC_TEXT("type"));
        if (!type) return false;
        s.type = type_named(*type);
        if (s.type == SegmentType::unknown) s.type_text = input.texts.emplace_back(text_of(*type)).c_str();
    } catch (nb::python_error& e) {
        s.type_error = capture(e);
        return false;
    }
    return true;
}

// "toSeg": with the segment's own key as its default (`key_by_default`), or required and not none.
void CompilerEdge::read_to_seg(sk::Segment& s, nb::handle record, nb::handle key, bool key_by_default) {
    if (key_by_default && is_exact_dict(record)) {  // absent: the segment's own key, known
        std::optional<nb::object> given;
        try {
            given = lookup(record, SRC_TEXT("toSeg"));
        } catch (nb::python_error& e) {
            s.to_seg.lookup_error = capture(e);
            return;
        }
        s.to_seg = given ? this->key(*given) : s.key;
        return;
    }
    const sk::Value v = field(record, SRC_TEXT("toSeg"), key_by_default ? key : nb::handle());
    if (v.state == sk::Value::State::error) s.to_seg.lookup_error = v.error;
    else if (!v.present() || (!key_by_default && v.operand.is_none())) s.to_seg_missing = true;
    else s.to_seg = this->key(object(v.object));
}

// A key field read by subscript: `missing` when the record lacks it.
void CompilerEdge::read_required_key(nb::handle record, nb::handle name, sk::SegmentRef& ref, bool& missing) {
    std::optional<nb::object> v;
    try {
        v = item_unless_missing(record, name);
    } catch (nb::python_error& e) {
        ref.lookup_error = capture(e);
        return;
    }
    if (v) ref = this->key(*v);
    else missing = true;
}

// "dds": exactly two items, (0, 0) when absent.
void CompilerEdge::read_dds(sk::Segment& s, nb::handle record) {
    try {
        const std::optional<nb::object> dds = lookup(record, SRC_TEXT("dds"));
        if (dds) {
            const std::vector<nb::object> pair = unpack(*dds, 2);
            s.dds_frequency.object = keep(pair[0]);
            s.dds_phase.object = keep(pair[1]);
        } else {
            s.dds_frequency.object = s.dds_phase.object = zero();
        }
    } catch (nb::python_error& e) {
        s.dds_error = capture_naming(e, s.key, "dds");
    }
}

// ---------------------------------------------------------------- compilation state

void CompilerEdge::load_compilation(nb::handle pending) {
    nb::object waveforms = item_pairs(self_.attr("_sramAddressList"));
    waveform_positions_ = positions_of(waveforms);
    for (nb::handle pair : waveforms) {
        sk::Waveform w;
        w.name = keep(pair_key(pair));
        std::vector<nb::object> span;
        try {
            span = unpack(pair_value(pair), 2);
        } catch (nb::python_error&) {
            w.pair = false;  // not two items
        }
        if (!span.empty()) {
            w.start = operand_of(span[0]);
            w.end = operand_of(span[1]);
            // Addresses are integers in 64 bits: anything else is no address of an SRAM image.
            w.pair = w.start.is_integer() && w.start.fits && w.end.is_integer() && w.end.fits;
        }
        input.waveforms.push_back(std::move(w));
    }
    table_ = self_.attr("_skerra");
    input.table.max_index = saturated_index(table_.attr("max_skerra_index"));
    input.table.assertions = assertions_on();
    input.first_wave_index = operand_of(table_.attr("_firstwave_index"));
    // The entries already in the table: the new ones are numbered from there, so a table's own
    // length() that gives no count of entries is refused before any entry is numbered from it.
    const nb::object length = table_.attr("length")();
    input.table_length = saturated_index(length);
    if (input.table_length < 0 || input.table_length > INT32_MAX)
        raise_value_error("the jump table's length() must give its number of entries, not " + text_of(length));
    input.nop_text = keep(SRC_TEXT("nop"));
    // The closing record's key, known by position when the plan closes with the package's own "end".
    if (plan_ != nullptr && !plan_refs_.empty() && plan_->keys.back().is(SRC_TEXT("end")))
        input.end_key = plan_refs_.back();
    else
        input.end_key = key(SRC_TEXT("end"));

    if (!exact_int64(self_.attr("_jumpEntry"), state.jump_entry.loaded)) raise_type_error("_jumpEntry must be an int");
    state.last_from.loaded = operand_of(self_.attr("_lastFromAddress"));
    state.last_to.loaded = operand_of(self_.attr("_lastToAddress"));
    state.trigaddr.loaded = operand_of(self_.attr("_sram_trigaddr"));
    nb::object counters = self_.attr("_cyclecounters");
    for (nb::handle limit : counters.attr("_counters"))
        state.counters.push_back({keep(limit), is_exact_int(limit) ? identity(limit) : INT64_MIN});
    state.counters_in_use = saturated_index(counters.attr("_cur"));
    state.counter_amount = saturated_index(counters.attr("_amount"));
    loaded_counters_ = state.counters.size();
    pending_ = nb::borrow(pending);
    if (nb::len(pending) != 0) make_positions();
    for (nb::handle pair : item_pairs(pending)) {
        const std::int64_t at = position_in(program_positions_, pair_key(pair));
        for (nb::handle index : pair_value(pair))
            state.pending_checks[at].push_back(saturated_index(index));
    }
    compilation_ = true;
}

void CompilerEdge::store() {
    if (!compilation_ || stored_) return;
    stored_ = true;
    nb::object fixup;  // the check fix-up, looked up only when a check needs it
    if (!state.patches.empty() || !state.filings.empty()) fixup = module_attr("src.skerra.compiler", "_settoaddress");
    for (const auto& [index, to] : state.patches) fixup(table_, nb::int_(index), object_of(to));
    append_entries();
    nb::object cbs = self_.attr("_cbs");
    for (const auto& filing : state.filings) {
        nb::handle key = object(filing.key);
        cbs[key] = nb::make_tuple("settoaddress", fixup, table_, filing.entry);
        nb::object waiting = nb::borrow<nb::dict>(pending_).get(key, nb::none());
        if (waiting.is_none()) {
            waiting = nb::list();
            pending_[key] = waiting;
        }
        waiting.attr("append")(filing.entry);
    }
    if (!state.dds_rows.empty()) {
        nb::object dds = self_.attr("_dds_parameters");
        nb::object defaults;  // (0, 0), the rows of waves without "dds" share it
        for (const auto& row : state.dds_rows) {
            if (row.frequency == zero_ && row.phase == zero_ && zero_ != sk::k_no_object) {
                if (!defaults.is_valid()) defaults = nb::make_tuple(object(zero_), object(zero_));
                dds[nb::int_(row.entry)] = defaults;
            } else {
                dds[nb::int_(row.entry)] = nb::make_tuple(object(row.frequency), object(row.phase));
            }
        }
    }
    if (!state.marker_rows.empty()) {
        nb::object markers = self_.attr("_marker_settings");
        for (const auto& row : state.marker_rows) {
            nb::dict marker;
            marker["sram_address"] = object_of(row.address);
            marker["marker"] = object(row.marker);
            markers[nb::int_(row.entry)] = marker;
        }
    }
    if (state.counters.size() > loaded_counters_) {  // the run allocated a counter
        nb::object counters = self_.attr("_cyclecounters");
        nb::object limits = counters.attr("_counters");
        for (std::size_t i = loaded_counters_; i < state.counters.size(); ++i) limits.attr("append")(object(state.counters[i].object));
        counters.attr("_cur") = nb::int_(state.counters_in_use);
    }
    // Only what the run wrote is stored: what it left alone keeps the object the attribute holds.
    if (state.jump_entry.written) nb::setattr(self_, "_jumpEntry", nb::int_(*state.jump_entry.written));
    if (state.last_from.written) nb::setattr(self_, "_lastFromAddress", object_of(*state.last_from.written));
    if (state.last_to.written) nb::setattr(self_, "_lastToAddress", object_of(*state.last_to.written));
    if (state.trigaddr.written) nb::setattr(self_, "_sram_trigaddr", object_of(*state.trigaddr.written));
    if (state.last_segment) nb::setattr(self_, "_lastSegment", object(*state.last_segment));
    if (state.last_wave) nb::setattr(self_, "_lastWave", object(*state.last_wave));
}

// The new entries, appended to the table; straight into the list under a table and an entry list
// of the package's own classes (neither can have a script's append then).
void CompilerEdge::append_entries() {
    if (state.entries.empty()) return;
    const auto entry = [](const sk::NewEntry& e) {
        const char* bytes = reinterpret_cast<const char*>(e.bytes.data());
        return e.mutable_bytes ? bytearray_of(bytes, sk::k_entry_size) : nb::object(nb::bytes(bytes, sk::k_entry_size));
    };
    // Only compared, never used: the modules hold the classes.
    static const nb::handle table_type = module_attr("src.skerra.skerra", "Skerra");
    static const nb::handle list_type = module_attr("src.skerra.list", "SingleLinkList");
    if (type_of(table_).is(table_type)) {
        nb::object entries = table_.attr("_opcodeList");
        if (type_of(entries).is(list_type)) {
            nb::object data = entries.attr("_data");
            if (is_exact_list(data)) {
                for (const sk::NewEntry& e : state.entries) list_append(data, entry(e));
                return;
            }
        }
    }
    nb::object append = table_.attr("append");
    for (const sk::NewEntry& e : state.entries) append(entry(e));
}

void CompilerEdge::raise_failure(const sk::Fault& fault) { raise_fault(fault); }

void CompilerEdge::raise_failure(const sk::ScriptError& error) {
    if (error.key() != sk::k_no_object) raise_key_error(object(error.key()));
    throw nb::python_error(errors_[static_cast<std::size_t>(error.error())]);
}

}  // namespace src::bind::skerra
