// Writes the program's mark into a hicolor icon theme folder at the build:
// `vantrel-icon-theme DIR SIZE...` makes DIR/SIZExSIZE/apps/vantrel.png for each
// size, scaled from the very picture the windows carry.

#include <QImage>
#include <QString>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "ui/qt/app_icon.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR SIZE...\n", argv[0]);
        return 2;
    }
    auto mark = vantrel::ui::qt::decode_icon(vantrel::ui::qt::embedded_icon_png());
    if (!mark) {
        std::fprintf(stderr, "the embedded icon: %s\n", mark.error().c_str());
        return 1;
    }
    const std::filesystem::path root = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        int size = 0;
        // The whole argument has to be a number from 1 to 1024. For "48px" the parse succeeds but
        // stops at the "p", so `end` falls short and the argument is refused. Sizes before a bad
        // one have already been written by then.
        if (auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), size);
            ec != std::errc() || end != arg.data() + arg.size() || size < 1 || size > 1024) {
            std::fprintf(stderr, "not an icon size: %s\n", argv[i]);
            return 2;
        }
        const auto dir = root / (std::string(arg) + "x" + std::string(arg)) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // Each icon comes out exactly size by size, as its folder name says, even if the picture
        // were not square.
        const QImage icon =
            mark->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const auto file = dir / "vantrel.png";
        // A folder that could not be made is reported here together with a failed save; the save
        // is not tried in that case.
        if (ec || !icon.save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
