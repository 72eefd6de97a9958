#pragma once
// The native file dialogs: through the desktop portal when the session offers
// one, else Qt's own dialog. Each dialog is asynchronous (the show goes on
// while it is open) and answers with exactly one message, a cancel included.

#include <QString>
#include <QStringList>

#include <functional>

#include "ui/shell/template_media.h"
#include "ui/values/message.h"

class QWidget;

namespace vantrel::ui::qt {

using PickerSink = std::function<void(values::IcedMessage)>;

// True when org.freedesktop.portal.Desktop is on the session bus.
bool desktop_portal_available();

// Opens the dialog of the request; `deliver` gets its answer on the GUI thread.
void open_native_picker(const shell::NativePickerRequest& request, QWidget* parent,
                        PickerSink deliver);
// Qt's own dialog, never the portal (the fallback, and what tests drive).
void open_fallback_picker(const shell::NativePickerRequest& request, QWidget* parent,
                          PickerSink deliver);

// "Vantrel template (*.json)" -> the portal's (name, [(0, "*.json")]) form.
struct PortalFilter {
    QString name;
    QStringList globs;
};
PortalFilter portal_filter(const std::string& dialog_filter);

}  // namespace vantrel::ui::qt
