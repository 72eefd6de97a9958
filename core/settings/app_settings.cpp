/*
 * Keeps the application's settings in one JSON file: it writes them, reads them strictly, and
 * shares one in-memory copy within the process. Loads go through that copy, which is read again
 * when the file's stamp differs, and an unusable file gives the defaults plus a description of the
 * problem. Updates run read, apply and write under one gate, then store the written settings as
 * the shared copy. A plain update refuses to touch a file it cannot read, while the setting-aside
 * variant first moves that file to a spare name. Each save checks that its own text reads back
 * before replacing anything.
 */
#include "core/settings/app_settings.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/app_paths.h"
#include "base/capped_file.h"
#include "base/json_write.h"
#include "base/path_compare.h"
#include "base/poison_mutex.h"
#include "base/stale_temporaries.h"
#include "base/text_checks.h"
#include "core/json_describe.h"
#include "core/json_number.h"
#include "core/json_text.h"

namespace vantrel::core::settings {

namespace fs = std::filesystem;
using base::Error;
using base::Result;
using json = nlohmann::ordered_json;
using control_inputs::AudioInputDevice;

// ---------------------------------------------------------------- writing

namespace {

// Device names come from drivers and keymap ids from hand-edited files: a
// stray byte is written as U+FFFD rather than making the file unreadable.
void string_value(base::JsonWriter& w, std::string_view s) {
    if (base::text::is_valid_utf8(s))
        w.string_value(s);
    else
        w.string_value(base::text::utf8_lossy(s));
}

// An empty optional is written as null, so the key stays in the file; the readers of these keys
// take null as "not set".
template <class T, class Write>
void optional_value(base::JsonWriter& w, const std::optional<T>& v, Write write) {
    if (v)
        write(*v);
    else
        w.null_value();
}

}  // namespace

// The keys here and in the readers below must stay in step. `settings_from_json` skips keys it
// does not know, so a name changed on one side alone would lose the value without an error.
std::string settings_to_json(const AppSettings& s) {
    base::JsonWriter w;
    auto text = [&](const auto& v) { string_value(w, v); };
    auto boolean = [&](bool v) { w.bool_value(v); };
    auto u64 = [&](auto v) { w.u64_value(v); };
    w.begin_object();
    w.key("local_diagnostics");
    w.bool_value(s.local_diagnostics);
    w.key("upload_diagnostics");
    optional_value(w, s.upload_diagnostics, boolean);
    w.key("accepted_legal_version");
    optional_value(w, s.accepted_legal_version, u64);
    w.key("media_prep_format");
    string_value(w, base::json_spelling(s.media_prep_format));
    w.key("osc");
    w.begin_object();
    w.key("enabled");
    w.bool_value(s.osc.enabled);
    w.key("port");
    w.u64_value(s.osc.port);
    w.key("network");
    w.bool_value(s.osc.network);
    w.key("feedback");
    w.bool_value(s.osc.feedback);
    w.key("feedback_host");
    optional_value(w, s.osc.feedback_host,
                   [&](const auto& host) { text(control_inputs::ipv4_text(host)); });
    w.key("feedback_port");
    w.u64_value(s.osc.feedback_port);
    w.end_object();
    w.key("audio_input");
    w.begin_object();
    w.key("enabled");
    w.bool_value(s.audio_input.enabled);
    w.key("device");
    optional_value(w, s.audio_input.device, [&](const AudioInputDevice& d) {
        w.begin_object();
        w.key("id");
        text(d.id);
        w.key("name");
        text(d.name);
        w.end_object();
    });
    w.key("gain");
    // `read_f32` refuses null, so a gain that is not finite fails the read-back check in `save_to`
    // and never reaches the file.
    w.f32_value(s.audio_input.gain);  // null when not finite
    w.end_object();
    w.key("keymap");
    w.begin_object();
    for (const auto& [id, chord] : s.keymap) {
        // Replacing stray bytes can make two ids equal. The keymap is exempt from the duplicate
        // check, so the file still reads.
        w.key(base::text::is_valid_utf8(id) ? id : base::text::utf8_lossy(id));
        // A null chord is an entry of its own, distinct from an id that is absent, and
        // `read_keymap` brings it back as an empty optional.
        optional_value(w, chord, text);
    }
    w.end_object();
    w.key("dock_height");
    optional_value(w, s.dock_height, u64);
    // Written only when a site set them, so ordinary files keep their shape.
    for (const auto& [key, value] :
         {std::pair{"update_check_url", &s.update_check_url},
          std::pair{"update_active_public_key", &s.update_active_public_key},
          std::pair{"update_reserve_public_key", &s.update_reserve_public_key},
          std::pair{"update_ca_file", &s.update_ca_file},
          std::pair{"crash_upload_endpoint", &s.crash_upload_endpoint}}) {
        if (!*value) continue;
        w.key(key);
        text(**value);
    }
    w.end_object();
    return w.take();
}

// ---------------------------------------------------------------- reading

namespace {

// Thrown by the field readers and caught in `settings_from_json`, so it does not travel beyond the
// parse.
struct ReadError {
    std::string message;
};

// The reader's message without the library's "[json.exception.parse_error.101] " tag.
std::string reader_message(const std::string& what) {
    if (what.starts_with("[json.exception.")) {
        if (auto close = what.find("] "); close != std::string::npos) return what.substr(close + 2);
    }
    return what;
}

// Being marked as not returning lets `read_unsigned` end in a refusal without a return statement
// after it.
[[noreturn]] void bad(std::string message) {
    throw ReadError{std::move(message)};
}

[[noreturn]] void wrong(const json& v, std::string_view expected, std::string_view where) {
    bad(fmt::format("invalid type: {}, expected {} for `{}`", describe_json_value(v), expected,
                    where));
}

bool read_bool(const json& v, std::string_view where) {
    if (!v.is_boolean()) wrong(v, "a boolean", where);
    return v.get<bool>();
}

// Reads an integer from 0 to `max`. The callers cast the result to a narrower type, so `max` has
// to be the largest value of that type.
uint64_t read_unsigned(const json& v, uint64_t max, std::string_view expected,
                       std::string_view where) {
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n > max)
            bad(fmt::format("invalid value: integer `{}`, expected {} for `{}`", n, expected,
                            where));
        return n;
    }
    // The parser stores numbers with a minus sign as signed, so this branch sees -5, which is
    // refused with its value shown, and "-0", which counts as zero.
    if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);  // "-0"
        bad(fmt::format("invalid value: integer `{}`, expected {} for `{}`", n, expected, where));
    }
    // Numbers with a fraction or exponent end up here: 9000.0 is refused as a wrong type even
    // though its value is whole.
    wrong(v, expected, where);
}

