#pragma once
// The program's icon, embedded and decoded once per process; both windows
// carry it. Undecodable, it is said once and the windows open without one.

#include <QIcon>
#include <QImage>

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::ui::qt {

inline constexpr std::string_view ICON_LOG_TARGET = "vantrel_ui::ui::iced_standalone_entry";

// The embedded mark as PNG bytes: the windows and the desktop's icon theme
// (drawn from it at build time) show one picture.
std::span<const unsigned char> embedded_icon_png();
std::expected<QImage, std::string> decode_icon(std::span<const unsigned char> png);
// A null icon when the embedded image cannot be decoded.
const QIcon& app_window_icon();

}  // namespace vantrel::ui::qt
