#include "core/settings/app_settings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/app_paths.h"
#include "base/poison_mutex.h"
#include "core/json_number.h"
#include "core/json_text.h"

namespace vantrel::core::settings {

namespace fs = std::filesystem;
using base::Error;
using base::Result;
using json = nlohmann::ordered_json;
using control_inputs::AudioInputDevice;

// ---------------------------------------------------------------- writing

std::string f32_json_text(float value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, end);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

namespace {

std::string json_string(std::string_view s) {
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

class PrettyWriter {
public:
    void open() {
        out_ += "{";
        ++depth_;
        first_ = true;
    }
    void close() {
        --depth_;
        if (!first_) {
            out_ += '\n';
            indent();
        }
        out_ += "}";
        first_ = false;
    }
    void key(std::string_view k) {
        if (!first_) out_ += ',';
        out_ += '\n';
        indent();
        out_ += json_string(k);
        out_ += ": ";
        first_ = true;  // a nested object opened next starts empty
    }
    void value(std::string_view raw) {
        out_ += raw;
        first_ = false;
    }
    void empty_object() { value("{}"); }
    std::string take() { return std::move(out_); }

private:
    void indent() { out_.append(static_cast<size_t>(depth_) * 2, ' '); }
    std::string out_;
    int depth_ = 0;
    bool first_ = true;
};

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string settings_to_json(const AppSettings& s) {
    PrettyWriter w;
    w.open();
    w.key("local_diagnostics");
    w.value(bool_text(s.local_diagnostics));
    w.key("upload_diagnostics");
    w.value(s.upload_diagnostics ? bool_text(*s.upload_diagnostics) : "null");
    w.key("accepted_legal_version");
    w.value(s.accepted_legal_version ? std::to_string(*s.accepted_legal_version) : "null");
    w.key("media_prep_format");
    w.value(json_string(base::json_spelling(s.media_prep_format)));
    w.key("osc");
    w.open();
    w.key("enabled");
    w.value(bool_text(s.osc.enabled));
    w.key("port");
    w.value(std::to_string(s.osc.port));
    w.key("network");
    w.value(bool_text(s.osc.network));
    w.key("feedback");
    w.value(bool_text(s.osc.feedback));
    w.key("feedback_host");
    w.value(s.osc.feedback_host ? json_string(control_inputs::ipv4_text(*s.osc.feedback_host)) : "null");
    w.key("feedback_port");
    w.value(std::to_string(s.osc.feedback_port));
    w.close();
    w.key("audio_input");
    w.open();
    w.key("enabled");
    w.value(bool_text(s.audio_input.enabled));
    w.key("device");
    if (s.audio_input.device) {
        w.open();
        w.key("id");
        w.value(json_string(s.audio_input.device->id));
        w.key("name");
        w.value(json_string(s.audio_input.device->name));
        w.close();
    } else {
        w.value("null");
    }
    w.key("gain");
    w.value(std::isfinite(s.audio_input.gain) ? f32_json_text(s.audio_input.gain) : "null");
    w.close();
    w.key("keymap");
    if (s.keymap.empty()) {
        w.empty_object();
    } else {
        w.open();
        for (const auto& [id, chord] : s.keymap) {
            w.key(id);
            w.value(chord ? json_string(*chord) : "null");
        }
        w.close();
    }
    w.key("dock_height");
    w.value(s.dock_height ? std::to_string(*s.dock_height) : "null");
    // Written only when a site set them, so ordinary files keep their shape.
    for (const auto& [key, value] : {std::pair{"update_check_url", &s.update_check_url},
                                     std::pair{"update_active_public_key", &s.update_active_public_key},
                                     std::pair{"update_reserve_public_key", &s.update_reserve_public_key}}) {
        if (!*value) continue;
        w.key(key);
        w.value(json_string(**value));
    }
    w.close();
    return w.take();
}

// ---------------------------------------------------------------- reading

namespace {

struct ReadError {
    std::string message;
};

[[noreturn]] void bad(std::string message) { throw ReadError{std::move(message)}; }

std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case json::value_t::string: return fmt::format("string {}", v.dump());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

[[noreturn]] void wrong(const json& v, std::string_view expected, std::string_view where) {
    bad(fmt::format("invalid type: {}, expected {} for `{}`", type_name(v), expected, where));
}

bool read_bool(const json& v, std::string_view where) {
    if (!v.is_boolean()) wrong(v, "a boolean", where);
    return v.get<bool>();
}

uint64_t read_unsigned(const json& v, uint64_t max, std::string_view expected, std::string_view where) {
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n > max) bad(fmt::format("invalid value: integer `{}`, expected {} for `{}`", n, expected, where));
        return n;
    }
    if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);  // "-0"
        bad(fmt::format("invalid value: integer `{}`, expected {} for `{}`", n, expected, where));
    }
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
    if (!f) bad(fmt::format("invalid value: {}, expected a finite f32 for `{}`", type_name(v), where));
    return *f;
}

