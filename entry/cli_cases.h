/*
 * Keeps the expectations as plain data, argument words in and status, stream and text out, so one
 * row can be checked against a direct parse_cli call as well as against a started process. A
 * consumer takes the table from ending_cases() and walks it, feeding the words in and comparing
 * the outcome with the other fields. The rows are independent of each other; their order runs from
 * help and version through malformed words, rejected values and option relations to the prepare
 * subcommand. Only standard headers are needed here, so including the table does not pull in the
 * parser.
 */
#pragma once
// Command lines that end in the parser, with their exit status and a fragment
// of what they print. Shared by the in-process tests and the tests that run
// the built program.

#include <string>
#include <vector>

namespace vantrel::entry::cases {

// Rows fill this aggregate by position, so the order of the fields is part of the table's syntax
// and a new field belongs at the end. As an example, {{"--help"}, 0, true, "Usage: ..."} reads as
// one argument word, exit status 0, text on standard output and the fragment to look for there.
struct EndingCase {
    // The words after the program name, already split, so blanks and empty words arrive exactly as
    // written. A single empty word is not the same as no words: {""} is refused as an empty
    // [VIDEO], while an empty list parses into a default Cli and so cannot be a row here.
    std::vector<std::string> args;
    // 0 for help and version, 2 for a usage error. The outcome decides, not the first word: "help
    // prepare" ends with 0, "help bogus" with 2.
    int status;
    bool on_stdout;  // help and version print to standard output, errors to standard error
    // Searched for as a substring, so it must be specific enough to tell one message from another;
    // an empty fragment would match whatever is printed. Line breaks and indentation inside it
    // count too. To check two parts of one message, repeat the words in a second row, as
    // "--native-hap AUTO" does for the value list and the tip.
    std::string fragment;
};

// The table is built on the first call and the same object is returned by reference afterwards.
// Being inline, the function can be included by several source files of one program, which then
// share that single table.
inline const std::vector<EndingCase>& ending_cases() {
    // Range rows sit just outside a limit: 1 and 33 around 2 to 32 frames, and
    // 18446744073709551616, one above the largest 64-bit value. A rejected value is reported ahead
    // of an unmet relation: "--capture-layers 5" alone gives the range message, though "a.mov
    // --capture-layers 2" shows that --capture-seconds is required as well.
    static const std::vector<EndingCase> cases = {
        // Help and version.
        {{"--help"}, 0, true, "Usage: vantrel [OPTIONS] [VIDEO] [COMMAND]"},
        {{"-h"}, 0, true, "Linux-native VJ and projection mapping software"},
        {{"-V"}, 0, true, "vantrel 1.2.0\n"},
        {{"--version"}, 0, true, "vantrel 1.2.0\n"},
        {{"help"}, 0, true, "Print this message or the help of the given subcommand(s)"},
        {{"help", "prepare"}, 0, true, "Transcode media into a preset the player can scrub cheaply"},
        {{"prepare", "--help"}, 0, true, "Usage: vantrel prepare [OPTIONS] <INPUT>..."},
        {{"--perf-interval", "5", "--help"}, 0, true, "Usage: vantrel"},
        {{"help", "bogus"}, 2, false, "unrecognized subcommand 'bogus'"},
        {{"prepare", "-V", "a.mov"}, 2, false, "unexpected argument '-V' found"},
        // Unknown arguments, missing values, duplicates.
        {{"--bogus"}, 2, false, "unexpected argument '--bogus' found"},
        {{"--plya"}, 2, false, "tip: a similar argument exists: '--play'"},
        {{"--play=yes"}, 2, false, "unexpected value 'yes' for '--play' found"},
        {{"--template"}, 2, false, "a value is required for '--template <JSON>' but none was supplied"},
        {{"--template="}, 2, false, "a value is required for '--template <JSON>' but none was supplied"},
        {{"prepare", "a.mov", "-o", ""}, 2, false, "a value is required for '--output <PATH>' but none was supplied"},
        {{""}, 2, false, "a value is required for '[VIDEO]' but none was supplied"},
        {{"--play", "--play"}, 2, false, "the argument '--play' cannot be used multiple times"},
        {{"--camera-target", "a", "--camera-target", "b"}, 2, false,
         "the argument '--camera-target <TARGET>' cannot be used multiple times"},
        {{"a.mov", "b.mov"}, 2, false, "unexpected argument 'b.mov' found"},
        {{"--open-output", "DP-2", "extra.mov"}, 2, false, "unexpected argument 'extra.mov' found"},
        // Value readers.
        {{"--open-output="}, 2, false, "an explicit display ID or name is required"},
        {{"--open-output=  "}, 2, false, "an explicit display ID or name is required"},
        {{"--camera-target", ""}, 2, false, "value must not be empty"},
        {{"--dmabuf-socket", "--dmabuf-socket-path", "  "}, 2, false, "value must not be empty"},
        {{"--prefetch-frames", "1"}, 2, false, "must be between 2 and 32 frames"},
        {{"--prefetch-frames", "33"}, 2, false, "must be between 2 and 32 frames"},
        {{"--prefetch-frames", "many"}, 2, false,
         "invalid value 'many' for '--prefetch-frames <FRAMES>': expected a whole number of frames"},
        {{"--perf-log", "--perf-interval", "0"}, 2, false, "interval must be greater than zero milliseconds"},
        {{"--autosave-interval", ""}, 2, false, "cannot parse integer from empty string"},
        {{"--autosave-interval", " 5"}, 2, false, "invalid digit found in string"},
        {{"--autosave-interval", "18446744073709551616"}, 2, false, "number too large to fit in target type"},
        {{"--capture-layers", "5"}, 2, false, "must be between 1 and 4 layers"},
        {{"--capture-preview-layer", "0"}, 2, false, "must be between 1 and 4 layers"},
        {{"--capture-layers", "x"}, 2, false, "expected a whole number of layers"},
        {{"a.mov", "--capture-layers", "1", "--capture-seconds", "0"}, 2, false,
         "interval must be greater than zero seconds"},
        {{"--native-hap", "AUTO"}, 2, false, "[possible values: disabled, auto, forced]"},
        {{"--native-hap", "AUTO"}, 2, false, "tip: a similar value exists: 'auto'"},
        {{"--d3d11va-adapter-index", "4294967296"}, 2, false, "4294967296 is not in 0..=4294967295"},
        // Relations.
        {{"--perf-interval", "100"}, 2, false, "the following required arguments were not provided:\n  --perf-log"},
        {{"--dmabuf-socket-path", "/run/s"}, 2, false, "--dmabuf-socket"},
        {{"--pipewire-dmabuf-autostart"}, 2, false, "--pipewire-dmabuf"},
        {{"--no-spout-zerocopy"}, 2, false, "--spout"},
        {{"--template", "show.json", "a.mov"}, 2, false,
         "the argument '--template <JSON>' cannot be used with '[VIDEO]'"},
        {{"--dmabuf-import-h264", "a", "--dmabuf-import-av1", "b"}, 2, false, "cannot be used with"},
        {{"--capture-layers", "2", "--capture-seconds", "40"}, 2, false, "<VIDEO|--capture-preset <JSON>>"},
        {{"a.mov", "--capture-layers", "2"}, 2, false, "--capture-seconds <SECONDS>"},
        {{"--capture-layers", "2", "--capture-seconds", "40", "--capture-preset", "p.json"}, 2, false,
         "--capture-output-monitor <DISPLAY>"},
        {{"a.mov", "--capture-preset", "p.json", "--capture-layers", "1", "--capture-seconds", "4",
          "--capture-output-monitor", "DP-1", "--capture-preview-layer", "1", "--perf-log"},
         2, false, "the argument '[VIDEO]' cannot be used with '--capture-preset <JSON>'"},
        {{"a.mov", "--capture-layers", "1", "--capture-seconds", "4", "--play"}, 2, false,
         "the argument '--play' cannot be used with '--capture-layers <N>'"},
        {{"--native-hap-benchmark-seconds", "5", "--native-hap-benchmark-fixtures", "m.json"}, 2, false,
         "<--perf-log|--native-hap-benchmark-quiet>"},
        {{"--native-hap-benchmark-seconds", "5", "--native-hap-benchmark-fixtures", "m.json", "--perf-log",
          "--native-hap-benchmark-quiet"},
         2, false, "cannot be used with"},
        {{"--native-hap-benchmark-seconds", "5", "--native-hap-benchmark-fixtures", "m.json",
          "--native-hap-benchmark-quiet", "--mem-interval", "10"},
         2, false, "the argument '--native-hap-benchmark-quiet' cannot be used with '--mem-interval <MS>'"},
        {{"--native-hap-benchmark-fixtures", "m.json"}, 2, false, "--native-hap-benchmark-seconds <SECONDS>"},
        {{"--capture-hidden-cpu-baseline"}, 2, false, "--capture-preset <JSON>"},
        // The subcommand.
        {{"prepare"}, 2, false, "the following required arguments were not provided:\n  <INPUT>..."},
        {{"prepare", "--preset", "HAPR", "a.mov"}, 2, false, "invalid value 'HAPR' for '--preset <PRESET>'"},
        {{"prepare", "a.mov", "--preset"}, 2, false, "a value is required for '--preset <PRESET>'"},
        // After any root argument "prepare" is an ordinary word.
        {{"--play", "prepare", "a.mov"}, 2, false, "unexpected argument 'a.mov' found"},
        {{"prepare", "--play", "a.mov"}, 2, false, "unexpected argument '--play' found"},
    };
    return cases;
}

}  // namespace vantrel::entry::cases
