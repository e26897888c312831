// The help texts of src.awg.tessik, kept apart from the binding code they describe.
#pragma once

namespace src::bind::awg::tessik::docs {

// Raw literals with the doc delimiter need no escapes for quotes or line breaks, so the line
// breaks and leading spaces typed here are part of the help text; that is why its lines start at
// column 0. The sizes below belong together: the 1024-byte head is 512 samples of two bytes, which
// makes 64 address units at 8 samples each, or 16 at 32.
constexpr const char* k_module = R"doc(Tessik, one AWG board, and the readers of SRAM and jump-table files.

Tessik turns board operations into command payloads and sends them through its board base
(Orrund): the run command, channel resets, the readback handshake, SRAM and jump-table
downloads in pages, amplitude/offset/DDS/NCO parameters, the per-entry DDS table, FIR and IIR
filter coefficients, delay calibration, the board's IP address and the pulse-width block.

Units: SRAM addresses count address units of `baselength` samples (8, or 32 on RFSoC "v5"
boards); samples are 16-bit DAC codes; time-outs are in seconds; frequencies in Hz; phases in
whole degrees.

Module constants: REG_READBACK (70) and REG_READBACK_UDP (72), the readback reply lengths;
PULSE_WIDTH (113), the pulse-width reply length; OVER_FLOW_FLAG (50), the overflow report
length; SRAM_ADR_MAX (2048), the SRAM download pages; LEGECY_BASE (8) and RFSOC_BASE (32),
samples per SRAM address unit; PREFIX_LENGTH (1024), bytes of the reserved SRAM head;
RFSOC_VERSION ("v5").)doc";

// For a description the MD5 is compared before the size is looked at, so a mismatch raises even
// where the size would only have warned. By the size rule 3072 bytes pass and 3000 give None; a
// file of 0 bytes also passes and gives an empty image.
constexpr const char* k_sram_reader = R"doc(The SRAM image of a .sram data file, or of the data file that a JSON description names.

A ".json" description gives "datafile" (beside the description) and "md5" (checked); a ".sram"
file is read as it is. A refused suffix or a size that is not a multiple of 1024 bytes is
logged as a warning on LOGGER and gives None.

Args:
    filename: path of the .sram file or of its .json description (str or path-like).
Returns:
    bytes | None: the image (16-bit little-endian DAC codes), or None after a warning.
Raises:
    FileNotFoundError: a data file whose MD5 differs from the description's.
    ValueError: a description without "datafile" or "md5" ("sram配置文件损坏").
    OSError: a file that cannot be read.)doc";

// 576 is 64 entries of 9 bytes, so accepted sizes run 16, 592, 1168 and so on; 16 bytes is a
// header without entries. The reader asks for the size before it judges the suffix, so a missing
// file raises whatever its suffix is.
constexpr const char* k_jt_reader = R"doc(The jump-table stream of a .jt file.

A suffix other than ".jt", or a size that is not 16 + a multiple of 576 bytes, is logged as a
warning on LOGGER and gives None.

Args:
    filename: path of the .jt file (str or path-like).
Returns:
    bytes | None: the stream (16-byte loop-counter header, then 9-byte entries), or None after
    a warning.
Raises:
    OSError: a missing or unreadable file.)doc";

// Because a failed send is logged and not raised, a command that returns normally does not prove
// that the board received it; calls that wait for a reply are the ones that can tell.
constexpr const char* k_class = R"doc(One AWG board: run command, downloads, parameters, DDS, filters, delays.

Derives from Orrund, which reads the board's configuration (`host`, `version`, `n_channels`,
`srate` in samples per second, `socket_type`, `logger`) and opens its transport. Channels are
numbered from 0 to n_channels - 1. Commands are built by the builders the board holds
(registry, parameter, pavrik, dds, drovik, pulse_width) and sent with `send`; download pages
with `blindsend`. A send that fails is logged, not raised.)doc";

// One set of options reaches the base and every builder, so an option name added for one of them
// is seen by the others too. The quoted Chinese text is what the caller finds in the exception and
// has to stay equal to the text that is raised.
constexpr const char* k_init = R"doc(Makes the board from its configuration and opens its transport.

Args:
    host: the board's name in the configuration.
    **kwargs: options handed unchanged to the base (`logger`, `log_level`, `netif`,
        `netif_ip`) and to every builder.
