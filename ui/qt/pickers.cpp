/*
 * Each picker request becomes one asynchronous dialog whose result leaves through `deliver`.
 * open_native_picker asks the session bus first: with no portal registered it passes the request
 * to open_fallback_picker, otherwise it subscribes to a Response signal, sends the D-Bus call and
 * returns. A PortalRequest then turns that signal into the answer. If the call itself fails, the
 * PortalRequest is silenced before the Qt dialog takes over the same request, so the two cannot
 * both answer.
 */
#include "ui/qt/pickers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileDialog>
#include <QKeySequence>
#include <QPointer>
#include <QRandomGenerator>
#include <QShortcut>
#include <QUrl>

#include <memory>

#include "base/log.h"
#include "ui/qt/portal_request.h"
#include "ui/values/window_chrome.h"

namespace vantrel::ui::qt {

namespace {

inline constexpr std::string_view PICKER_LOG_TARGET = "vantrel_ui::ui::native_pickers";
const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString CHOOSER = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString REQUEST = QStringLiteral("org.freedesktop.portal.Request");

using FilterRule = std::pair<uint32_t, QString>;
using FilterRules = QList<FilterRule>;
using Filter = std::pair<QString, FilterRules>;
using FilterList = QList<Filter>;

// A function-local static runs the registration once, on the first call. QtDBus can only marshal
// the nested filter list inside the options map after its element types are registered, so this
// has to run before the call is sent.
void register_portal_types() {
    static const bool once = [] {
        qDBusRegisterMetaType<FilterRule>();
        qDBusRegisterMetaType<FilterRules>();
        qDBusRegisterMetaType<Filter>();
        qDBusRegisterMetaType<FilterList>();
        return true;
    }();
    (void)once;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Empty text becomes nullopt, the same value a cancelled dialog yields, rather than an empty path.
std::optional<std::filesystem::path> local_path(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return std::filesystem::path(text.toStdString());
}

}  // namespace

PortalFilter portal_filter(const std::string& dialog_filter) {
    const QString text = q(dialog_filter);
    // For "Video (*.mp4 *.mov)" open is 6 and close is 18, so the name is "Video" and the 11
    // characters between them split into two globs.
    const int open = text.indexOf('(');
    const int close = text.lastIndexOf(')');
    // A missing bracket gives -1. Without a usable pair the whole text is the name and "*" matches
    // every file.
    if (open < 0 || close < open) return {text.trimmed(), {QStringLiteral("*")}};
    return {text.left(open).trimmed(),
            text.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts)};
}

bool desktop_portal_available() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    // A failed query yields a default-constructed false, which leads to Qt's dialog.
    return bus.interface()->isServiceRegistered(PORTAL_SERVICE).value();
}

void open_fallback_picker(const shell::NativePickerRequest& request, QWidget* parent,
                          PickerSink deliver) {
    auto* dialog = new QFileDialog(parent, q(request.title));
    dialog->setObjectName(QStringLiteral("vantrel-native-picker"));
    // Set ahead of the file mode and filters, as Qt advises for this option. It keeps the dialog a
    // real Qt widget, which the shortcut below relies on.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Nobody keeps the pointer, so the dialog frees itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowModality(Qt::NonModal);
    // A folder request is tested first and so wins over `save`.
    if (request.choose_folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else if (request.save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile accepts a name that does not exist yet, which saving a new file needs.
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    QStringList filters;
    for (const auto& f : request.filters) filters << q(f);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    if (!request.suggested_name.empty()) dialog->selectFile(q(request.suggested_name));
    // The dialog takes the keyboard from the control window; the program's
    // quit key still quits (the exit itself decides what an open dialog means).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), dialog);
    // Window context lets the key work whichever field of the dialog has the focus.
    quit->setContext(Qt::WindowShortcut);
    QObject::connect(quit, &QShortcut::activated, dialog, [deliver] {
        deliver(values::message::Legal{static_cast<uint32_t>(values::LegalControl::Exit)});
    });
    // Shared because the handler outlives this function and its captures are const; the pointed-to
    // flag can still change.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, request, deliver, answered](int result) {
                         if (*answered) return;
                         *answered = true;
                         std::optional<std::filesystem::path> picked;
                         // A cancel leaves `picked` empty and is still delivered, so the requester
                         // hears back either way.
                         if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                             picked = local_path(dialog->selectedFiles().front());
                         deliver(shell::native_picker_answer(request, std::move(picked)));
                     });
    dialog->open();
}

void open_native_picker(const shell::NativePickerRequest& request, QWidget* parent,
                        PickerSink deliver) {
    if (!desktop_portal_available())
        return open_fallback_picker(request, parent, std::move(deliver));
    register_portal_types();
    auto bus = QDBusConnection::sessionBus();
    // The token becomes the last element of an object path, where only letters, digits and
    // underscores are allowed; a prefix plus a decimal number fits.
    const QString token = QStringLiteral("vantrel%1").arg(QRandomGenerator::global()->generate());
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), false);
    if (request.choose_folder) options.insert(QStringLiteral("directory"), true);
    if (!request.filters.empty()) {
        FilterList list;
        for (const auto& f : request.filters) {
            const auto pf = portal_filter(f);
            FilterRules rules;
            // In the portal's filter format 0 marks a glob pattern, as opposed to a MIME type.
            for (const auto& g : pf.globs) rules.push_back(FilterRule{0u, g});
            list.push_back(Filter{pf.name, rules});
        }
        options.insert(QStringLiteral("filters"), QVariant::fromValue(list));
    }
    if (!request.suggested_name.empty())
        options.insert(QStringLiteral("current_name"), q(request.suggested_name));
    auto call = QDBusMessage::createMethodCall(
        PORTAL_SERVICE, PORTAL_PATH, CHOOSER,
        request.save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
    // The arguments follow the portal's order: parent window, title, options. The empty string
    // means no parent window is named.
    call << QString() << q(request.title) << options;

    // It has no QObject parent and deletes itself once it has answered or been abandoned.
    auto* response = new PortalRequest(request, deliver);
    // Listen on the handle the portal will answer on before asking, so no answer is missed.
    const QString sender = bus.baseService().mid(1).replace('.', '_');
    // A bus name of ":1.42" and token "vantrel7" give ".../request/1_42/vantrel7", the path the
    // portal derives from the same two values.
    const QString handle =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    bus.connect(PORTAL_SERVICE, handle, REQUEST, QStringLiteral("Response"), response,
                SLOT(on_response(uint, QVariantMap)));
    // As a child of `response` the watcher is destroyed with it, so its handler cannot run on a
    // deleted request.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), response);
    // The parent window may close before the reply arrives; the guard then reads null and the
    // fallback opens without a parent.
    QPointer<QWidget> parent_guard(parent);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, response,
                     [watcher, response, request, deliver, parent_guard](QDBusPendingCallWatcher*) {
                         QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                         watcher->deleteLater();
                         // A successful reply needs nothing here, as it only returns the handle;
                         // the user's choice comes later with the Response signal.
                         if (reply.isError()) {
                             VLOG_WARN(PICKER_LOG_TARGET,
                                       "desktop portal file chooser failed ({}); using Qt's dialog",
                                       reply.error().message().toStdString());
                             // Abandon first, so that a late signal cannot add a second answer to
                             // the fallback's.
                             response->abandon();
                             open_fallback_picker(request, parent_guard.data(), deliver);
                         }
                     });
}

}  // namespace vantrel::ui::qt
