#pragma once
// The item bookkeeping every one of our layouts shares: an owned list of
// items in insertion order. Subclasses give the geometry.

#include <QLayout>

#include <vector>

namespace vantrel::ui::qt {

class ItemListLayout : public QLayout {
  public:
    explicit ItemListLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~ItemListLayout() override {
        while (QLayoutItem* i = takeAt(0)) delete i;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int i) const override {
        return i >= 0 && i < count() ? items_[i] : nullptr;
    }
    QLayoutItem* takeAt(int i) override {
        if (i < 0 || i >= count()) return nullptr;
        QLayoutItem* it = items_[i];
        items_.erase(items_.begin() + i);
        return it;
    }

  protected:
    std::vector<QLayoutItem*> items_;
};

}  // namespace vantrel::ui::qt
