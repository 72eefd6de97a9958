#pragma once
// A published snapshot behind a shared pointer with a version that moves only
// when a different value is published, so lazy views keyed on the version
// rebuild nothing while the value stays.

#include <cstdint>
#include <memory>
#include <utility>

namespace vantrel::ui::view_model {

template <class T>
class Versioned {
  public:
    explicit Versioned(T value) : value_(std::make_shared<const T>(std::move(value))) {}

    const std::shared_ptr<const T>& get() const { return value_; }
    const T& value() const { return *value_; }
    uint64_t version() const { return version_; }

    // True when `next` differed and was published.
    bool set(T next) {
        if (next == *value_) return false;
        value_ = std::make_shared<const T>(std::move(next));
        ++version_;
        return true;
    }

  private:
    std::shared_ptr<const T> value_;
    uint64_t version_ = 0;
};

}  // namespace vantrel::ui::view_model
