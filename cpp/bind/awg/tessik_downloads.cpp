// src.awg.tessik: the board's SRAM and jump-table downloads (pages cut in core/awg/download from a held
// buffer export and blind-sent), and the readers of their files.
#include "bind/awg/tessik.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "core/awg/download.hpp"
#include "core/encoding/bytes.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace src::bind::awg::tessik {
namespace {

namespace dl = src::awg::download;

[[noreturn]] void raise_file_not_found(const char* message) { raise(PyExc_FileNotFoundError, message); }

// An integer-like channel or address as a number; TypeError as the host's shift would raise.
std::int64_t integer_operand(nb::handle value) {
    // checkChannel accepts anything equal to a channel number, so a float such as 1.0 gets this
    // far and is stopped here.
    if (!is_index(value))
        raise_type_error("unsupported operand type(s) for <<: '" + class_name(value) + "' and 'int'");
    const auto number = index_value(value);
    // An empty result means that the integer does not fit 64 bits.
    if (!number) raise(PyExc_OverflowError, "value too large");
    return *number;
}

// The packing error uto2bLE raises for a header word that does not fit 16 bits.
[[noreturn]] void raise_header_overflow() {
    // The text comes from the format table of the encoder, so both places report the same words.
    raise_struct_error(src::encoding::format_of(src::encoding::Conversion::uto2bLE).range_error);
}

// Holds the export of a download's content (bytes, bytearray, any buffer) for the whole download,
// so the pages are cut from memory that cannot go away or change size between two sends.
void export_content(BufferExport& content, nb::handle object) {
    // The reader's None for a refused file ends here too, since None exports no buffer.
    if (!content.acquire(object))
        raise_type_error("can't concat " + class_name(object) + " to bytearray");
}

// The whole file as bytes; OSError from errno (with the file name) when it cannot be read.
nb::bytes read_file_bytes(nb::handle filename) {
    // The length is passed on explicitly because the data is binary and may hold zero bytes.
    const std::string content = read_file(filename);
    return nb::bytes(content.data(), content.size());
}

// json.load of a text file (platform encoding); the file is closed also when parsing fails.
nb::object load_json(nb::handle filename) {
    nb::object file = builtin_attr("open")(filename);
    nb::object description;
    try {
        description = module_attr(k_module, "json").attr("load")(file);
    } catch (...) {
        try {
            // Closing has its own try block so that a failure in it cannot replace the parsing
            // error, which the throw below passes on.
            without_unwind([&] { file.attr("close")(); });  // script code while the error is alive
        } catch (...) {
        }
        throw;
    }
    // On the good path an error from close is not swallowed and reaches the caller.
    file.attr("close")();
    return description;
}

void warn_default(const std::string& text) {
    // LOGGER is fetched from the module on each call, so replacing the module attribute redirects
    // the warnings.
    module_attr(k_module, "LOGGER").attr("warning")(nb::str(text.c_str()));
}

// ValueError("sram配置文件损坏", <the KeyError>)
[[noreturn]] void raise_broken_description(nb::handle key_error) {
    raise_instance(nb::handle(PyExc_ValueError)(nb::str("sram配置文件损坏"), key_error));
}

}  // namespace