std::string read_string(const json& v, std::string_view where) {
    if (!v.is_string()) wrong(v, "a string", where);
    return v.get<std::string>();
}

// A finite float: a number that would round to infinity is out of range, as
// the writer could only store it as null, which this reader refuses.
float read_f32(const json& v, std::string_view where) {
    if (!v.is_number()) wrong(v, "f32", where);
    auto f = json_finite_f32(v);
    if (!f)
        bad(fmt::format("invalid value: {}, expected a finite f32 for `{}`", describe_json_value(v),
                        where));
    return *f;
}

// The expected name also serves as the place in the message, because the value that failed is the
// whole struct.
void expect_object(const json& v, std::string_view expected) {
    if (!v.is_object()) wrong(v, expected, expected);
}

// Starts from the defaults, so a missing key keeps its default and an unknown key is skipped. A
// known key with a wrong value throws, which refuses the whole settings file.
OscSettings read_osc(const json& v) {
    expect_object(v, "struct OscSettings");
    OscSettings o;
    for (const auto& [k, x] : v.items()) {
        if (k == "enabled")
            o.enabled = read_bool(x, "osc.enabled");
        else if (k == "port")
            o.port = static_cast<uint16_t>(read_unsigned(x, 65535, "u16", "osc.port"));
        else if (k == "network")
            o.network = read_bool(x, "osc.network");
        else if (k == "feedback")
            o.feedback = read_bool(x, "osc.feedback");
        else if (k == "feedback_host") {
            // Null clears the host, while text must parse as an IPv4 address; a host name is
            // refused.
            if (x.is_null()) {
                o.feedback_host.reset();
            } else {
                std::string text = read_string(x, "osc.feedback_host");
                auto addr = control_inputs::parse_ipv4(text);
                if (!addr) bad("invalid IPv4 address syntax for `osc.feedback_host`");
                o.feedback_host = *addr;
            }
        } else if (k == "feedback_port") {
            o.feedback_port =
                static_cast<uint16_t>(read_unsigned(x, 65535, "u16", "osc.feedback_port"));
        }
    }
    return o;
}