Raises:
    ValueError: `host` is not a board of the configuration ("无法识别的设备名：" and the name); no
        local interface or address is known for it (see Orrund); a configuration value that cannot
        be right, named with its key (see Orrund).
    OSError: the transport cannot be opened.)doc";

constexpr const char* k_registry = "The run, reset, delay and address command builder (src.awg.registry.Registry).";
constexpr const char* k_parameter = "The parameter command builder (src.awg.parameter.Parameter).";
// Three coefficients of 32 bits take 12 of the 14 bytes; the channel and the section number have
// to fit in what remains, which is why the channel gets two bits and stops at 3.
constexpr const char* k_pavrik = "The 14-byte IIR coefficient command builder (Pavrik).";
constexpr const char* k_dds = "The 962-byte DDS table command builder (Dds), made with the board's sample rate.";
constexpr const char* k_drovik = "The 294-byte FIR coefficient command builder (Drovik).";
constexpr const char* k_pulse_width = "The 58-byte pulse-width command builder (Quillet).";
// The value turns samples into SRAM addresses: the 512 reserved samples end at address 512 / 8 =
// 64, or 512 / 32 = 16 on "v5" boards.
constexpr const char* k_baselength = "Samples per SRAM address unit: 32 on RFSoC (\"v5\") boards, else 8.";
// With index 5 the default trigger address is 64 - 5 = 59, or 16 - 5 = 11 on "v5" boards. The two
// literals are joined by the compiler, so the space that ends the first one is needed.
constexpr const char* k_firstwave_index =
    "The jump table's first-waveform entry index (set_firstwave); the default trigger address "
    "of reg is counted back from the SRAM base by it.";
// Download failures do not reach the caller as exceptions, so a script has to look here after each
// download, before the next one replaces the value. A bad channel is raised before the download
// begins and is not reported this way.
constexpr const char* k_last_download_error =
    "None when the last SRAM or jump-table download completed; else the exception that ended it "
    "(also logged as an error).";

// The test is equality, not type: 1.0 equals 1 and passes here, although a download later refuses
// it because its header word needs an integer-like channel. With n_channels 4 the message ends in
// 0-3.
constexpr const char* k_check_channel = R"doc(Checks a channel number.

Args:
    channel: a value equal to one of 0 to n_channels - 1.
Raises:
    ValueError: any other value ("通道设置错误，值需为0-<n_channels - 1>的整型").)doc";

// The image goes out in pages of 1024 bytes with the IQ half not selected; other settings need
// flushSramContent. A file of 3072 bytes becomes 4 pages, since the reserved head takes the first.
// The path is tested first, then the channel, and only then is the file read.
constexpr const char* k_write_sram = R"doc(Downloads an SRAM file (read with SRAMreader) to one channel.

Args:
    filename: path of a .sram file or of its .json description.
    channel: channel, 0 to n_channels - 1.
    ping_pong: 1 loads the pong half on boards with ping-pong memory; anything else the ping.
Raises:
    FileNotFoundError: nothing at filename ("无法找到指定的Sram文件").
    ValueError: a bad channel.
    the reader's errors. A failure of the download itself is logged and kept in
    last_download_error (see flushSramContent).)doc";

// Example with 5000 content bytes and 1024-byte pages: 1024 + 5000 = 6024 bytes need 6 pages, so
// 6144 bytes are sent, the last 120 of them zeros. At that page size the content may hold 2047 *
// 1024 = 2096128 bytes, or 1023 * 1024 = 1047552 on "v5" boards, because the head uses up one page
// of the limit.
constexpr const char* k_flush_sram = R"doc(Downloads an SRAM image to one channel, in pages sent back to back without replies.

The image sent is 1024 zero bytes (the 512 reserved samples), then `content`, then zeros up to
a whole page. Each page goes out as a 2-byte little-endian header word (channel, channel group,
ping-pong and IQ bits and the page number) and `pkt_size` image bytes. After the channel check
every failure is logged as an error ("Write sram file to <host>-ch-<channel> failed, because of
...") and kept in last_download_error; the call then returns normally, and the pages already
sent stay sent.

Args:
    content: the image without the reserved head: 16-bit little-endian DAC codes, any
        bytes-like object.
    channel: channel, 0 to n_channels - 1 (0-3 on boards other than "v5"; groups of 8 above 15
        are refused).
    ping_pong: 1 loads the pong half on boards with ping-pong memory; anything else the ping.
    iq_choose: 1 selects the IQ half ("v5" boards only).
    pkt_size: page size in bytes, exactly a positive int; at most 2048 pages (1024 on "v5"
        boards) including the reserved head page.
Raises:
    TypeError: a pkt_size that is not exactly an int.
    ValueError: a bad channel.)doc";