void expect_object(const json& v, std::string_view expected) {
    if (!v.is_object()) wrong(v, expected, expected);
}

OscSettings read_osc(const json& v) {
    expect_object(v, "struct OscSettings");
    OscSettings o;
    for (const auto& [k, x] : v.items()) {
        if (k == "enabled") o.enabled = read_bool(x, "osc.enabled");
        else if (k == "port") o.port = static_cast<uint16_t>(read_unsigned(x, 65535, "u16", "osc.port"));
        else if (k == "network") o.network = read_bool(x, "osc.network");
        else if (k == "feedback") o.feedback = read_bool(x, "osc.feedback");
        else if (k == "feedback_host") {
            if (x.is_null()) {
                o.feedback_host.reset();
            } else {
                std::string text = read_string(x, "osc.feedback_host");
                auto addr = control_inputs::parse_ipv4(text);
                if (!addr) bad("invalid IPv4 address syntax for `osc.feedback_host`");
                o.feedback_host = *addr;
            }
        } else if (k == "feedback_port") {
            o.feedback_port = static_cast<uint16_t>(read_unsigned(x, 65535, "u16", "osc.feedback_port"));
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
            std::optional<std::string> id, name;
            for (const auto& [dk, dx] : x.items()) {
                if (dk == "id") id = read_string(dx, "audio_input.device.id");
                else if (dk == "name") name = read_string(dx, "audio_input.device.name");
            }
            if (!id) bad("missing field `id` in `audio_input.device`");
            if (!name) bad("missing field `name` in `audio_input.device`");
            a.device = AudioInputDevice{*id, *name};
        }
    }
    return a;
}

SavedKeymap read_keymap(const json& v) {
    if (!v.is_object()) wrong(v, "a map", "keymap");
    SavedKeymap m;
    for (const auto& [k, x] : v.items()) {
        if (x.is_null()) m[k] = std::nullopt;
        else m[k] = read_string(x, "keymap");
    }
    return m;
}

std::optional<base::MediaPrepFormat> media_prep_format_from_json(std::string_view text) {
    for (auto f : {base::MediaPrepFormat::HapQ, base::MediaPrepFormat::HapR})
        if (base::json_spelling(f) == text) return f;
    return std::nullopt;
}

// Anything that is not an integer from 0 to 65535 reads as absent.
std::optional<uint16_t> lenient_u16(const json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= 65535) return static_cast<uint16_t>(v.get<uint64_t>());
    if (v.is_number_integer() && v.get<int64_t>() == 0) return uint16_t{0};  // "-0"
    return std::nullopt;
}

// The objects whose keys must be unique: the record and its nested structs.
// Unknown values and the keymap (where the later entry wins) are exempt.
enum class Frame { Top, Osc, Audio, Device, Free };

struct DuplicateGuard {
    struct Level {
        Frame frame;
        std::set<std::string> keys;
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
                    if (p.frame == Frame::Top && p.last_key == "osc") f = Frame::Osc;
                    else if (p.frame == Frame::Top && p.last_key == "audio_input") f = Frame::Audio;
                    else if (p.frame == Frame::Audio && p.last_key == "device") f = Frame::Device;
                }
                stack.push_back({f, {}, {}});
                break;
            }
            case json::parse_event_t::array_start: stack.push_back({Frame::Free, {}, {}}); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case json::parse_event_t::key: {
                Level& l = stack.back();
                l.last_key = parsed.get<std::string>();
                if (l.frame != Frame::Free && !l.keys.insert(l.last_key).second)
                    bad(fmt::format("duplicate field `{}`", l.last_key));
                break;
            }
            case json::parse_event_t::value: break;
        }
        return true;
    }
};

}  // namespace

