// src.sram.sram: Sram, the image of one AWG channel's waveform memory: layout, byte image with
// markers, the file pair on disk, and the printed tables.
#include "bind/common/toolkit.hpp"
#include "bind/common/json.hpp"
#include "bind/shared/wave/plimsk.hpp"
#include "bind/shared/wave/sevrin.hpp"
#include "core/sram/image.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace src::bind::sram {

namespace {

namespace image = src::sram;
using wave::export_content;
using wave::Plimsk;
using wave::plimsk_type;
using wave::SampleJob;
using wave::Sevrin;
using wave::sevrin_type;
using wave::waveform_label;
using wave::waver_type;

// Samples kept free at the start of the memory. Divided by the samples one address holds, they
// give the first usable address: 512 / 8 = 64 at the default rates.
constexpr long k_reserved_samples = 512;

// round(x) of the host: halfway goes to even, and any number the host rounds is taken.
nb::object rounded(nb::handle x) { return builtin_attr("round")(x); }

// State of one image, held as Python objects because scripts may rebind each member with a value
// of their own choosing. BaseAddress is not here: it lives in the instance's attribute dictionary.
// sram_init fills the struct by position, so the order of the members has to match the list there.
struct Sram {
    // Address at which the next fragment starts: one past the last address of the fragment
    // appended last, or BaseAddress for an empty layout.
    nb::object currentAddress;
    nb::object wavelist;
    nb::object samplerate;
    nb::object clock;
    nb::object logger;
    // Mapping whose values are the single marker settings; merge_markers reads the values and
    // ignores the keys. It starts as an empty dict and survives a reset.
    nb::object marker_settings;