AudioInputSettings read_audio(const json& v) {
    expect_object(v, "struct AudioInputSettings");
    AudioInputSettings a;
    for (const auto& [k, x] : v.items()) {
        if (k == "enabled") {
            a.enabled = read_bool(x, "audio_input.enabled");
        } else if (k == "gain") {
            a.gain = read_f32(x, "audio_input.gain");
        } else if (k == "device") {
            if (x.is_null()) {
                a.device.reset();
                continue;
            }
            expect_object(x, "struct AudioInputDevice");
            // The two keys can come in either order, so they are collected first. The device is
            // set once both are known, and a device with one of them missing is an error.
            std::optional<std::string> id, name;
            for (const auto& [dk, dx] : x.items()) {
                if (dk == "id")
                    id = read_string(dx, "audio_input.device.id");
                else if (dk == "name")
                    name = read_string(dx, "audio_input.device.name");
            }
            if (!id) bad("missing field `id` in `audio_input.device`");
            if (!name) bad("missing field `name` in `audio_input.device`");
            a.device = AudioInputDevice{*id, *name};
        }
    }
    return a;
}

// The ids are taken as they come, without a check against known actions; just the shape is
// enforced, with a string or null for each entry.
SavedKeymap read_keymap(const json& v) {
    if (!v.is_object()) wrong(v, "a map", "keymap");
    SavedKeymap m;
    for (const auto& [k, x] : v.items()) {
        if (x.is_null())
            m[k] = std::nullopt;
        else
            m[k] = read_string(x, "keymap");
    }
    return m;
}

// Compares against the spelling function that the writer uses, so both directions share one
// source. The match is exact, including case.
std::optional<base::MediaPrepFormat> media_prep_format_from_json(std::string_view text) {
    for (auto f : {base::MediaPrepFormat::HapQ, base::MediaPrepFormat::HapR})
        if (base::json_spelling(f) == text) return f;
    return std::nullopt;
}

// Anything that is not an integer from 0 to 65535 reads as absent.
std::optional<uint16_t> lenient_u16(const json& v) {
    // `dock_height` is read through this, so a bad height is dropped where other bad values would
    // refuse the file.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= 65535)
        return static_cast<uint16_t>(v.get<uint64_t>());
    // Unsigned values above 65535 also get this far, since they count as integers too, and then
    // fail the comparison with zero.
    if (v.is_number_integer() && v.get<int64_t>() == 0) return uint16_t{0};  // "-0"
    return std::nullopt;
}

// The objects whose keys must be unique: the record and its nested structs.
// Unknown values and the keymap (where the later entry wins) are exempt.
enum class Frame { Top, Osc, Audio, Device, Free };