nb::object sram_reader(nb::handle filename) {
    // k_module is the import name of the Python module here, not the help text of the same name in
    // docs.
    nb::module_ module = nb::module_::import_(k_module);
    nb::object path = module.attr("Path")(filename);
    nb::object suffix = path.attr("suffix");
    nb::object datafile;
    if (text_equals(suffix, ".json")) {
        nb::object folder = path.attr("parent");
        nb::object description = load_json(filename);
        nb::object md5;
        try {
            // The pathlib join keeps a relative name beside the description, while an absolute
            // "datafile" replaces the folder altogether.
            datafile = folder / description["datafile"];
            md5 = description["md5"];
        } catch (nb::python_error& failure) {
            // Only a missing key means a broken description; other errors pass through unchanged.
            if (!failure.matches(PyExc_KeyError)) throw;
            raise_broken_description(src::bind::error_value(failure));
        }
        if (!md5.equal(module.attr("cindral")(datafile)))
            raise_file_not_found("sram数据文件MD5校验失败，sram数据文件与sram配置文件不匹配");
    } else if (text_equals(suffix, ".sram")) {
        datafile = nb::borrow(filename);
    } else {
        warn_default(text_of(suffix) + "文件类型不匹配，请使用.sram文件或sram配置文件");
        return nb::none();
    }
    nb::object size = module.attr("os").attr("path").attr("getsize")(datafile);
    // An empty file passes, as 0 % 1024 is 0.
    if (!(size % nb::int_(1024)).equal(nb::int_(0))) {
        warn_default("文件大小异常，格式有误");
        return nb::none();
    }
    return read_file_bytes(datafile);
}

nb::object jt_reader(nb::handle filename) {
    nb::module_ module = nb::module_::import_(k_module);
    nb::object suffix = module.attr("Path")(filename).attr("suffix");
    nb::object size = module.attr("os").attr("path").attr("getsize")(filename);
    if (!text_equals(suffix, ".jt")) {
        warn_default(text_of(suffix) + "文件类型不匹配，请使用.jt文件");
        return nb::none();
    }
    // Python's modulo is never negative for a positive divisor, so a file of 0 bytes gives -16 %
    // 576 = 560 and is refused, while 16 and 592 give 0.
    if (!((size - nb::int_(16)) % nb::int_(576)).equal(nb::int_(0))) {
        warn_default("文件大小异常，格式有误");
        return nb::none();
    }
    return read_file_bytes(filename);
}

// The two checks before download raise to the caller; whatever fails inside the lambda is logged
// and kept instead. All limits are tested before the first page is sent, so a refused image leaves
// the board's memory as it was.
void Tessik::flushSramContent(nb::handle content, nb::handle channel, nb::handle ping_pong, nb::handle iq_choose,
                              nb::handle pkt_size) {
    require_exact_int(pkt_size, "pkt_size");
    checkChannel(channel);
    const std::string what = "Write sram file to " + host_text() + "-ch-" + text_of(channel);
    download(what, [&] {
        const bool rf = rfsoc();
        std::int64_t word = channel_word(channel, ping_pong);
        if (iq_choose.equal(nb::int_(1))) {
            if (!rf) raise_value_error("进行iq片选，version号需要为v5，rfsoc版本");
            word |= dl::iq_field(rf);
        }
        BufferExport image;
        export_content(image, content);
        // The value is empty for an int too large for 64 bits, which is refused together with zero
        // and negative sizes.
        const auto page_size = exact_int_value(pkt_size);
        if (!page_size || *page_size <= 0) raise_value_error("pkt_size需为正整数");
        const std::int64_t pages = dl::sram_page_count(image.size(), static_cast<std::size_t>(*page_size));
        const std::int64_t limit = rf ? dl::k_sram_pages_rfsoc : dl::k_sram_pages;
        // Pages past the limit would overwrite the first ones (or the IQ half): send none.
        if (pages > limit)
            raise_value_error("SRAM镜像共" + std::to_string(pages) + "页，超过" + std::to_string(limit) + "页的上限");
        if (word > dl::k_header_max) raise_header_overflow();

        const std::size_t size = static_cast<std::size_t>(*page_size);
        PageSender send(*this);
        std::int64_t sent = 0;
        for (std::int64_t n = 0; n < pages; ++n) {
            // The page number is or-ed into the low bits of the word, which works because the page
            // limit keeps n out of the fields above. next hands out room for the two header bytes
            // and one page, and commit releases it for sending.
            dl::fill_sram_page(send.next(2 + size), static_cast<std::uint16_t>(word | n), image.data(), image.size(),
                               n, size);
            send.commit();
            ++sent;
        }
        // The flush comes before the log line, so the total is not reported when sending the last
        // pages fails.
        send.flush();
        // The total counts the reserved head and the padding: 5000 content bytes in 1024-byte
        // pages are logged as 6144.
        info(what + ", total " + std::to_string(sent * *page_size) + " bytes");
    });
}