Result<AppSettings> settings_from_json(std::string_view text) {
    if (auto checked = check_json_text(text); !checked) return std::unexpected(checked.error());
    try {
        DuplicateGuard guard;
        json doc = json::parse(text.begin(), text.end(), std::ref(guard), true, false);
        if (!doc.is_object()) wrong(doc, "struct AppSettings", "app settings");
        AppSettings s;
        for (const auto& [k, v] : doc.items()) {
            if (k == "local_diagnostics") {
                s.local_diagnostics = read_bool(v, k);
            } else if (k == "upload_diagnostics") {
                s.upload_diagnostics = v.is_null() ? std::nullopt : std::optional<bool>(read_bool(v, k));
            } else if (k == "accepted_legal_version") {
                if (v.is_null()) s.accepted_legal_version.reset();
                else s.accepted_legal_version = static_cast<uint32_t>(read_unsigned(v, UINT32_MAX, "u32", k));
            } else if (k == "media_prep_format") {
                std::string f = read_string(v, k);
                auto fmt_value = media_prep_format_from_json(f);
                if (!fmt_value)
                    bad(fmt::format("unknown variant `{}`, expected `hapq` or `hapr` for `media_prep_format`", f));
                s.media_prep_format = *fmt_value;
            } else if (k == "osc") {
                s.osc = read_osc(v);
            } else if (k == "audio_input") {
                s.audio_input = read_audio(v);
            } else if (k == "keymap") {
                s.keymap = read_keymap(v);
            } else if (k == "dock_height") {
                s.dock_height = lenient_u16(v);
            } else if (k == "update_check_url") {
                s.update_check_url = v.is_null() ? std::nullopt : std::optional(read_string(v, k));
            } else if (k == "update_active_public_key") {
                s.update_active_public_key = v.is_null() ? std::nullopt : std::optional(read_string(v, k));
            } else if (k == "update_reserve_public_key") {
                s.update_reserve_public_key = v.is_null() ? std::nullopt : std::optional(read_string(v, k));
            }
        }
        return s;
    } catch (const ReadError& e) {
        return base::fail(e.message);
    } catch (const json::exception& e) {
        return base::fail(e.what());
    }
}

namespace {

enum class ReadOutcome { Ok, Missing, Failed };

ReadOutcome read_whole(const fs::path& path, std::string& out, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = Error::from_errno(EISDIR).to_string();
        return ReadOutcome::Failed;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno ? errno : EIO;
        if (err == ENOENT) return ReadOutcome::Missing;
        error = Error::from_errno(err).to_string();
        return ReadOutcome::Failed;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = Error::from_errno(EIO).to_string();
        return ReadOutcome::Failed;
    }
    out = ss.str();
    return ReadOutcome::Ok;
}

// The write gate: orders settings writes; poisoned when a writer died holding it.
base::PoisonMutex& SETTINGS_WRITE_GATE() {
    static base::PoisonMutex gate;
    return gate;
}

}  // namespace

std::optional<fs::path> AppSettings::settings_path() {
    auto dir = base::platform_data_dir();
    if (!dir) return std::nullopt;
    return path_in(*dir);
}

fs::path AppSettings::path_in(const fs::path& dir) { return dir / std::string(SETTINGS_FILE_NAME); }

bool legal::current_acceptance(const AppSettings& settings) {
    return settings.accepted_legal_version && *settings.accepted_legal_version >= CURRENT_LEGAL_VERSION;
}

bool legal::current_acceptance() { return current_acceptance(AppSettings::load()); }

AppSettings AppSettings::load() {
    auto path = settings_path();
    return path ? load_from(*path) : AppSettings{};
}

AppSettings AppSettings::load_from(const fs::path& path) {
    std::string text, error;
    if (read_whole(path, text, error) != ReadOutcome::Ok) return AppSettings{};
    auto parsed = settings_from_json(text);
    return parsed ? *parsed : AppSettings{};
}

Result<AppSettings> AppSettings::load_for_update(const fs::path& path) {
    std::string text, error;
    switch (read_whole(path, text, error)) {
        case ReadOutcome::Missing: return AppSettings{};
        case ReadOutcome::Failed: return base::fail(error);
        case ReadOutcome::Ok: break;
    }
    return settings_from_json(text);
}

void AppSettings::apply(const SettingsUpdate& update) {
    std::visit(
        [this](const auto& u) {
            using T = std::decay_t<decltype(u)>;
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

Result<void> AppSettings::save_to(const fs::path& path) const {
    fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return base::fail(Error::from_errno(ec.value()).to_string());
    }
    // The program's own write must never leave a file that its reader refuses
    // (every later start would fall back to the defaults).
    std::string text = settings_to_json(*this);
    if (auto back = settings_from_json(text); !back) {
        return std::unexpected(back.error().context("settings were not written: they would not read back"));
    }
    auto written = base::atomic_write_json(path, text);
    if (!written) return base::fail(written.error().text);
    return {};
}

Result<AppSettings> AppSettings::update_with(SettingsUpdate update, const ReadStep& read, const WriteStep& write) {
    auto gate = SETTINGS_WRITE_GATE().lock();
    if (gate.poisoned()) return base::fail("settings writer was interrupted");
    Result<AppSettings> current = read();
    if (!current) return current;
    current->apply(update);
    if (auto w = write(*current); !w) return std::unexpected(w.error());
    return current;
}

Result<AppSettings> AppSettings::update_at(const fs::path& path, SettingsUpdate update) {
    return update_with(
        std::move(update), [&] { return load_for_update(path); },
        [&](const AppSettings& s) { return s.save_to(path); });
}

Result<AppSettings> AppSettings::update(SettingsUpdate update) {
    auto path = settings_path();
    if (!path) return base::fail("no platform data directory for app settings");
    return update_at(*path, std::move(update));
}

}  // namespace vantrel::core::settings
