/*
 * Carries out the legal, user guide and sample media commands and leaves a sentence for the user
 * about how each went. Bundled texts are first written to the data folder and opened only if that
 * worked, while configured addresses must first pass as https. Everything outside the shell goes
 * through HelpServices, and a failure there ends up as text in a notice instead of being returned.
 * Loading a sample is the one command that hands work back: it settles the layer and returns a
 * message for the loop to dispatch.
 */
#include "ui/effects/help_controls.h"

#include <fmt/format.h>

#include <system_error>

#include "base/app_paths.h"
#include "core/update/os_open.h"
#include "core/update/web_url.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {

namespace m = values::message;
using values::LegalControl;

namespace {

// A fixed address, so it goes straight to the opener without the https check that the configured
// addresses pass.
constexpr std::string_view NDI_WEBSITE = "https://ndi.video/";

// Written to disk exactly as it stands, line breaks included, so the text starts right after the
// opening bracket to keep the heading on the first line. The keys and menu names are plain prose
// that nothing ties to the real bindings: a change there has to be repeated here by hand.
constexpr std::string_view USER_GUIDE = R"(# Vantrel user guide

## The control window
- The clip matrix holds four scenes of eight cells per layer. A cell's Play button, or its key
  (F1 to F8 play cells 1 to 8 on the selected layer), launches it; clicking elsewhere on a
  cell selects its layer. Beat and Bar in a layer's bus make its launches wait for the beat.
- Keys 8, 9, 0 and - select layers 1 to 4; 4 to 7 (and a scene's Go scene) go to scenes 1 to 4:
  the matrix shows that scene and its saved look, if it has one, is applied; no cell launches
  until you play it. Launch 01 to 08 above the matrix play a whole column.
- The crossfader: 1 (bus A), 2 (centre), 3 (bus B); the arrow keys nudge it.
- F9 blacks the output out, F10 freezes it; F toggles the output window.
- Help > Keyboard Shortcuts lets you give any command another key.

## Shows
- File > Open Template (Ctrl+O), Save Template (Ctrl+S), Save Template As (Ctrl+Shift+S).
- `vantrel --template show.json --play --open-output` opens a show, plays it and opens the output.

## Output
- Output > Enable output opens the projector window on the chosen display.
- Output Setup holds the canvas, the display and the calibration tools.

## Leaving
- File > Exit (Ctrl+Q) waits for running saves; the session is kept safe for crash recovery
  until then.
)";

// The braces in the {fmt} entry are harmless because this text is written as it is. Passed as a
// format string it would be read as a replacement field.
constexpr std::string_view THIRD_PARTY_NOTICES =
    R"(Vantrel uses these libraries, each under its own licence:

- Qt 6 (LGPL-3.0), https://www.qt.io/
- GStreamer and its plugins (LGPL-2.1), https://gstreamer.freedesktop.org/
- FFmpeg (LGPL-2.1), https://ffmpeg.org/
- {fmt} (MIT), https://fmt.dev/
- GLib (LGPL-2.1), https://gitlab.gnome.org/GNOME/glib
- dav1d (BSD-2-Clause), https://code.videolan.org/videolan/dav1d
- OpenSSL (Apache-2.0), https://www.openssl.org/
- libcurl (curl licence), https://curl.se/
- libsodium (ISC), https://libsodium.org/
- Snappy (BSD-3-Clause), https://github.com/google/snappy
- nlohmann/json (MIT), https://github.com/nlohmann/json
- Vulkan loader (Apache-2.0), https://github.com/KhronosGroup/Vulkan-Loader

The licence texts are installed with each library.
)";

// Parents made as needed, then the text written whole; the error's text on failure.
std::optional<std::string> write_bundled(const std::filesystem::path& path, std::string_view text) {
    // With an error code the call reports file system trouble without throwing, and a folder that
    // already exists is no error. It has to come before the write, which needs the parent in
    // place.
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return ec.message();
    if (auto written = base::atomic_write_file(path, text); !written)
        return written.error().to_string();
    return std::nullopt;
}

