#pragma once
// One pending desktop-portal file chooser request: its Response signal
// becomes the picker's one answer.

#include <QObject>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <optional>

#include "ui/shell/template_media.h"
#include "ui/values/message.h"

namespace vantrel::ui::qt {

class PortalRequest final : public QObject {
    Q_OBJECT
  public:
    PortalRequest(shell::NativePickerRequest request,
                  std::function<void(values::IcedMessage)> deliver)
        : request_(std::move(request)), deliver_(std::move(deliver)) {}

    // Once; later calls (a late signal after a failure) do nothing.
    void answer(std::optional<std::filesystem::path> path);
    // The request failed and another dialog answers instead.
    void abandon();
    const shell::NativePickerRequest& request() const { return request_; }

  public Q_SLOTS:
    void on_response(uint response, const QVariantMap& results);

  private:
    shell::NativePickerRequest request_;
    std::function<void(values::IcedMessage)> deliver_;
    bool answered_ = false;
};

}  // namespace vantrel::ui::qt
