#pragma once
// The loop's side of template opens and saves, relink scans, native pickers
// and file drops: the messages handled before the shell's own cycle, and the
// workers the shell asked for, started after every update.

#include <optional>

#include "ui/effects/task_plan.h"
#include "ui/shell/shell.h"
#include "ui/update/routed.h"

namespace vantrel::ui::update {

// The handlers of the messages about templates, relinks, pickers and drops.
Routed route_template_media(shell::IcedShell& shell, values::message::BrowseTemplateOpen& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::BrowseTemplateSaveAs& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::BrowseBrowserDirectory& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::BrowseMissingMediaFolder& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::BrowseClipSlotRelink& message);
Routed route_template_media(shell::IcedShell& shell, values::message::TemplateOpenPicked& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::TemplateSaveAsPicked& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::BrowserDirectoryPicked& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::MissingMediaFolderPicked& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::ClipSlotRelinkFilePicked& message);
Routed route_template_media(shell::IcedShell& shell,
                            values::message::MissingMediaScanCompleted& message);
Routed route_template_media(shell::IcedShell& shell, values::message::WindowFileDropped& message);
// Save with no template to save to: the Save As dialog instead; none otherwise.
std::optional<Routed> route_save_without_target(shell::IcedShell& shell,
                                                const values::message::Dispatch& message);
// One off-executor worker per queued scan, template load and template write.
effects::StandaloneTaskPlan template_media_task_plan(shell::IcedShell& shell);

}  // namespace vantrel::ui::update