// A file of 1168 bytes holds 128 entries; with adstart 0 it fills entry addresses 0-127, with
// adstart 64 it fills 64-191. Entries outside that span are not part of the download.
constexpr const char* k_write_skerra = R"doc(Downloads a jump-table file (read with JTreader) to one channel.

Args:
    filename: path of a .jt file.
    channel: channel, 0 to n_channels - 1.
    ping_pong: 1 loads the pong half on boards with ping-pong memory; anything else the ping.
    adstart: entry address of the first page.
Raises:
    FileNotFoundError: nothing at filename ("无法找到指定的Jump table文件").
    ValueError: a bad channel.
    the reader's errors. A failure of the download itself is logged and kept in
    last_download_error (see flushSkerraContent).)doc";

// Page i starts at stream byte 16 + 576 * i, except page 0, which starts at 0 to take the header
// along. With adstart 0 at most 2048 / 64 = 32 pages fit, a stream of 18448 bytes; each 64 added
// to adstart costs one page. The header word adds two bytes, so the messages are 594 and then 578
// bytes long.
constexpr const char* k_flush_skerra = R"doc(Downloads a jump-table stream to one channel, in pages of 64 entries sent without replies.

Page 0 carries the 16-byte loop-counter header and entries 0-63 (592 bytes), page i the 576
bytes of entries 64*i to 64*i + 63; each goes out behind a 2-byte little-endian header word
(channel, channel group, ping-pong bit and the entry address adstart + 64*i). Bytes after the
last whole page are not sent (a warning is logged). After the channel check every failure is
logged as an error ("Write jump table to <host>=ch-<channel> failed, because of ...") and kept
in last_download_error; the call then returns normally.

Args:
    content: the stream as Skerra.getSkerraContent makes it, any bytes-like object.
    channel: channel, 0 to n_channels - 1.
    ping_pong: 1 loads the pong half on boards with ping-pong memory; anything else the ping.
    adstart: entry address of the first page, an integer; the last entry address must stay
        within 0-2047.
Raises:
    ValueError: a bad channel.)doc";

// Silence is reported by None and not by an exception, so test the result before handing it to
// registry.parseReadBack.
constexpr const char* k_readback = R"doc(Sends the readback request of the handshake and waits for the reply.

The reply is 72 bytes when the board is configured with socket type "kavrel" and is not of
generation "v3", else 70 bytes; parse it with registry.parseReadBack.

Args:
    channel: handed to the request builder.
    timeout: seconds to wait for the reply (also handed to the send).
Returns:
    bytes | None: the reply, or None when none came within timeout.)doc";

// With no reply and failed sends only logged, the caller cannot learn from the return whether the
// channel was reset.
constexpr const char* k_reset = R"doc(Sends the reset command of one channel (no reply is awaited).

Args:
    channel: the channel to reset.)doc";

// The default trigger address is worked out from the stored first-waveform index, so set_firstwave
// has to run before this call to have an effect on it: index 4 gives 60, or 12 on "v5" boards. An
// explicit address ignores the index. Only the low 24 bits of an int travel, so 0x1000001 reaches
// the board as 1.
constexpr const char* k_reg = R"doc(Builds and sends the run command of one channel (no reply is awaited).

Args:
    mode: 0 do not run the SRAM, pass the daisy-chain signal on; 1 master: run and emit the
        daisy-chain signal; 2 test mode (loads the test words); 3 slave: run when the
        daisy-chain signal arrives. Exactly an int.
    numcycles: passes through the jump table, exactly an int, 0-65535.
    numdelay: delay before each pass, exactly an int, 0-65535, in the board's delay units.
    startdelay: wait between the trigger (sent or received) and the waveform's start, exactly an
        int, 0-65535, in the board's delay units.
    channel: channel, 0 to n_channels - 1.
    keep_mode: output after the table ends: 0 the last sample, 1 the first sample, 2 zero (3
        passed on).
    marker_enable: 1 outputs bit 0 of every sample as the marker; 0 no marker.
    ping_pong: 0 plays the ping half, 1 the pong half (boards with ping-pong memory).
    sramAdrTrig: SRAM address (address units) at which the trigger fires: an int from 0 (its
        low 24 bits are sent; 2**32 or more fails), 3 bytes or hex text of 3 bytes, most
        significant first; None: the SRAM base behind the reserved 512 samples less the
        first-waveform index (64 - index, or 16 - index on "v5" boards).
    **kwargs: in test mode testWord1 .. testWord4 (4-byte values, default 0); others ignored.