// A parser callback that finds repeated keys while the text is being read. The finished tree holds
// one entry per key, so a repeat could no longer be seen there. The stack mirrors the open objects
// and arrays, with the innermost one at the back.
struct DuplicateGuard {
    struct Level {
        Frame frame;
        std::set<std::string> keys;
        // The key read last in this object, which is the name of the value that opens next; it
        // decides the frame of a nested object.
        std::string last_key;
    };
    std::vector<Level> stack;

    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: {
                Frame f = Frame::Free;
                if (stack.empty()) {
                    f = Frame::Top;
                } else {
                    const Level& p = stack.back();
                    // The parent's frame is tested along with the key, so an object called "osc"
                    // at some other depth stays exempt.
                    if (p.frame == Frame::Top && p.last_key == "osc")
                        f = Frame::Osc;
                    else if (p.frame == Frame::Top && p.last_key == "audio_input")
                        f = Frame::Audio;
                    else if (p.frame == Frame::Audio && p.last_key == "device")
                        f = Frame::Device;
                }
                stack.push_back({f, {}, {}});
                break;
            }
            case json::parse_event_t::array_start:
                // Arrays take a level as well, so that each end event removes the level its own
                // start added. An object inside an array has a free parent and is therefore exempt
                // too.
                stack.push_back({Frame::Free, {}, {}});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case json::parse_event_t::key: {
                Level& l = stack.back();
                l.last_key = parsed.get<std::string>();
                // Keys are recorded for the checked frames only; for a free one the test stops
                // before the insert. `{"osc":{"port":1,"port":2}}` throws at the second "port",
                // before a value has been chosen.
                if (l.frame != Frame::Free && !l.keys.insert(l.last_key).second)
                    bad(fmt::format("duplicate field `{}`", l.last_key));
                break;
            }
            case json::parse_event_t::value:
                break;
        }
        // Returning true keeps the parsed element; false would make the library drop it from the
        // tree.
        return true;
    }
};

}  // namespace

// Parses the text and fills a default `AppSettings` key by key. The first wrong value ends the
// read with an error, so a caller never gets a half-read result.
Result<AppSettings> settings_from_json(std::string_view text) {
    if (auto checked = check_json_text(text); !checked) return std::unexpected(checked.error());
    try {
        DuplicateGuard guard;
        // The guard is passed by reference because the library stores its own copy of the
        // callback. The two flags turn exceptions on and comments off, and a `ReadError` thrown by
        // the guard passes through the parser to the handler below.
        json doc = json::parse(text.begin(), text.end(), std::ref(guard), true, false);
        if (!doc.is_object()) wrong(doc, "struct AppSettings", "app settings");
        AppSettings s;
        // Unknown keys are skipped here, and since a save writes only what the struct holds, the
        // next save drops them from the file.
        for (const auto& [k, v] : doc.items()) {
            if (k == "local_diagnostics") {
                s.local_diagnostics = read_bool(v, k);
            } else if (k == "upload_diagnostics") {
                s.upload_diagnostics =
                    v.is_null() ? std::nullopt : std::optional<bool>(read_bool(v, k));
            } else if (k == "accepted_legal_version") {
                if (v.is_null())
                    s.accepted_legal_version.reset();
                else
                    s.accepted_legal_version =
                        static_cast<uint32_t>(read_unsigned(v, UINT32_MAX, "u32", k));
            } else if (k == "media_prep_format") {
                std::string f = read_string(v, k);
                auto fmt_value = media_prep_format_from_json(f);
                if (!fmt_value)
                    bad(fmt::format(
                        "unknown variant `{}`, expected `hapq` or `hapr` for `media_prep_format`",
                        f));
                s.media_prep_format = *fmt_value;
            } else if (k == "osc") {
                s.osc = read_osc(v);
            } else if (k == "audio_input") {
                s.audio_input = read_audio(v);
            } else if (k == "keymap") {
                s.keymap = read_keymap(v);
            } else if (k == "dock_height") {
                // Null also reads as absent, which matches what the writer stores for an unset
                // height.
                s.dock_height = lenient_u16(v);
            } else if (k == "update_check_url") {
                s.update_check_url = v.is_null() ? std::nullopt : std::optional(read_string(v, k));
            } else if (k == "update_active_public_key") {
                s.update_active_public_key =
                    v.is_null() ? std::nullopt : std::optional(read_string(v, k));
            } else if (k == "update_reserve_public_key") {
                s.update_reserve_public_key =
                    v.is_null() ? std::nullopt : std::optional(read_string(v, k));
            } else if (k == "update_ca_file") {
                s.update_ca_file = v.is_null() ? std::nullopt : std::optional(read_string(v, k));
            } else if (k == "crash_upload_endpoint") {
                s.crash_upload_endpoint =
                    v.is_null() ? std::nullopt : std::optional(read_string(v, k));
            }
        }
        return s;
    } catch (const ReadError& e) {
        // The field readers' own messages are passed on as they are; only the library's messages
        // carry a tag to strip.
        return base::fail(e.message);
    } catch (const json::exception& e) {
        return base::fail(reader_message(e.what()));
    }
}

