#pragma once
// The shared picture handles the views look clip-cell and browser thumbnails
// up by: rebuilt from the pictures the cells and rows hold, a handle kept
// while its picture stays the same.

namespace vantrel::ui::shell {

class IcedShell;

void refresh_thumbnail_handles(IcedShell& shell);

}  // namespace vantrel::ui::shell