Raises:
    AssertionError: mode, numcycles, numdelay or startdelay not exactly an int (carrying a
        TypeError "<name>仅限使用整型").
    ValueError: a bad channel; a value out of its range ("未知模式..." and the like); a
        negative or malformed trigger address.
    TypeError: a trigger address of another kind.)doc";

// Exactly an int shuts out subclasses too, so True is refused. The index changes nothing on the
// board by itself; it takes effect in the next reg call that leaves sramAdrTrig at None.
constexpr const char* k_set_firstwave = R"doc(Stores the jump table's first-waveform entry index for reg's default trigger address.

Args:
    addr: exactly an int.
Raises:
    TypeError: any other value. The stored index stays.)doc";

// None has two meanings: in modes 0 and 4 no reply was awaited, in modes 1 and 2 none arrived in
// time. On "kavrel" boards a timeout of 10 or of 0.5 makes no difference, as the wait stays at 3
// s.
constexpr const char* k_idelay = R"doc(Synchronisation check and trigger-input delay (idelay).

Sends the idelay command; in modes 1 and 2 waits for a readback reply (72 bytes on "kavrel"
boards not of generation "v3", else 70) and returns it decoded.

Args:
    sync_idelay: 0 nothing enabled; 1 synchronisation test (uses cnt); 2 automatic idelay
        adjustment (cnt, idelay_width); 4 idelay download (idelay_download).
    cnt: number of test triggers (32-bit).
    idelay_width: window width of the automatic adjustment (8-bit).
    idelay_download: idelay value of the trigger input (16-bit).
    test_cnt: number of test-data tests (32-bit).
    timeout: seconds to wait for the reply; "kavrel" boards always wait 3 s; None: the
        transport's default.
Returns:
    dict | None: registry.parseReadBack of the reply; None in other modes or without a reply.
Raises:
    TypeError: a decoded reply that is not a dict.)doc";

// Mode 0 awaits no reply, so this does not block and gives no sign of whether the board took the
// reset.
constexpr const char* k_idelay_reset = "Resets the idelay function: idelay in mode 0 with every other setting at its default.";

constexpr const char* k_set_udp_ip = R"doc(Gives the board its UDP IPv4 address.

Args:
    ip: dotted text of four decimal parts, each 0-255 (e.g. "192.168.1.10").
Raises:
    TypeError: ip that is not exactly a str.
    ValueError: a part that is not a decimal integer.
    AssertionError: not four parts; a part outside 0-255.)doc";

// The container test comes down to the exact type, so a tuple of four good values is a TypeError,
// while [0, 128, 255, 256] is a ValueError for its last value.
constexpr const char* k_adelay_load = R"doc(Loads the board's four adelay values.

Args:
    adelay: exactly a list of four ints, 0-255.
Raises:
    TypeError: anything but a list.
    ValueError: not four values; a value outside 0-255.)doc";

// The list runs against the order of the bytes in the reply: element 0 is byte 41 and element 3 is
// byte 38. Unlike the readback request, a missing reply is raised here and not returned as None.
constexpr const char* k_adelay = R"doc(Reads back the board's four adelay values.

Args:
    timeout: seconds to wait for the 70-byte reply.
Returns:
    list[int]: the reply's bytes 41, 40, 39 and 38, each 0-255.
Raises:
    TimeoutError: no reply within timeout.)doc";

// The divider is cut to a whole number, so a request that does not divide 2.5e9 evenly gets the
// next smaller divider: 100 MHz gives exactly 25, but 300 MHz gives 8.33, sent as 8, which stands
// for 312.5 MHz. Above 2.5 GHz the result is 0 and is refused; 2 MHz gives 1250 and is refused as
// well.
constexpr const char* k_quillet = R"doc(Sends the pulse-width command; in modes 1 and 2 waits for the 113-byte reply.

