/*
 * Turns the portal's Response signal into a single delivered answer, after which the object
 * schedules its own deletion.
 */
#include "ui/qt/portal_request.h"

#include <QStringList>
#include <QUrl>

namespace vantrel::ui::qt {

void PortalRequest::answer(std::optional<std::filesystem::path> path) {
    if (answered_) return;
    answered_ = true;
    deliver_(shell::native_picker_answer(request_, std::move(path)));
    deleteLater();
}

void PortalRequest::abandon() {
    // Deletion is deferred, so the flag must block any signal that arrives before it.
    answered_ = true;
    deleteLater();
}

void PortalRequest::on_response(uint response, const QVariantMap& results) {
    std::optional<std::filesystem::path> picked;
    // Zero means the user confirmed; other codes leave `picked` empty, like a cancel.
    if (response == 0) {
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        if (!uris.isEmpty()) {
            const QUrl url(uris.front());
            if (url.isLocalFile()) picked = std::filesystem::path(url.toLocalFile().toStdString());
        }
    }
    answer(std::move(picked));
}

}  // namespace vantrel::ui::qt
