// Tessik, one AWG board, as its two translation units share it: tessik.cpp binds the class and its
// commands; tessik_downloads.cpp the SRAM and jump-table downloads and the readers of their files.
#pragma once

#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/orrund.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>

namespace src::bind::awg::tessik {

constexpr const char* k_module = "src.awg.tessik";
constexpr const char* k_rfsoc_version = "v5";

// Packet types (lengths) of the board's replies, and the bytes of the reserved SRAM head.
constexpr std::int64_t k_reg_readback = 70;
constexpr std::int64_t k_reg_readback_udp = 72;
constexpr std::int64_t k_pulse_width = 113;
constexpr std::int64_t k_overflow_flag = 50;
constexpr std::int64_t k_prefix_length = 1024;

// What the module bound when it loaded (classes, functions, constants) is looked up on the module at
// call time (module_attr(k_module, name)), so a script may replace one there.

class Tessik : public Orrund {
public:
    Tessik(nb::handle host_in, nb::dict options);

    // Plain attributes a script may replace whenever its code runs: read into an owned local (.get())
    // before a call that can run script code.
    ScriptSlot registry, parameter, pavrik, dds, drovik, pulse_width, baselength, firstwave_index;
    // Outcome of the last SRAM or jump-table download: None when it completed, else the error.
    ScriptSlot last_download_error;

    template <class F>
    void for_each_object(F&& visit) {
        Orrund::for_each_object(visit);
        for (ScriptSlot* member : {&registry, &parameter, &pavrik, &dds, &drovik, &pulse_width, &baselength,
                                   &firstwave_index, &last_download_error})
            visit(*member);
    }

    bool rfsoc() const { return text_equals(version.get(), k_rfsoc_version); }
    void info(const std::string& text) const { log("info", text); }

    void checkChannel(nb::handle channel) const;

    // ---- downloads ------------------------------------------------------------------------------

    void flushSramContent(nb::handle content, nb::handle channel, nb::handle ping_pong, nb::handle iq_choose,
                          nb::handle pkt_size);
    void writeSram(nb::handle filename, nb::handle channel, nb::handle ping_pong);
    void flushSkerraContent(nb::handle content, nb::handle channel, nb::handle ping_pong, nb::handle adstart);
    void writeSkerra(nb::handle filename, nb::handle channel, nb::handle ping_pong, nb::handle adstart);

    // ---- handshake, reset, run command ------------------------------------------------------------

    nb::object readback(nb::handle channel, nb::handle timeout);
    void reset(nb::handle channel);
    void set_firstwave(nb::handle addr);
    void reg(nb::handle mode, nb::handle numcycles, nb::handle numdelay, nb::handle startdelay, nb::handle channel,
             nb::handle keep_mode, nb::handle marker_enable, nb::handle ping_pong, nb::handle sram_adr_trig,
             nb::kwargs kwargs);

    // ---- delays, board address -------------------------------------------------------------------

    nb::object idelay(nb::handle sync_idelay, nb::handle cnt, nb::handle idelay_width, nb::handle idelay_download,
                      nb::handle test_cnt, nb::handle timeout);
    void adelay_load(nb::handle adelay);
    nb::list adelay(nb::handle timeout);
    void set_udp_ip(nb::handle ip);

    // ---- pulse width, overflow ---------------------------------------------------------------------

    nb::object quillet(nb::handle sync_idelay, nb::handle timeout, nb::dict fields, nb::list frequencies);

    // Listens until the board is closed (then it returns) or a failure is raised inside.
    void recv_overflow();

    // ---- parameters, DDS -------------------------------------------------------------------------

    void updateParameter(nb::handle key, nb::handle value, nb::handle channel, nb::handle width);
    nb::object key(const char* name) const { return module_attr(k_module, "parameter").attr(name); }

    void dds_freq_setting(nb::handle value, nb::handle channel);
    void dds_phase_setting(nb::handle value, nb::handle channel);
    void reset_trigger() { updateParameter(key("RESET_TRIGGER"), nb::int_(1), nb::int_(0), nb::int_(2)); }

    void nco_load(nb::handle output_freq) { updateParameter(key("OUTPUT_FREQ"), output_freq, nb::int_(0), nb::int_(8)); }

    void dds_load(nb::handle channel, nb::handle entry_list, nb::handle dds_list, nb::handle dds_phases);

    // ---- filters -----------------------------------------------------------------------------------

    void fir_filter_coe_load(nb::handle channel, nb::handle coe_array);
    void iir_filter_coe_load(nb::handle channel, nb::handle filter_num, nb::handle coe_b0, nb::handle coe_b1,
                             nb::handle coe_a1);
    void _load_iir_filter(nb::handle channel, nb::handle filter_num, nb::handle b0, nb::handle b1, nb::handle a1);

private:
    bool exists(nb::handle filename) const;

    // Channel, channel group and ping-pong fields of a download page header. Channel groups 2 and up
    // would set the ping-pong bit and the channel bits above it: refused.
    std::int64_t channel_word(nb::handle channel, nb::handle ping_pong) const;

    // Runs one download: every failure after the channel check is logged ("<what> failed, because of
    // <reason>") and kept in last_download_error; a completed download leaves it None.
    template <class Body>
    void download(const std::string& what, Body&& body) {
        transport();  // a closed board is the caller's error: raised, not logged as a failed download
        try {
            body();
            last_download_error = nb::none();
        } catch (nb::python_error& failure) {
            if (!failure.matches(PyExc_Exception)) throw;
            last_download_error = nb::borrow(src::bind::error_value(failure));
            log("error", what + " failed, because of " + text_of(src::bind::error_value(failure)));
        }
    }

    // round(value * 2**28) as an integer (the host's rounding: half to even).
    static nb::object scaled(nb::handle value);

    // The three trigger-address bytes, least significant first.
    nb::bytes trigger_address(nb::handle value) const;
};

// The SRAM image of a .sram data file or of its JSON description (MD5 checked) / the jump-table stream
// of a .jt file; None after a warning.
nb::object sram_reader(nb::handle filename);
nb::object jt_reader(nb::handle filename);

}  // namespace src::bind::awg::tessik