The settings fill the 58-byte command as Quillet.quillet describes; the five clock-output
frequencies become the dividers int(2.5e9 / f), each 1-1045 (about 2.39 MHz to 2.5 GHz).

Args:
    sync_idelay: 0 nothing enabled, 1 synchronisation test, 2 automatic idelay adjustment, 4
        idelay download.
    cnt: number of test triggers (4 bytes).
    idelay_width: window width of the automatic adjustment (1 byte).
    idelay_download: idelay value of the trigger input (2 bytes).
    timeout: seconds to wait for the reply; None: the transport's default.
    trigger_period: trigger period (4 bytes).
    trigger_width: trigger width (4 bytes).
    trigger_number: number of triggers (4 bytes).
    trigger_start_vid: trigger start setting (1 byte).
    sel_trigger_mode: trigger mode selection (1 byte).
    trigger_limited_vid: trigger limit setting (1 byte).
    odelay: output delay setting (1 byte).
    delay: delay setting (4 bytes).
    sel_trigger_source_small: small trigger source selection (1 byte).
    sel_trigger_channel_small: small trigger channel selection (1 byte).
    sel_trigger_source_big: big trigger source selection (1 byte).
    sel_trigger_channel_big: big trigger channel selection (1 byte).
    clkout1_4_freq_Hz: frequency of clock outputs 1-4, Hz.
    clkout5_8_freq_Hz: frequency of clock outputs 5-8, Hz.
    clkout9_12_freq_Hz: frequency of clock outputs 9-12, Hz.
    clkout13_16_freq_Hz: frequency of clock outputs 13-16, Hz.
    clkout17_20_freq_Hz: frequency of clock outputs 17-20, Hz.
    clkout_div_en: clock-output divider enable (1 byte).
Returns:
    prettytable.PrettyTable | str | None: the reply's table (Quillet.phasePulse); None in other
    modes or without a reply.
Raises:
    ValueError: a value its field cannot hold; a divider outside 1-1045.
    AssertionError: a 1-byte value outside 0-255.
    TypeError: a value of another kind.
    Nothing is sent when a value is refused.)doc";

// The call blocks the thread it runs on for as long as the board is open, so closing the board
// from another thread is the regular way to end it. Reports without an overflow print nothing.
constexpr const char* k_recv_overflow = R"doc(Listens for the board's overflow reports and prints every one that names an overflow.

Prints to standard output: a line of asterisks and "正在监听AWG输出波形的溢出情况..." once; then
per report with overflows the asterisks, "出现溢出情况！请降低输入波形的幅度！", the time
(seconds since the epoch) and the registry's messages. Runs until the board is closed (then it
returns) or a failure is raised; run it on a thread of its own to keep using the board.)doc";

// A negative value takes its two's complement form for the chosen width: -1 becomes 0xFFFF in
// width 2 and 0xFFFFFFFF in width 4. Width and key therefore have to be chosen together.
constexpr const char* k_update_parameter = R"doc(Sends one parameter command.

Args:
    key: a key constant of src.awg.parameter (AMPLITUDE, OFFSET, DDS_FREQ, ...).
    value: the value, written in `width` bytes (two's complement when negative).
    channel: channel, 0 to n_channels - 1.
    width: field width in bytes: 2, 4 or 8.
Raises:
    ValueError: a bad channel; a width or value the command cannot hold.)doc";

constexpr const char* k_reset_trigger = "Sends the trigger-reset command (RESET_TRIGGER, value 1, channel 0, width 2).";

// A whole number written as a float is still refused: pass 1000000, not 1e6. No scaling by the
// sample rate happens here, unlike the frequencies that dds_load sends to "v5" boards.
constexpr const char* k_dds_freq_setting = R"doc(Sets the DDS sine frequency of one channel.

Args:
    value: frequency in Hz, exactly an int (sent unchanged in 4 bytes).
    channel: channel, exactly an int, 0 to n_channels - 1.
Raises:
    AssertionError: value or channel not exactly an int (carrying a TypeError).
    ValueError: a bad channel.)doc";

