#pragma once
// Realises element trees onto persistent widgets. Each new tree is diffed
// against the widgets realised before: a child at the same position with the
// same kind (and id, where it has one) is updated in place and keeps its state
// (text drafts, drags, scroll offsets, focus); any other is replaced. Lazy
// subtrees whose key is unchanged are neither built nor diffed.

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ui/element/element.h"
#include "ui/qt/dispatcher.h"

namespace vantrel::ui::qt {

struct ReconcileStats {
    uint64_t created = 0;
    uint64_t updated = 0;
    uint64_t discarded = 0;
    uint64_t lazy_built = 0;
    uint64_t lazy_skipped = 0;
    // Layout passes over cached layouts that kept, or redid, the child's geometry.
    uint64_t layout_cache_hits = 0;
    uint64_t layout_cache_misses = 0;
};

class Reconciler;

class ViewHost : public QWidget {
  public:
    explicit ViewHost(Dispatcher& dispatcher, QWidget* parent = nullptr);
    ~ViewHost() override;

    void show_tree(const element::Element& tree);
    // The realised widget of the element carrying `id`, or null.
    QWidget* find(std::string_view id) const;
    QWidget* root_widget() const { return root_; }
    const ReconcileStats& stats() const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::unique_ptr<Reconciler> reconciler_;
    QWidget* root_ = nullptr;
};

// Installs the kit's default face as the application font. Call once after QApplication.
void use_kit_fonts();

}  // namespace vantrel::ui::qt