namespace {

// "line 3, column 7" out of the reader's message, when it names a place.
std::optional<std::string> place_in(std::string_view message) {
    for (std::string_view marker : {"at line ", "line "}) {
        auto at = message.find(marker);
        if (at == std::string_view::npos) continue;
        at += marker.size();
        unsigned line = 0, column = 0;
        if (std::sscanf(std::string(message.substr(at)).c_str(), "%u, column %u", &line, &column) ==
                2 ||
            std::sscanf(std::string(message.substr(at)).c_str(), "%u column %u", &line, &column) ==
                2)
            return fmt::format("line {}, column {}", line, column);
    }
    return std::nullopt;
}

// Sorts a reader message into words for the user by looking at its text, so rewording the messages
// this relies on changes the result. "missing field `id` in `audio_input.device`" matches none of
// the tests and is shown as a wrong value with the message attached.
std::string parse_reason(std::string_view message) {
    auto place = place_in(message);
    if (message.starts_with("byte-order mark"))
        return "it starts with a byte-order mark, which JSON does not allow";
    if (message.starts_with("NUL byte"))
        return fmt::format("it holds a NUL byte ({}), so it is not text",
                           place.value_or("somewhere"));
    if (message.find("parse error") != std::string_view::npos ||
        message.find("syntax error") != std::string_view::npos)
        return place ? fmt::format("it is not valid JSON ({})", *place) : "it is not valid JSON";
    return fmt::format("a value in it is wrong: {}", message);
}

std::string os_words(int err) {
    // The GNU form of `strerror_r` returns the text and may leave this buffer unused, so the
    // return value is what counts, not the buffer.
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

// Builds both texts of a problem: the short reason goes into the log line and the note to the
// user, and the detail is what `load_for_update` returns as its error.
SettingsFileProblem read_problem(const fs::path& path, const base::CappedReadError& e) {
    using K = base::CappedReadError::Kind;
    std::string reason;
    switch (e.kind) {
        case K::NotRegular:
            reason = e.is_folder() ? "it is a folder, not a file"
                                   : fmt::format("it is {}, not a file", e.what_it_is);
            break;
        case K::TooLarge:
            reason = fmt::format("it is larger than a settings file can be ({} bytes, at most {})",
                                 e.size, MAX_SETTINGS_FILE_BYTES);
            break;
        // `read_file` treats a missing file as no settings at all before it calls this, so this
        // label is there to cover the whole enumeration.
        case K::Missing:
        case K::Io:
            reason = fmt::format("it cannot be read: {}", os_words(e.os_error));
            break;
    }
    return {path, std::move(reason), e.text(MAX_SETTINGS_FILE_BYTES)};
}

// The write gate: orders settings writes; poisoned when a writer died holding it.
base::PoisonMutex& SETTINGS_WRITE_GATE() {
    // Created on first use and shared by the whole process. It orders the writers within this
    // process and does not hold off another one.
    static base::PoisonMutex gate;
    return gate;
}

// What the shared copy was read from: a file replaced by a rename, edited or
// removed no longer matches.
struct FileStamp {
    // Zero when the file could be examined. Otherwise the other fields stay zero, so two failed
    // looks with the same error compare equal, and a missing file is remembered like an existing
    // one.
    int error = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    // The change time also catches an edit that keeps the size and puts the modification time
    // back.
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;

    static FileStamp of(const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {errno ? errno : EIO};
        // Joins seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005. Whole
        // seconds alone would miss two edits made within the same second.
        auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
        return {0, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
    }
};

// The mutex guards all the other members. They describe one file at a time and must change
// together, or a stamp could vouch for the settings of another file.
struct SharedCopy {
    std::mutex mutex;
    std::optional<fs::path> path;
    FileStamp stamp;
    SettingsReading reading;
};

SharedCopy& SHARED() {
    static SharedCopy shared;
    return shared;
}

// A missing file gives the defaults with no problem attached; an unusable one gives the defaults
// along with its problem, so the two cases stay distinguishable.
SettingsReading reading_of(const fs::path& path) {
    auto read = AppSettings::read_file(path);
    if (!read) return {AppSettings{}, std::move(read.error())};
    return {read->value_or(AppSettings{}), std::nullopt};
}

// After this process wrote the file: later loads see what was written without reading it.
void remember_written(const fs::path& path, const AppSettings& written) {
    SharedCopy& shared = SHARED();
    std::lock_guard lock(shared.mutex);
    shared.path = path;
    // Taken after the write, so that it describes the file now in place. The next load finds an
    // equal stamp and returns these settings without opening the file.
    shared.stamp = FileStamp::of(path);
    shared.reading = {written, std::nullopt};
}

// Moves whatever holds the name (a file, a link, a folder, a pipe) to a free
// sibling name, never over another file.
base::Result<fs::path> set_aside(const fs::path& path) {
    // The move itself reports a taken name. Looking first and moving afterwards would leave a gap
    // in which another process could take it.
    for (uint32_t ordinal = 0; ordinal < 1000; ++ordinal) {
        fs::path target = AppSettings::set_aside_path(path, ordinal);
        auto moved = base::move_aside_no_replace_durable(path, target);
        if (moved) return target;
        // Just a taken name leads to the next ordinal; any other failure ends the search at once.
        if (moved.error().already_exists()) continue;
        return base::fail(fmt::format("could not set aside the settings file {}: {}", path.string(),
                                      moved.error().to_string()));
    }
    return base::fail(fmt::format(
        "could not set aside the settings file {}: every spare name is taken", path.string()));
}

}  // namespace

// Built for the log; `gate_note` tells the user the same reason in other words.
std::string SettingsFileProblem::log_line() const {
    return fmt::format(
        "The settings file {} is not used: {}. The defaults are used instead; the file is kept as "
        "it is until the legal terms are accepted, which sets it aside.",
        path.string(), reason);
}

std::string SettingsFileProblem::gate_note() const {
    std::string why = reason;
    // The cast matters because `toupper` is undefined for negative values, which a plain `char`
    // can hold for bytes outside ASCII.
    if (!why.empty()) why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    return fmt::format(
        "Vantrel could not use its settings file and started with its defaults:\n{}\n{}.\n"
        "Accepting keeps that file aside and saves your acceptance in a new one.",
        path.string(), why);
}

// Empty when the platform gives no data directory. Loads then fall back to the defaults, whereas
// updates fail, having nowhere to write.
std::optional<fs::path> AppSettings::settings_path() {
    auto dir = base::platform_data_dir();
    if (!dir) return std::nullopt;
    return path_in(*dir);
}

fs::path AppSettings::path_in(const fs::path& dir) {
    return dir / std::string(SETTINGS_FILE_NAME);
}

// The extension stays at the end: for "settings.json", ordinal 0 gives "settings.failed.json" and
// ordinal 2 gives "settings.failed-2.json". The result stays in the same folder, so moving a file
// there is a rename.
fs::path AppSettings::set_aside_path(const fs::path& path, uint32_t ordinal) {
    std::string stem = path.stem().string();
    std::string name =
        ordinal == 0 ? fmt::format("{}.failed{}", stem, path.extension().string())
                     : fmt::format("{}.failed-{}{}", stem, ordinal, path.extension().string());
    return path.parent_path() / name;
}

// A later version than the current one also counts as accepted, while an absent version does not.
bool legal::current_acceptance(const AppSettings& settings) {
    return settings.accepted_legal_version &&
           *settings.accepted_legal_version >= CURRENT_LEGAL_VERSION;
}

bool legal::current_acceptance() {
    return current_acceptance(AppSettings::load());
}

namespace {

// The shared copy of one file, read again only when the file changed.
SettingsReading shared_reading_of(const fs::path& path) {
    SharedCopy& shared = SHARED();
    // Held during the read as well, so threads that arrive together wait for one read instead of
    // each starting their own.
    std::lock_guard lock(shared.mutex);
    // The stamp is taken before the content is read. If the file changes in between, the stored
    // stamp is the older one and the next call reads again; the other order could keep old content
    // under a new stamp.
    FileStamp stamp = FileStamp::of(path);
    // A single file is remembered, so switching between two paths reads the file at each switch. A
    // problem is remembered as well, and a broken file is not parsed again until its stamp
    // changes.
    if (!shared.path || !base::paths_equal(*shared.path, path) || !(shared.stamp == stamp)) {
        shared.reading = reading_of(path);
        shared.path = path;
        shared.stamp = stamp;
    }
    // The copy for the caller is made before the lock is released.
    return shared.reading;
}

}  // namespace

SettingsReading AppSettings::shared_reading() {
    auto path = settings_path();
    if (!path) return {};
    return shared_reading_of(*path);
}

AppSettings AppSettings::load() {
    auto path = settings_path();
    if (!path) return AppSettings{};
    return load_from(*path);
}

// Drops the problem, so a caller cannot tell an unusable file from default settings;
// `shared_reading` keeps the two apart.
AppSettings AppSettings::load_from(const fs::path& path) {
    return shared_reading_of(path).settings;
}

// Has three outcomes: settings, an empty optional when there is no file, and a problem when
// something is there but cannot be used. Callers depend on the middle one to start from defaults
// without an error.
std::expected<std::optional<AppSettings>, SettingsFileProblem> AppSettings::read_file(
    const fs::path& path) {
    auto text = base::read_capped_file(path, MAX_SETTINGS_FILE_BYTES);
    if (!text) {
        if (text.error().kind == base::CappedReadError::Kind::Missing)
            return std::optional<AppSettings>{};
        return std::unexpected(read_problem(path, text.error()));
    }
    auto parsed = settings_from_json(*text);
    if (!parsed) {
        const std::string& message = parsed.error().message();
        return std::unexpected(SettingsFileProblem{path, parse_reason(message), message});
    }
    return std::optional<AppSettings>(std::move(*parsed));
}

// In contrast to a load, an unusable file is an error here. Going on with the defaults would let
// the following write replace the user's file with defaults plus a single change.
Result<AppSettings> AppSettings::load_for_update(const fs::path& path) {
    auto read = read_file(path);
    if (!read) return base::fail(read.error().detail);
    return read->value_or(AppSettings{});
}

// Changes just the part that the update names and leaves the rest as it was read. There is no
// final branch, so a new update type without a case here would compile and change nothing.
void AppSettings::apply(const SettingsUpdate& update) {
    std::visit(
        [this](const auto& u) {
            using T = std::decay_t<decltype(u)>;
            // Both control parts are replaced together, so the sender has to supply the audio
            // settings even when just the OSC ones changed.
            if constexpr (std::is_same_v<T, settings_update::Control>) {
                osc = u.osc;
                audio_input = u.audio_input;
            } else if constexpr (std::is_same_v<T, settings_update::Keymap>) {
                keymap = u.keymap;
            } else if constexpr (std::is_same_v<T, settings_update::LocalDiagnostics>) {
                local_diagnostics = u.enabled;
            } else if constexpr (std::is_same_v<T, settings_update::UploadDiagnostics>) {
                set_upload_diagnostics_consent(u.consent);
            } else if constexpr (std::is_same_v<T, settings_update::AcceptLegalTerms>) {
                accept_current_legal_terms();
            } else if constexpr (std::is_same_v<T, settings_update::MediaPrepFormat>) {
                media_prep_format = u.format;
            } else if constexpr (std::is_same_v<T, settings_update::DockHeight>) {
                dock_height = u.height;
            }
        },
        update);
}

// The order matters: the folder is made, the text is built and read back, and only then is the
// file replaced. A failure in the earlier steps leaves the existing file as it was.
Result<void> AppSettings::save_to(const fs::path& path) const {
    fs::path parent = path.parent_path();
    // A bare file name has an empty parent, which `create_directories` would report as an error.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return base::fail(Error::from_errno(ec.value()).to_string());
    }
    // The program's own write must never leave a file that its reader refuses
    // (every later start would fall back to the defaults).
    std::string text = settings_to_json(*this);
    // A gain of NaN shows the need: it is written as null, the reader refuses it, and the save
    // stops here with the old file still in place.
    if (auto back = settings_from_json(text); !back) {
        return std::unexpected(
            back.error().context("settings were not written: they would not read back"));
    }
    auto written = base::atomic_write_json(path, text);
    if (!written) return base::fail(written.error().text);
    // A save killed mid-write left its temporary beside the file for good.
    const std::string name = path.filename().native();
    (void)base::remove_stale_temporaries(parent.empty() ? fs::path(".") : parent,
                                         [&](std::string_view target) { return target == name; });
    // The clean-up result is ignored, because by now the new settings are in place and a leftover
    // temporary does not make the save a failure.
    return {};
}

// Runs one whole update. The read and write steps come from the caller, and the gate is held
// across both, so two updates cannot start from the same old settings and lose one of the changes.
Result<AppSettings> AppSettings::update_with(SettingsUpdate update, const ReadStep& read,
                                             const WriteStep& write) {
    auto gate = SETTINGS_WRITE_GATE().lock();
    // Checked before anything is read: once a writer has died holding the gate, further updates in
    // this process are refused.
    if (gate.poisoned()) return base::fail("settings writer was interrupted");
    Result<AppSettings> current = read();
    if (!current) return current;
    current->apply(update);
    // On success the caller receives the settings exactly as they were handed to the write step;
    // on failure the changed settings are discarded.
    if (auto w = write(*current); !w) return std::unexpected(w.error());
    return current;
}

Result<AppSettings> AppSettings::update_at(const fs::path& path, SettingsUpdate update) {
    // Remembered under the write gate, so the shared copy is always the last write.
    return update_with(
        std::move(update), [&] { return load_for_update(path); },
        [&](const AppSettings& s) {
            auto saved = s.save_to(path);
            // Remembered after a successful save only. If the save fails, the shared copy keeps
            // its old stamp and the next load compares that with the file. The shared mutex is
            // taken while the gate is held, and loads never take the gate, so the two locks have a
            // single order.
            if (saved) remember_written(path, s);
            return saved;
        });
}

// Like `update_at`, except that an unusable file is moved out of the way and the update is applied
// to the defaults. The move happens inside the read step, and therefore under the write gate.
Result<SetAsideOutcome> AppSettings::update_setting_aside_at(const fs::path& path,
                                                             SettingsUpdate update) {
    // Both steps run before this function returns, so the read step can fill this in by reference.
    SetAsideOutcome outcome;
    auto read = [&]() -> Result<AppSettings> {
        auto current = read_file(path);
        // A missing file is not a problem: the defaults are used, nothing is moved, and the
        // outcome carries neither a problem nor a kept path.
        if (current) return current->value_or(AppSettings{});
        auto kept = set_aside(path);
        // If the file cannot be moved, the update ends here. The write step does not run, so the
        // unusable file stays under its own name.
        if (!kept) return std::unexpected(kept.error());
        // From here on the original name is free, and the write step creates a new file there.
        outcome.problem = std::move(current.error());
        outcome.kept_at = std::move(*kept);
        return AppSettings{};
    };
    auto write = [&](const AppSettings& s) -> Result<void> {
        auto saved = s.save_to(path);
        if (!saved)
            return base::fail(fmt::format("could not write the settings file {}: {}", path.string(),
                                          saved.error().message()));
        // Runs under the gate as well, so the next load sees the new settings and no longer the
        // remembered problem.
        remember_written(path, s);
        return {};
    };
    auto written = update_with(std::move(update), read, write);
    if (!written) return std::unexpected(written.error());
    outcome.settings = std::move(*written);
    return outcome;
}

Result<SetAsideOutcome> AppSettings::update_setting_aside(SettingsUpdate update) {
    auto path = settings_path();
    if (!path) return base::fail("no platform data directory for app settings");
    return update_setting_aside_at(*path, std::move(update));
}

// For ordinary changes: an unusable file makes this fail and stays where it is, while
// `update_setting_aside` would move it and carry on.
Result<AppSettings> AppSettings::update(SettingsUpdate update) {
    auto path = settings_path();
    if (!path) return base::fail("no platform data directory for app settings");
    return update_at(*path, std::move(update));
}

}  // namespace vantrel::core::settings