// A full turn is 2**24 = 16777216 steps, so 90 degrees is sent as 4194304 and 1 degree as 46603,
// cut down from 46603.38. 360 is sent as 16777216 itself, whereas the DDS table writes a full turn
// as 0.
constexpr const char* k_dds_phase_setting = R"doc(Sets the DDS start phase of one channel.

Args:
    value: phase in whole degrees, exactly an int, 0-360; sent as int(value / 360 * 2**24).
    channel: channel, exactly an int, 0 to n_channels - 1.
Raises:
    AssertionError: value or channel not exactly an int (carrying a TypeError).
    ValueError: a bad channel; a phase outside 0-360 ("相位设置错误，值需为0-360的整型").)doc";

// Padding comes before the reversal, so taps [a, b, c] are sent as 62 zeros followed by c, b, a.
// The scale 2**20 turns 0.5 into 524288; a signed 24-bit field ends at 2**23, and 2**23 / 2**20
// gives the limit of 8.
constexpr const char* k_fir_filter_coe_load = R"doc(Loads the 65 FIR taps of one channel.

A shorter array is padded with zeros at its end (printing a notice and the new length 65);
the taps are then reversed and sent as round(tap * 2**20) in signed 24-bit fixed point.

Args:
    channel: channel, exactly an int, 0 to n_channels - 1.
    coe_array: up to 65 coefficients (floats, -8.0 to just under 8.0), a sequence or 1-D array.
Raises:
    TypeError: a channel that is not exactly an int.
    ValueError: a bad channel; more than 65 taps ("滤波器参数数组设置错误，长度需<=65"); a tap
        the field cannot hold.)doc";

// The feedback term is added, so coefficients from a design tool that subtracts it, as scipy does,
// need the sign of a1 turned. The scale 2**28 turns 0.5 into 134217728, and the limit of 8 is
// 2**31 / 2**28. Infinity and NaN raise different exceptions.
constexpr const char* k_iir_filter_coe_load = R"doc(Loads one first-order IIR section of one channel.

The section is y[n] = b0*x[n] + b1*x[n-1] + a1*y[n-1]; each coefficient is sent as
round(c * 2**28), which must fit 32 bits signed: -8.0 to just under 8.0.

Args:
    channel: channel, 0 to n_channels - 1 and at most 3 (two bits in the command).
    filter_num: section number, 1-10.
    coe_b0: b0.
    coe_b1: b1.
    coe_a1: a1, the feedback coefficient (with a plus sign).
Raises:
    ValueError: a bad channel; a channel above 3; a coefficient out of range
        ("coe_b0设置错误，值需为(-8.000 , 8.000)的浮点型" and the like); a NaN.
    AssertionError: a section number outside 1-10.
    OverflowError: an infinite coefficient.)doc";

// The caller does the scaling by 2**28 and the range checks here: a coefficient of 1.0 has to
// arrive as 268435456. iir_filter_coe_load takes plain floats instead.
constexpr const char* k_load_iir_filter = "Sends one IIR section of already scaled integer coefficients, unchecked.";

// The three sequences run in parallel: element i of each makes up record i, hence the equal
// lengths. On a "v5" board with a sample rate of 2e9, 100e6 Hz is sent as int(0.05 * 2**24) =
// 838860; on other boards as 100000000. A numpy array is refused and has to be turned into a list
// first.
constexpr const char* k_dds_load = R"doc(Sends the DDS table of one channel: one record per wave segment of a compiled sequence.

Args:
    channel: channel, 0 to n_channels - 1.
    entry_list: jump-table entry indexes, 0-255, a list or tuple.
    dds_list: DDS frequencies in Hz, a list or tuple (on "v5" boards sent as
        int(f / srate * 2**24), else int(f)).
    dds_phases: start phases in whole degrees, 0-360 (360, a full turn, is written as 0), a list
        or tuple.
Raises:
    ValueError: a bad channel; sequences of different lengths; a record the table cannot
        hold (see Dds.set_params).
    AssertionError: a sequence that is not exactly a list or tuple (carrying a TypeError); a
        record the table refuses.)doc";

// The channel is fixed at 0, so there is one setting for the whole call and no channel argument to
// check.
constexpr const char* k_nco_load = R"doc(Sets the NCO output frequency (OUTPUT_FREQ, channel 0, width 8).

Args:
    output_freq: the frequency value, sent unchanged in 8 bytes.)doc";

}  // namespace src::bind::awg::tessik::docs