    // Hands each Python reference the struct owns to `visit`, for the garbage collector slots of
    // the class. An object member added later must be listed here as well, or reference cycles
    // through it stay hidden from the collector.
    template <class F>
    void for_each_object(F&& visit) {
        for (nb::object* member : {&currentAddress, &wavelist, &samplerate, &clock, &logger, &marker_settings})
            visit(*member);
    }
};

// The methods take the Python object and not an Sram&, because they also need its attribute
// dictionary and must call methods a subclass may have replaced. The cast refuses an object that
// is no Sram.
Sram& image_of(nb::handle self) { return nb::cast<Sram&>(self); }

// Ordinary attribute lookup: the value sram_init stored on the instance comes before the class's
// 64, and a script that rebinds it moves the start of later layouts and of the marker offsets.
nb::object base_address(nb::handle self) { return self.attr("BaseAddress"); }

// wavelist.append(fragment): the list's own append unless a script put something else there.
void list_fragment(Sram& s, nb::handle fragment) {
    if (nb::isinstance<nb::list>(s.wavelist)) {
        nb::borrow<nb::list>(s.wavelist).append(fragment);
    } else {
        s.wavelist.attr("append")(fragment);
    }
}

// Lists the fragment and then moves the current address past it. If the append is refused, the
// address stays where it was.
void append_fragment(Sram& s, nb::handle fragment) {
    list_fragment(s, fragment);
    // addressEnd is inclusive, so the next free address is one further: a fragment over 64 to 71
    // leaves 72.
    s.currentAddress = fragment.attr("addressEnd") + nb::int_(1);
}

// A fragment of `waver` at `start`, at the image's own rates. The rates are held for the call: the
// fragment reads the waveform's attributes, which may be script code that rebinds the image's.
nb::object place_at(const Sram& s, nb::handle start, nb::handle waver, nb::handle cycle) {
    const nb::object samplerate = s.samplerate, clock = s.clock;
    return plimsk_type()(start, waver, cycle, samplerate, clock);
}

// Makes a fragment at the current address without listing it; append_fragment does that, so a
// waveform the fragment type refuses leaves the layout untouched.
nb::object place(Sram& s, nb::handle waver, nb::handle cycle) {
    // An owned reference: making the fragment can run script code that rebinds currentAddress, and
    // place_at receives a bare handle that would not keep the old value alive.
    const nb::object start = s.currentAddress;
    return place_at(s, start, waver, cycle);
}

// ---------------------------------------------------------------- layout

void sram_init(nb::pointer_and_handle<Sram> v, nb::handle samplerate, nb::handle clock, nb::kwargs options) {
    // At the defaults 2e9 * 4e-9 gives 8 samples an address and 512 / 8 = 64. The rounding makes
    // an int of the float quotient; with 5 samples an address, 102.4 becomes 102. A zero product
    // raises here, before an image exists.
    nb::object base = rounded(nb::int_(k_reserved_samples) / (samplerate * clock));
    LoggerRule rule;
    // An explicit logger=None counts as a logger given, so the default logger is not put in its
    // place.
    rule.none_is_given = true;
    nb::object logger = logger_from_options(options, rule);
    // Everything that can refuse the arguments has run by now, so the struct is built from
    // finished values. Its first member is the base: an empty image starts placing there.
    new (v.p) Sram{base, nb::list(), nb::borrow(samplerate), nb::borrow(clock), logger, nb::dict()};
    // Stored on the instance, where it hides the class attribute 64, so an image at other rates
    // reports its own base. This has to follow the construction above, because it works on the
    // Python object.
    finish_construction(v.p, [&] { nb::setattr(v.h, "BaseAddress", base); });
}

// Starts the layout again without touching rates, logger or marker settings.
void sram_reset(nb::handle self) {
    Sram& s = image_of(self);
    // The base is read first: if that lookup raises, the old layout is still complete.
    s.currentAddress = base_address(self);
    // A new list and not a cleared one, so a list that a script took from wavelist earlier keeps
    // its fragments.
    s.wavelist = nb::list();
}

// A cycle is a number of periods: text would repeat rather than multiply, and -1 or below asks for a
// negative number of copies when the samples are rendered; both are refused before anything is placed.
void require_periods(nb::handle waver, nb::handle cycle) {
    // numbers.Real takes int, float and Fraction, and turns away text and complex numbers.
    if (!is_instance(cycle, module_attr("numbers", "Real")))
        raise_type_error("addWave(): cycle must be a real number of periods, not " + class_name(cycle));
    // The bound itself is refused, while a cycle of -0.5 passes.
    if (cycle <= nb::int_(-1)) {
        // A waveform without a name shows up as None in the message, so a missing attribute does
        // not hide the actual complaint about the cycle.
        nb::object name = nb::getattr(waver, "name", nb::none());
        raise_value_error("addWave(): cycle " + text_of(cycle) + " of waveform '" + text_of(name) +
                          "' asks for a negative number of periods; a cycle must be above -1");
    }
}

// Checks the cycle, makes the fragment, lists it and then asks for the blank. The steps are not
// undone: when the blank is refused, the waveform's own fragment is already listed and the current
// address has moved past it.
void sram_add_wave(nb::handle self, nb::handle waver, nb::handle cycle, nb::handle append_blank, nb::kwargs options) {
    Sram& s = image_of(self);
    require_periods(waver, cycle);
    nb::object fragment = place(s, waver, cycle);
    append_fragment(s, fragment);
    // The call goes through the Python object, so an appendBlank replaced in a subclass or on the
    // instance is used. The options are looked at by appendBlank alone; with append_blank false
    // they go unread.
    if (truth(append_blank)) call_with(self.attr("appendBlank"), nb::make_tuple(waver), options);
}

// Builds an array waveform of one constant value and places it at the current address. addWave
// calls it after moving that address past the waveform, so the blank follows directly; a direct
// call places it wherever the layout ends at that moment. Exactly int is asked for, which shuts
// out True and False.
void sram_append_blank(nb::handle self, nb::handle waver, nb::handle blank_length, nb::handle value) {
    if (!is_exact_int(blank_length)) raise_type_error("appendBlank()的参数blank_length必须是int");
    Sram& s = image_of(self);
    nb::object wave = waver.attr("wave");
    // The sample count of the waveform itself, one period of it; the cycle it was placed with
    // plays no part in the length of the blank.
    nb::object n = wave.attr("shape")[0];
    nb::object fill = nb::borrow(value);
    // By default the blank holds the level at which the waveform stopped. An empty waveform has no
    // last sample to index, hence the test of n and the 0.
    if (fill.is_none()) fill = truth(n) ? nb::object(wave[nb::int_(-1)]) : nb::object(nb::int_(0));
    // The name as text whatever it is (str(name)); an attribute accessor would not convert.
    nb::object waver_name = waver.attr("name");
    nb::object name = nb::str("blank_") + nb::str(waver_name);
    // Passed on to the blank, so that it is built with the same flag as the waveform it follows.
    nb::object rfsoc = waver.attr("rfsoc_flag");
    // A blank_length beyond 64 bits is no blank when negative and too many samples otherwise.
    std::int64_t count = -1;
    // With 40 samples and blank_length 2 the blank gets 64 - (40 mod 32) = 56 samples, and 40 + 56
    // = 96 is three granules. With 64 samples it gets the full 64. When the length does not fit 64
    // bits, blank_samples is not called and a negative one leaves count at -1.
    const auto length = exact_int_value(blank_length);
    if (length ? !image::blank_samples(*length, index_value(n).value_or(0), count) : blank_length > nb::int_(0))
        raise_value_error("a blank of " + text_of(blank_length) + " granules is too long");
    nb::object numpy = nb::module_::import_("numpy");
    // A count of 0 or -1 gives an empty array, and the fragment made from it is still placed and
    // listed.
    nb::object samples = count > 0 ? numpy.attr("full")(count, fill) : numpy.attr("array")(nb::list());
    nb::dict keywords;
    keywords["name"] = name;
    keywords["rfsoc_flag"] = rfsoc;
    nb::object blank = call_with(sevrin_type(), nb::make_tuple(samples), keywords);
    // One period, so the fragment holds the samples of the blank once.
    append_fragment(s, place(s, blank, nb::int_(1)));
}

// Maps names to address pairs for the compilers: Zandor reads the dict once at construction, and
// its addWave takes the second item of a pair as the new current address. Both the order in the
// pair and the inclusive end matter to it.
nb::dict sram_address_list(const Sram& s) {
    nb::dict addresses;
    for (nb::handle fragment : s.wavelist) {
        nb::list pair;
        pair.append(fragment.attr("addressStart"));
        pair.append(fragment.attr("addressEnd"));
        // For a name placed twice this assignment replaces the pair, so the later placement is the
        // one a compiler finds.
        addresses[fragment.attr("name")] = pair;
    }
    return addresses;
}

// ---------------------------------------------------------------- byte image

// The bytes of every fragment: rendered directly for a built-in placed Sevrin, otherwise as the
// fragment hands them out. Holds the buffer exports the pieces point into, so later calls into
// Python (another fragment's getContent, the logger) can neither free nor resize them.
struct Gathered {
    // One entry per fragment, in placement order, with its offset, its length in bytes and its
    // padded length.
    std::vector<image::Piece> pieces;
    // The sample plans of the fragments rendered directly; they stay here as long as the pieces
    // filled in from them.
    std::vector<SampleJob> jobs;
    std::deque<BufferExport> contents;  // a deque: an export's record must not move
    // Sum of the padded lengths so far, which is also the offset of the next piece.
    std::size_t total = 0;
};

// Bytes in one SRAM address as the fragment sees it, two per tick: 8 ticks give 16. The result 0
// means no usable unit: the attribute is missing, no integer, not positive or beyond 64 bits. The
// conversion to unsigned comes before the doubling, so the largest signed value still fits.
std::size_t address_bytes_of(nb::handle fragment) {
    if (!nb::hasattr(fragment, "ticksPerClock")) return 0;
    nb::object u = fragment.attr("ticksPerClock");
    if (!is_index(u)) return 0;
    const auto v = index_value(u);
    return (v && *v > 0) ? static_cast<std::size_t>(*v) * 2 : 0;
}

// True when the object's own attributes replace one of the named methods.
bool replaced_on_instance(nb::handle obj, std::initializer_list<const char*> methods) {
    // This looks at the instance's own dictionary and not at its class. Replacements made in a
    // subclass have to be caught by the caller: direct_sevrin compares the exact fragment type and
    // asks samples_overridden. An object without a dictionary has nothing replaced.
    nb::object own = nb::getattr(obj, "__dict__", nb::none());
    if (!nb::isinstance<nb::dict>(own)) return false;
    const nb::dict attributes = nb::borrow<nb::dict>(own);
    for (const char* method : methods)
        if (attributes.contains(method)) return true;
    return false;
}

// The array waveform of a built-in fragment whose samples can be rendered straight into the image
// (nothing in between is replaced by a script), with the fragment's waveform and cycle held: the
// look and the plan call into the script's objects, which may rebind the fragment's attributes
// meanwhile. The waveform is null otherwise.
struct DirectSevrin {
    // Points into the object that `waver` holds, so it may be used only while this struct is
    // alive.
    Sevrin* sevrin = nullptr;
    nb::object waver, cycle;
};

// Decides whether a fragment can skip its Python getContent. Each doubt returns an empty result,
// which sends gather down the general path where the fragment's own method is called; a wrong yes
// would ignore a script's replacement.
DirectSevrin direct_sevrin(nb::handle fragment) {
    // An exact type comparison: a subclass of Plimsk may have a getContent of its own and takes
    // the general path.
    if (!type_of(fragment).is(plimsk_type())) return {};
    if (replaced_on_instance(fragment, {"getContent"})) return {};
    const Plimsk& placed = nb::cast<Plimsk&>(fragment);
    // Both references are taken before the checks below, and the pointer stays null until the last
    // of them has passed.
    DirectSevrin direct{nullptr, placed.waver, placed.cycle};
    Sevrin* sevrin = nullptr;
    // The cast is tried without conversion, so a waveform of another kind fails it and goes the
    // general way.
    if (!nb::try_cast<Sevrin*>(direct.waver, sevrin, false) || sevrin == nullptr) return {};
    // These are the methods through which a script could change the samples; one of them set on
    // the waveform instance is enough to rule out the direct path.
    if (sevrin->samples_overridden() || replaced_on_instance(direct.waver, {"getContent", "getArray", "getTicks"}))
        return {};
    direct.sevrin = sevrin;
    return direct;
}

// Collects one piece per fragment and lays the pieces end to end. Nothing is written yet:
// sram_content needs the total first, to work out the fill and allocate the image in one go.
Gathered gather(const Sram& s) {
    Gathered g;
    // A copy of the list: getContent may run script code that changes wavelist, and the loop must
    // go on over the fragments present at the start.
    const nb::list fragments(s.wavelist);
    // Each fragment adds at most one job, so the vector does not reallocate while it is filled and
    // the earlier records keep their addresses.
    g.jobs.reserve(fragments.size());
    for (nb::handle fragment : fragments) {
        image::Piece piece;
        if (const DirectSevrin direct = direct_sevrin(fragment); direct.sevrin != nullptr) {
            g.jobs.push_back(direct.sevrin->plan(direct.cycle, true));
            const SampleJob& job = g.jobs.back();
            // Samples are 16-bit words, so the length in bytes is twice the count.
            piece.length = 2 * job.count;
            piece.wave = job.wave;
            piece.wave_len = job.len;
            piece.params = job.params;
            piece.marker = job.marker;
        } else {
            // The bytes as the fragment holds them; the length it reports beside them is not trusted.
            const nb::tuple items(fragment.attr("getContent")());
            if (items.size() != 2) raise_value_error("Plimsk.getContent()应返回(bytes, length)两项");
            // The record is created in its final place first and filled there, since the export it
            // holds must not be moved afterwards. The fragment is passed along for the error
            // message.
            export_content(g.contents.emplace_back(), items[0], fragment);
            piece.length = g.contents.back().size();
            piece.bytes = g.contents.back().data();
        }
        // Pieces follow each other by their padded lengths: two of 112 and 64 bytes get offsets 0
        // and 112 and leave a total of 176.
        piece.offset = g.total;
        // The image is addressed with signed sizes (bytes objects, Py_ssize_t).
        if (!image::padded_length(piece.length, address_bytes_of(fragment), piece.padded) ||
            piece.padded > static_cast<std::size_t>(PTRDIFF_MAX) - g.total)
            raise(Error::overflow, "the SRAM image would be too large to address at " + waveform_label(fragment));
        // The sum cannot overflow: the check above compared the padded length with the room left
        // below PTRDIFF_MAX, instead of adding first and looking afterwards.
        g.total += piece.padded;
        g.pieces.push_back(piece);
    }
    return g;
}

void merge_markers(nb::handle self, const Sram& s, std::uint8_t* bytes, std::size_t size);

// Gathers the pieces, works out the fill, allocates the result once, writes the samples and merges
// the markers at the end. The size is settled before the allocation, so a packet size that cannot
// be met is refused without reserving memory.
nb::bytes sram_content(nb::handle self, nb::handle pkt_size) {
    if (!is_exact_int(pkt_size)) raise_type_error("getSramContent()的参数pkt_size必须是int");
    const Sram& s = image_of(self);
    Gathered g = gather(s);
    // Python's own modulo: a packet size of 0 raises ZeroDivisionError, and an empty image has
    // remainder 0, so it gets neither fill nor warning.
    nb::object remainder = nb::int_(g.total) % pkt_size;
    std::size_t fill = 0;
    if (truth(remainder)) {
        // For 2160 bytes and packets of 1024 the remainder is 112 and the fill 912, which makes
        // 3072. A negative packet size gives a negative fill: 100 bytes with -64 leave remainder
        // -28 and n = -36, refused below.
        nb::object n = pkt_size - remainder;
        const std::string text = "Sram文件大小不是" + nb::cast<std::string>(nb::str(pkt_size)) + "的倍数, 填充" +
                                 nb::cast<std::string>(nb::str(n)) + "个字节的'\\x00'";
        s.logger.attr("warning")(nb::str(text.c_str()));
        // bytes(n) of the host: negative counts refused, sizes past the address space overflow,
        // both before anything is allocated.
        if (n < nb::int_(0)) raise_value_error("negative count");
        const auto fill_value = index_value(n);
        // No value means n does not fit 64 bits. Otherwise it is compared with the room left above
        // the total, so the sum formed below stays within the signed range.
        if (!fill_value || static_cast<std::uint64_t>(*fill_value) > static_cast<std::uint64_t>(INT64_MAX) - g.total)
            raise(Error::overflow, "packet size too large for an SRAM image");
        fill = static_cast<std::size_t>(*fill_value);
    }
    const std::size_t size = g.total + fill;
    std::uint8_t* bytes = nullptr;
    // The bytes object is filled through this pointer before a script gets to see it, which is
    // what makes writing into an immutable type possible.
    nb::bytes out = fresh_bytes(size, bytes);
    {
        // The assembly gets plain pieces, a pointer and a size, so scripts can go on meanwhile.
        // The block ends before the markers, whose settings are Python objects again.
        src::bind::ScriptWait unlocked;
        image::assemble_image(g.pieces, bytes, size);
    }
    // Markers come after the samples, because the assembly writes the words whose marker bits they
    // change. The fill is already included in the size, so a marker may also fall on an address
    // inside it.
    if (nb::len(s.marker_settings) > 0) merge_markers(self, s, bytes, size);
    return out;
}

// Changes the image in place, one setting at a time, in the order the mapping yields them.
// Addresses in the settings are absolute and the image begins at BaseAddress, so each is first
// made relative. Settings that cannot be applied are passed over and the rest still take effect.
void merge_markers(nb::handle self, const Sram& s, std::uint8_t* bytes, std::size_t size) {
    nb::object base = base_address(self);
    // Samples in one address, 8 at the default rates and thus 16 bytes. Rounding removes the float
    // error of the product.
    nb::object per_address = rounded(s.samplerate * s.clock);
    const auto samples_per_address = index_value(per_address);
    // Two bytes a sample; a unit too large to count in bytes covers the whole image from its address on.
    std::int64_t address_bytes = 0;
    // On overflow the builtin has left a wrapped product in address_bytes, so it is replaced: by
    // the largest value for a positive count, by 0 for a negative one. Without a 64-bit count the
    // 0 from above stays.
    if (samples_per_address && __builtin_mul_overflow(*samples_per_address, 2, &address_bytes))
        address_bytes = *samples_per_address > 0 ? INT64_MAX : 0;
    nb::object values = s.marker_settings.attr("values")();
    for (nb::handle setting : values) {
        // A setting without "sram_address" raises KeyError and is dropped without a warning.
        // KeyboardInterrupt is no subclass of Exception, so it still leaves the loop.
        try {
            nb::object address = setting[nb::str("sram_address")];
            nb::object marker = setting.attr("get")(nb::str("marker"), nb::int_(0));
            // At base 64, address 66 has offset 2 and, with 16 bytes an address, covers bytes 32
            // to 47.
            const auto off = index_value(address - base);
            const bool is_zero = marker.equal(nb::int_(0));
            // Only equality with 1 sets the marker, and True counts as 1. A value such as 2 is
            // passed on exactly as 0 is.
            const bool is_one = marker.equal(nb::int_(1));
            // A marker equal to 0 or 1 that is no integer (0.0, 1.0) cannot take part in the bit operation.
            if ((is_zero || is_one) && !is_index(marker)) continue;
            // An offset beyond 64 bits is treated like one outside the image: the setting is
            // reported and skipped.
            if (!off || !image::mark_address(bytes, size, *off, address_bytes, is_one)) {
                const std::string text = "marker设置的sram地址" + nb::cast<std::string>(nb::str(address)) +
                                         "不在sram镜像范围内, 已跳过";
                s.logger.attr("warning")(nb::str(text.c_str()));
            }
        } catch (nb::python_error& e) {
            // An ordinary error inside one marker setting ends the work on that setting only.
            if (!e.matches(error_class(Error::exception))) throw;
        }
    }
}

// ---------------------------------------------------------------- file pair

nb::object path_type() { return nb::module_::import_("pathlib2").attr("Path"); }

// Looked up in its module at each call, so a digest function a script puts there serves both
// writeSram and parseSram.
nb::object cindral_of(nb::handle path) { return module_attr("src.sram.cindral", "cindral")(path); }

// Writes the data file first and the description last: the digest is taken from the data file on
// disk, so that file has to be complete before the description can be put together.
void sram_write(nb::handle self, nb::handle filename) {
    nb::object description = path_type()(filename);
    nb::object stem = description.attr("stem");
    // For "out/run.json" the stem is "run" and the data goes to "out/run.sram".
    nb::object data_path = description.attr("parent") / (nb::str(stem) + nb::str(".sram"));
    // The description must not take the data file's place: both files would be lost in one.
    if (data_path.equal(description))
        raise_value_error("sram配置文件" + nb::cast<std::string>(nb::str(filename)) + "与sram数据文件同名, 未写入任何文件");

    // Called through the object, so a replaced getSramContent decides what is written; the packet
    // size is its default.
    nb::object image = self.attr("getSramContent")();
    // A replacement may return a bytearray or similar; it is converted, because write_file needs a
    // pointer and a length.
    const nb::bytes content = nb::isinstance<nb::bytes>(image) ? nb::borrow<nb::bytes>(image) : nb::bytes(image);
    write_file(data_path, content.c_str(), content.size());

    nb::list records;
    // One record per fragment, in placement order. parseSram later needs addressStart, cycle, name
    // and class from each, besides the keys of the waveform's own kind.
    for (nb::handle fragment : image_of(self).wavelist) records.append(fragment.attr("getInfo")());
    nb::dict document;
    // Just the file name, without its directory: parseSram looks beside the description, so the
    // pair can be moved together.
    document["datafile"] = data_path.attr("name");
    document["md5"] = cindral_of(data_path);
    document["waves"] = records;
    std::string text;
    json_dump_indent4(document, text);
    write_file(description, text.data(), text.size());
}

// desc[key], a missing key turned into ValueError("sram配置文件损坏", KeyError).
nb::object described(nb::handle document, const char* key) {
    // Used for the three top-level keys parseSram needs. Errors other than KeyError pass through
    // unchanged.
    try {
        return document[key];
    } catch (nb::python_error& caught) {
        if (!caught.matches(error_class(Error::key))) throw;
        nb::object key_error = nb::borrow(error_value(caught));
        nb::object error = error_class(Error::value)(nb::str("sram配置文件损坏"), key_error);
        // Links the KeyError as Python does for an exception raised inside an except block, so the
        // traceback shows which key was missing.
        error.attr("__context__") = key_error;
        raise_instance(error);
    }
}

// Subclasses qualify too, and rebuild_waver then calls the class it was given, so a subclass comes
// back as itself.
bool derives(nb::handle cls, const char* module, const char* name) {
    return nb::issubclass(cls, module_attr(module, name));
}

// Turns a record back into a waveform by calling its class with positional arguments. Their order
// differs by kind: a file or function waveform takes the name first, an array waveform its
// samples.
nb::object rebuild_waver(nb::handle found, nb::handle record, nb::handle name, nb::handle class_name) {
    if (derives(found, "src.wave.lorrim", "Lorrim")) return found(name, record["datafile"]);
    if (derives(found, "src.wave.fandrow", "Fandrow")) {
        // The values are read before the class is called, so a record that lacks one raises
        // KeyError and no half-described waveform is made.
        nb::object freq = record["freq"], samplerate = record["samplerate"], amplitude = record["amplitude"];
        nb::object phase = record["phase"], bias = record["bias"];
        return found(name, freq, samplerate, amplitude, phase, bias);
    }
    if (derives(found, "src.wave.sevrin", "Sevrin")) {
        nb::object data = record["data"], amplitude = record["amplitude"], offset = record["offset"];
        nb::object phase = record["phase"];
        // JSON holds the samples as a plain list; the class is given a numpy array.
        nb::object samples = module_attr("numpy", "array")(data);
        return found(samples, name, amplitude, offset, phase);
    }
    raise(Error::not_implemented, "无法解析的实例类型, " + nb::cast<std::string>(nb::str(class_name)));
}

// Rebuilds the layout from the description. The data file is digested but its bytes are not
// loaded: samples come from the records or from the files these name, and getSramContent renders
// them again.
nb::object sram_parse(nb::handle self, nb::handle filename) {
    // The old layout goes first, so it is lost even when the file is refused afterwards; an error
    // in a later record leaves the fragments rebuilt before it.
    self.attr("reset")();
    Sram& s = image_of(self);
    nb::object description = path_type()(filename);
    // The comparison is exact, so "run.JSON" is refused as well.
    if (!description.attr("suffix").equal(nb::str(".json"))) raise_value_error("sram配置文件" + nb::cast<std::string>(nb::str(filename)) + "不是json格式文件");
    nb::object directory = description.attr("parent");
    const std::string text = read_file(filename);
    nb::object document = json_load(text.data(), text.size());

    nb::object data_path = directory / described(document, "datafile");
    nb::object md5 = described(document, "md5");
    // Checked before the first record is looked at, so a mismatched pair adds no fragment.
    if (!md5.equal(cindral_of(data_path))) raise(Error::file_not_found, "sram数据文件MD5校验失败，sram数据文件与sram配置文件不匹配");
    nb::object waves = described(document, "waves");

    nb::object lookup = waver_type().attr("getWaverClassbyName");
    for (nb::handle record : waves) {
        // Read before the class is looked up: a record lacking one of these raises KeyError even
        // if its class is unknown.
        nb::object start = record["addressStart"], cycle = record["cycle"], name = record["name"];
        nb::object class_name = record["class"];
        nb::object found = lookup(class_name);
        if (found.is_none()) {
            const std::string warning =
                "Could not find the waver class for " + nb::cast<std::string>(nb::str(name)) + " pass this fragment";
            s.logger.attr("warning")(nb::str(warning.c_str()));
            // A skipped record leaves wavelist and currentAddress as they are.
            continue;
        }
        nb::object waver = rebuild_waver(found, record, name, class_name);
        // The image's own rates, so the rebuilt fragments cover the addresses they were written at.
        nb::object fragment = place_at(s, start, waver, cycle);
        // Listed without append_fragment, because that would set currentAddress to the end of this
        // fragment even if an earlier one reaches further.
        list_fragment(s, fragment);
        nb::object after = fragment.attr("addressEnd") + nb::int_(1);
        // Keeps the highest end seen: from base 64, fragments ending at 79 and then 71 leave 80. A
        // wave added afterwards therefore starts behind all rebuilt fragments.
        if (after > s.currentAddress) s.currentAddress = after;
    }
    const std::string info = "Parse wavers complited, total " + std::to_string(nb::len(s.wavelist)) +
                             " wavers parsed";
    s.logger.attr("info")(nb::str(info.c_str()));
    return data_path;
}

// ---------------------------------------------------------------- tables

bool holds(nb::handle record, const char* key) { return contains(record, nb::str(key)); }

// Builds rows of unequal length: six common columns, then one more for a file or array waveform or
// five for a function. printSramTable relies on those six coming first.
nb::list sram_table(nb::handle self) {
    nb::list rows;
    long number = 0;
    for (nb::handle fragment : image_of(self).wavelist) {
        nb::object name = fragment.attr("name"), cls = fragment.attr("cls");
        nb::object info = fragment.attr("getInfo")();
        nb::list row;
        row.append(nb::int_(++number));
        row.append(name);
        row.append(info["addressStart"]);
        row.append(info["addressEnd"]);
        row.append(info["cycle"]);
        row.append(cls);
        // The tail follows what the record holds: a file, the samples, or the function's settings.
        if (holds(info, "datafile")) {
            row.append(info["datafile"]);
        } else if (holds(info, "data")) {
            row.append(info["data"]);
        } else {
            // What is neither file nor samples is taken for a function waveform; a missing setting
            // raises KeyError.
            for (const char* key : {"freq", "samplerate", "amplitude", "phase", "bias"}) row.append(info[key]);
        }
        rows.append(row);
    }
    return rows;
}

// Needs rows of equal length for the text table, which is why it cuts the rows of getSramTable
// down to the common columns.
void sram_print_table(nb::handle self, nb::handle f) {
    nb::list fields;
    for (const char* title : {"序号", "波形名称", "sram表中起始地址", "sram表中结束地址", "周期数目", "波形类型"})
        fields.append(nb::str(title));
    nb::object table = nb::module_::import_("prettytable").attr("PrettyTable")(fields);
    // Asked of the object, so rows from a replaced getSramTable are the ones printed.
    nb::object rows = self.attr("getSramTable")();
    nb::list cut;
    // The same as row[:6]. The 6 has to agree with the number of titles above.
    for (nb::handle row : rows) cut.append(row[nb::slice(nb::none(), nb::int_(6), nb::none())]);
    table.attr("add_rows")(cut);
    // With f given as None, print falls back to whatever sys.stdout is at that moment.
    nb::module_::import_("builtins").attr("print")(table, nb::arg("file") = f);
}


// ---------------------------------------------------------------- binding steps

// The module's own names: what it imports, the default logger and the blank granule; returns the
// standard output stream as it stands at load, the default stream of printSramTable.
nb::object bind_module_names(nb::module_& m) {
    // Some of these packages are used again only inside single calls, such as prettytable for
    // printing; importing them here makes a missing one show when the module loads.
    for (const char* module : {"json", "sys", "numpy", "prettytable", "pathlib2", "src.sram.cindral", "src.wave",
                               "src.infrastructure.ZelkLogHandlers"})
        nb::module_::import_(module);
    nb::object wave = nb::module_::import_("src.wave");
    for (const char* name : {"Waver", "Fandrow", "Lorrim", "Plimsk", "Sevrin"}) m.attr(name) = wave.attr(name);
    m.attr("cindral") = module_attr("src.sram.cindral", "cindral");
    m.attr("LOGGER") = default_logger();
    // A copy for scripts to read: appendBlank does not look at it, so rebinding it leaves the
    // blanks unchanged.
    m.attr("BITWIDTH") = image::k_blank_granule;
    // The stream printSramTable writes to by default: standard output as it is now.
    return nb::module_::import_("sys").attr("stdout");
}

// The class, its construction and the layout operations.
nb::class_<Sram> bind_layout(nb::module_& m) {
    // dynamic_attr gives instances the dictionary in which sram_init stores BaseAddress; without
    // it that assignment would fail. gc_slots relies on for_each_object to reach the members.
    nb::class_<Sram> cls(m, "Sram", nb::dynamic_attr(), nb::type_slots(gc_slots<Sram>()),
                     "The image of one AWG channel's waveform memory (SRAM).\n\n"
                     "Placed waveforms (Plimsk fragments) lie at consecutive SRAM addresses from BaseAddress on. "
                     "One SRAM address holds the samples of one fabric clock period (samplerate x clock samples, "
                     "2 bytes each: 8 samples, 16 bytes at the defaults); the first 512 samples of the memory are "
                     "reserved, so the image starts at BaseAddress (64 at the defaults).\n\n"
                     "AWG波形存储(sram)镜像");
    cls.def("__init__", &sram_init, nb::arg("samplerate").none() = 2e9, nb::arg("clock").none() = 4e-9,
             nb::arg("kwargs"),
             nb::sig("def __init__(self, samplerate: float = 2e9, clock: float = 4e-9, **kwargs) -> None"),
             "Make an empty image.\n\n"
             "Args:\n"
             "    samplerate: samples per second (Hz), handed to every fragment.\n"
             "    clock: fabric clock period in seconds; BaseAddress is round(512 / (samplerate * clock)).\n"
             "    **kwargs: options; only `logger` is read (None included), any other is ignored. Without it "
             "the package's default logger is used.\n"
             "Raises:\n"
             "    ZeroDivisionError: when samplerate * clock is zero.\n"
             "    TypeError: when the two cannot be multiplied.")
        .def("reset", &sram_reset,
             "Empty the layout: no fragments, currentAddress back at BaseAddress.\n\n"
             "The rates, BaseAddress, the logger and the marker settings stay.\n\n"
             "清空当前sram设置")
        .def("addWave", &sram_add_wave, nb::arg("waver").none(), nb::arg("cycle").none(),
             nb::arg("appendBlank").none() = true, nb::arg("kwargs"),
             nb::sig("def addWave(self, waver: src.wave.waver.Waver, cycle: float, appendBlank: bool = True, "
                     "**kwargs) -> None"),
             "Place a waveform at currentAddress, then (by default) its blank.\n\n"
             "The fragment takes whole SRAM addresses; currentAddress moves past it.\n\n"
             "Args:\n"
             "    waver: the waveform (a Sevrin when a blank follows: its `wave`, `name` and `rfsoc_flag` are "
             "read).\n"
             "    cycle: number of periods of the waveform the fragment holds, a real number above -1.\n"
             "    appendBlank: when true (tested for truth only), place the blank that follows the waveform.\n"
             "    **kwargs: handed to appendBlank (`blank_length`, `value`).\n"
             "Raises:\n"
             "    TypeError: when `cycle` is not a real number, or the blank's options are wrong (the "
             "waveform's fragment then stays placed, without a blank).\n"
             "    ValueError: when `cycle` is -1 or below.\n\n"
             "添加一个波形片段")
        .def("appendBlank", &sram_append_blank, nb::arg("waver").none(), nb::arg("blank_length").none() = 2,
             nb::arg("value").none() = nb::none(),
             nb::sig("def appendBlank(self, waver: src.wave.sevrin.Sevrin, blank_length: int = 2, "
                     "value: float | None = None) -> None"),
             "Place the blank that follows a waveform: a Sevrin named \"blank_<name>\" holding one value.\n\n"
             "Its sample count is 32 * blank_length - (n mod 32), n the waveform's own sample count, so with "
             "the default the waveform and its blank fill a multiple of 32 samples; a count of 0 or less gives "
             "a blank without samples.\n\n"
             "Args:\n"
             "    waver: the waveform the blank follows (its `wave`, `name` and `rfsoc_flag` are read).\n"
             "    blank_length: length in granules of 32 samples, exactly an int.\n"
             "    value: raw sample value of the blank (-1 to 1, before scaling); None takes the waveform's last "
             "raw sample, or 0 for an empty waveform.\n"
             "Raises:\n"
             "    TypeError: when `blank_length` is not exactly an int (bool refused).\n"
             "    ValueError: when the blank would be too long to make.\n"
             "    AttributeError: when the waveform lacks `wave`, `name` or `rfsoc_flag`.\n\n"
             "在波形片段之后添加空白片段")
        .def(
            "set_marker_setttings", [](Sram& s, nb::handle settings) { s.marker_settings = nb::borrow(settings); },
            nb::arg("marker_settings").none(),
            nb::sig("def set_marker_setttings(self, marker_settings: dict) -> None"),
            "更新makrer设置\n\n"
            "Replace the marker settings, merged into the byte image by getSramContent.\n\n"
            "Args:\n"
            "    marker_settings: {jump-table entry: {\"sram_address\": absolute SRAM address, \"marker\": 0 or "
            "1}}; stored as given, unchecked.\n\n"
            "marker_settings: {跳转表条目: {\"sram_address\": sram地址, \"marker\": 0或1}}");
    // The later binding steps add their methods to this same class object.
    return cls;
}

// The byte image and the file pair.
void bind_content_and_files(nb::class_<Sram>& cls) {
    cls.def("getSramContent", &sram_content, nb::arg("pkt_size").none() = 1024,
             nb::sig("def getSramContent(self, pkt_size: int = 1024) -> bytes"),
             "The byte image: the samples of every fragment in placement order, as signed 16-bit "
             "little-endian words with the marker in bit 0.\n\n"
             "Zero bytes fill it up to a multiple of `pkt_size` (logged as a warning); the marker settings "
             "are then merged, each setting marking the 16 bytes of its SRAM address.\n\n"
             "Args:\n"
             "    pkt_size: packet size in bytes, exactly an int.\n"
             "Returns:\n"
             "    bytes: the image, a multiple of `pkt_size` long (empty for an image without fragments).\n"
             "Raises:\n"
             "    TypeError: when `pkt_size` is not exactly an int, or a fragment's getContent gives its "
             "samples as anything but contiguous bytes (bytes, bytearray, memoryview); the waveform is named.\n"
             "    ZeroDivisionError: when `pkt_size` is 0.\n"
             "    ValueError: when a negative `pkt_size` would need a fill.\n"
             "    OverflowError: when the fill, or a fragment padded to whole addresses, would make the image too "
             "large to address (a `pkt_size` of 2**63 or more).\n"
             "    MemoryError: when the image with its fill cannot be allocated.")
        .def("writeSram", &sram_write, nb::arg("filename").none(),
             nb::sig("def writeSram(self, filename: str | os.PathLike) -> None"),
             "Write the file pair: the byte image as <stem>.sram beside `filename`, then the JSON description "
             "(data file name, its MD5 digest, one record per fragment) to `filename`.\n\n"
             "Args:\n"
             "    filename: path of the description to write.\n"
             "Raises:\n"
             "    ValueError: when `filename` itself ends in .sram (it would name the data file); nothing is "
             "written.\n"
             "    OSError: when a file cannot be written.")
        .def("parseSram", &sram_parse, nb::arg("filename").none(),
             nb::sig("def parseSram(self, filename: str | os.PathLike) -> pathlib2.Path"),
             "Reset the image and rebuild its fragments from a file pair written by writeSram.\n\n"
             "The data file's digest is checked against the description first. Fragments are rebuilt at the "
             "addresses recorded, with the image's own rates; a record whose class is unknown is skipped with "
             "a warning.\n\n"
             "Args:\n"
             "    filename: path of the JSON description (suffix .json).\n"
             "Returns:\n"
             "    pathlib2.Path: path of the data file named by the description.\n"
             "Raises:\n"
             "    ValueError: when the suffix is not .json, or the description lacks \"datafile\", \"md5\" or "
             "\"waves\".\n"
             "    FileNotFoundError: when a file is missing or the data file's digest does not match.\n"
             "    KeyError: when a record lacks a key it needs.\n"
             "    NotImplementedError: for a waveform class that is no file, function or array waveform.");
    // Merges the current marker settings into content the caller already has, without gathering
    // the fragments.
    cls.def(
            "_sram_content_combine_with_marker",
            [](nb::handle self, nb::bytes content) {
                std::uint8_t* bytes = nullptr;
                // Python bytes are immutable, so the markers go into a fresh copy and the caller's
                // object keeps its contents.
                nb::bytes out = fresh_bytes(content.size(), bytes);
                std::memcpy(bytes, content.c_str(), content.size());
                merge_markers(self, image_of(self), bytes, content.size());
                return out;
            },
            nb::arg("content"));
}

// The tables for people and the address list for the compilers.
void bind_tables(nb::class_<Sram>& cls, nb::handle standard_output) {
    // The stream arrives from the module's loading step and is stored as the default argument, so
    // redirecting sys.stdout later does not change where a call without arguments prints.
    cls.def("getSramTable", &sram_table, nb::sig("def getSramTable(self) -> list[list]"),
             "One row per fragment, in placement order, for people to read.\n\n"
             "Returns:\n"
             "    list[list]: rows [number from 1, name, first address, last address, cycle, class name, ...] "
             "followed by the record's data file, its samples, or its frequency, sample rate, amplitude, "
             "phase and bias.\n"
             "Raises:\n"
             "    KeyError: when a fragment's record lacks a key its row needs.")
        .def("getSramAddressList", &sram_address_list, nb::sig("def getSramAddressList(self) -> dict[str, list[int]]"),
             "Each fragment's name mapped to [first SRAM address, last SRAM address] (both inclusive).\n\n"
             "Blanks appear under their own names; a name placed again keeps its first place and takes the "
             "later addresses. The result is a new dict.")
        .def("printSramTable", &sram_print_table, nb::arg("f").none() = standard_output,
             nb::sig("def printSramTable(self, f: typing.TextIO = ...) -> None"),
             "Print the first six columns of getSramTable() as a text table.\n\n"
             "Args:\n"
             "    f: writable text stream; the default is standard output as it was when the module was "
             "loaded.");
}

void bind_attributes(nb::class_<Sram>& cls) {
    // These attributes accept whatever a script assigns, with no check here. The code that reads
    // them has to cope, as list_fragment does when wavelist is no list.
    cls.def_rw("currentAddress", &Sram::currentAddress, any_value(),
                nb::for_getter(nb::sig("def currentAddress(self, /) -> int")),
                "The SRAM address at which the next fragment is placed.")
        .def_rw("wavelist", &Sram::wavelist, any_value(), nb::for_getter(nb::sig("def wavelist(self, /) -> list")),
                "The placed fragments (Plimsk objects), in placement order.")
        .def_rw("samplerate", &Sram::samplerate, any_value(),
                nb::for_getter(nb::sig("def samplerate(self, /) -> float")),
                "Samples per second (Hz), handed to every fragment.")
        .def_rw("clock", &Sram::clock, any_value(), nb::for_getter(nb::sig("def clock(self, /) -> float")),
                "Fabric clock period in seconds, handed to every fragment.")
        .def_rw("logger", &Sram::logger, any_value(),
                "The logger that receives the fill warning and the notes of parseSram.")
        .def_rw("_marker_settings", &Sram::marker_settings, any_value());
    // The value at the default rates, readable on the class without an image. Instances carry
    // their own, worked out from their rates.
    cls.attr("BaseAddress") = 64;
}

}  // namespace

SRC_MODULE(sram, m) {
    m.doc() =
        "The SRAM image of an AWG channel: waveform layout, the byte image with markers, the file pair on "
        "disk and the printed tables.\n\n"
        "BITWIDTH (32) is the sample granule of the blank that follows a waveform; LOGGER is the logger an "
        "image uses when its options name none.";
    // Comes first: it imports the waveform package the class works with and returns the stream
    // bind_tables needs as a default.
    nb::object standard_output = bind_module_names(m);
    nb::class_<Sram> cls = bind_layout(m);
    bind_content_and_files(cls);
    bind_tables(cls, standard_output);
    bind_attributes(cls);
}

}  // namespace src::bind::sram