void Tessik::writeSram(nb::handle filename, nb::handle channel, nb::handle ping_pong) {
    if (!exists(filename)) raise_file_not_found("无法找到指定的Sram文件");
    checkChannel(channel);
    // A refused file gives None, which is handed on and fails in the download, so it shows up in
    // last_download_error.
    nb::object content = module_attr(k_module, "SRAMreader")(filename);
    flushSramContent(content, channel, ping_pong, nb::int_(0), nb::int_(1024));
}

void Tessik::flushSkerraContent(nb::handle content, nb::handle channel, nb::handle ping_pong, nb::handle adstart) {
    checkChannel(channel);
    const std::string what = "Write jump table to " + host_text() + "=ch-" + text_of(channel);
    download(what, [&] {
        const std::int64_t word = channel_word(channel, ping_pong);
        std::int64_t address = integer_operand(adstart);
        BufferExport stream;
        export_content(stream, content);
        const std::int64_t pages = dl::jt_page_count(stream.size());
        if (pages > 0) {
            // Two pages from address 0 end at 0 + 64 * 2 - 1 = 127, and 32 pages end exactly at
            // 2047.
            const std::int64_t last = address + dl::k_jt_entries_per_page * pages - 1;
            // Entry addresses past 2047 run into the channel fields of the header word.
            if (last > dl::k_jt_last_address)
                raise_value_error("Jump table共" + std::to_string(pages) + "页，入口地址将超过" +
                                  std::to_string(dl::k_jt_last_address));
            // A negative start would set the high bits of the word, so it is refused like a word
            // that is too large.
            if (address < 0 || (word | address) > dl::k_header_max) raise_header_overflow();
        }
        if (const std::size_t rest = dl::jt_trailing_bytes(stream.size()))
            log("warning", what + ": 末尾" + std::to_string(rest) + "字节不足一页，未下载");
        PageSender send(*this);
        for (std::int64_t i = 0; i < pages; ++i) {
            // Page 0 is 592 bytes because it carries the 16-byte header; the later ones are 576.
            const std::size_t size = dl::jt_page_size(i);
            std::uint8_t* out = send.next(2 + size);
            dl::put_word(out, static_cast<std::uint16_t>(word | address));
            std::memcpy(out + 2, stream.data() + dl::jt_page_begin(i), size);
            send.commit();
            address += dl::k_jt_entries_per_page;
        }
        send.flush();
        info(what + ", total " + std::to_string(address) + " opts");
    });
}

void Tessik::writeSkerra(nb::handle filename, nb::handle channel, nb::handle ping_pong, nb::handle adstart) {
    if (!exists(filename)) raise_file_not_found("无法找到指定的Jump table文件");
    checkChannel(channel);
    nb::object content = module_attr(k_module, "JTreader")(filename);
    flushSkerraContent(content, channel, ping_pong, adstart);
}

bool Tessik::exists(nb::handle filename) const {
    return truth(module_attr(k_module, "os").attr("path").attr("exists")(filename));
}

std::int64_t Tessik::channel_word(nb::handle channel, nb::handle ping_pong) const {
    const std::int64_t number = integer_operand(channel);
    // Channels come in groups of 8: 15 / 8 = 1 is still accepted, 16 / 8 = 2 is refused.
    // checkChannel has already ruled out negative numbers.
    if (number / 8 >= dl::k_channel_groups)
        raise_value_error("通道" + std::to_string(number) + "超出下载页头可表示的范围(0-15)");
    return dl::channel_field(rfsoc(), number, ping_pong.equal(nb::int_(1)));
}

}  // namespace src::bind::awg::tessik