// Gives the words that fit into the sentences of legal_open_message. The default stands for the
// third-party notices, so any other control would get that name too; the callers here pass only
// the three document commands.
std::string_view document_name(LegalControl control) {
    switch (control) {
        case LegalControl::OpenLicenseAgreement:
            return "EULA";
        case LegalControl::OpenPrivacyPolicy:
            return "privacy policy";
        default:
            return "third-party notices";
    }
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The two functions are given by position and must follow the order of the members, `data_dir` and
// then `open`.
const HelpServices& HelpServices::system() {
    static const HelpServices SYSTEM{
        [] { return base::platform_data_dir(); },
        [](std::string target) { return core::update::open_external(std::move(target)); }};
    return SYSTEM;
}

// `configured` is tested first, so an error passed along with false is ignored. With the document
// "EULA" and the error "no browser" the result is "Could not open the EULA: no browser".
std::string legal_open_message(std::string_view document, bool configured,
                               const std::optional<std::string>& error) {
    if (!configured) return fmt::format("No {} URL is configured in this build.", document);
    if (error) return fmt::format("Could not open the {}: {}", document, *error);
    return fmt::format("Opened the {} in your browser.", document);
}

void apply_legal_open_control(shell::IcedShell& shell, LegalControl control,
                              const HelpServices& services) {
    auto& note = shell.chrome.legal_status_note;
    // Handled ahead of the switch because this value has no case of its own there and would pass
    // through without effect. Unlike the documents, a successful opening clears the note instead
    // of announcing itself.
    if (control == LEGAL_OPEN_NDI_WEBSITE) {
        if (auto error = services.open(std::string(NDI_WEBSITE)))
            note = fmt::format("Could not open {}: {}", NDI_WEBSITE, *error);
        else
            note.reset();
        return;
    }
    switch (control) {
        case LegalControl::OpenLicenseAgreement:
        case LegalControl::OpenPrivacyPolicy: {
            const auto& url = control == LegalControl::OpenLicenseAgreement
                                  ? shell.chrome.license_agreement_url
                                  : shell.chrome.privacy_policy_url;
            // An address that does not pass as https gives nothing, so a plain http one is
            // reported as not configured. What gets opened is the normalised form, not the text
            // from the settings.
            const auto address = core::update::web_url::normalized_https_url(url);
            // An empty error means either that the opening worked or that it was never tried. The
            // flag passed to legal_open_message tells the two apart.
            const auto error = address ? services.open(*address) : std::nullopt;
            note = legal_open_message(document_name(control), address.has_value(), error);
            return;
        }
        case LegalControl::OpenThirdPartyNotices: {
            const auto dir = services.data_dir();
            if (!dir) {
                // Having no data folder is reported through the same sentence as a missing
                // address, since false selects the "not configured" wording.
                note = legal_open_message(document_name(control), false, std::nullopt);
                return;
            }
            const auto path = *dir / std::string(THIRD_PARTY_NOTICES_NAME);
            auto error = write_bundled(path, THIRD_PARTY_NOTICES);
            // The file is opened only if it was written. An error from either step ends in the
            // same "Could not open" sentence, so the reason in it may come from the write.
            if (!error) error = services.open(path.string());
            note = legal_open_message(document_name(control), true, error);
            return;
        }
        // These leave the note untouched. They are listed instead of covered by a default, so a
        // compiler that warns about unhandled enumerators can point here when a new control is
        // added.
        case LegalControl::Accept:
        case LegalControl::Exit:
        case LegalControl::RestoreInterruptedSession:
        case LegalControl::SetInterruptedSessionAside:
            return;
    }
}

// Replaces the notice on each path, so text from an earlier command never remains.
void apply_help_control(std::optional<std::string>& notice, const HelpServices& services) {
    const auto dir = services.data_dir();
    if (!dir) {
        notice = "Could not open the user guide because no app data directory is available.";
        return;
    }
    // Rewritten every time, so a damaged copy heals itself.
    const auto path = *dir / std::string(USER_GUIDE_NAME);
    auto error = write_bundled(path, USER_GUIDE);
    // Skipped after a failed write, so a stale or damaged guide is not shown as if it were the
    // current one.
    if (!error) error = services.open(path.string());
    notice = error ? fmt::format("Could not open the user guide: {}", *error)
                   : "Opened the bundled user guide.";
}

StandaloneTaskPlan apply_sample_media_control(shell::IcedShell& shell,
                                              std::optional<std::string>& notice,
                                              values::SampleMediaControl control,
                                              const HelpServices& services) {
    if (control == values::SampleMediaControl::OpenFolder) {
        // The folder is not stored anywhere: it is taken from the first sample. The empty list is
        // tested first because front() must not be called on it. A sample given as a bare file
        // name has no parent and ends in the same notice as no samples.
        const auto folder = shell.sample_media.empty() ? std::filesystem::path()
                                                       : shell.sample_media.front().parent_path();
        if (folder.empty()) {
            notice = "No bundled sample media folder is available in this build.";
            return plan::None{};
        }
        auto error = services.open(folder.string());
        notice = error ? fmt::format("Could not open bundled samples: {}", *error)
                       : "Opened bundled samples in your file manager.";
        return plan::None{};
    }
    if (shell.sample_media.empty()) {
        notice = "No bundled sample media is available in this build.";
        return plan::None{};
    }
    // The selection may point past the last layer. The clamped index is stored back, so the
    // selected layer, the one named in the notice and the one loaded are the same.
    const auto layer =
        shell::clamp_selected_target_layer(shell.ui.selected_target, shell.model.layers.size());
    shell.ui.selected_target = layer;
    const auto& sample = shell.sample_media.front();
    // Layers count from zero inside and from one for the user, so index 3 is shown as layer 4. The
    // wording is "Loading" because nothing has been loaded yet; the returned message asks for it.
    notice =
        fmt::format("Loading {} on layer {}.", sample.filename().string(), layer.display_number());
    return plan::Message{m::Dispatch{core::app::action::LoadVideo{layer, sample}}};
}

}  // namespace vantrel::ui::effects
