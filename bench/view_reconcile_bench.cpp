// Building and reconciling a control-window-sized element tree (about 600
// elements): once with one text changed everywhere built, once with every
// panel lazy on an unchanged key; and layout passes over rows kept in a
// cached layout against rows in a plain container.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "ui/kit/slider_row.h"
#include "ui/kit/widgets.h"
#include "ui/qt/view_host.h"

namespace {

using namespace vantrel::ui;
using namespace vantrel::ui::element;

struct Msg {
    int n;
};

QApplication& app() {
    static int argc = 1;
    static char name[] = "view_reconcile_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication a(argc, argv);
    return a;
}

Element cell(int layer, int slot) {
    std::string n = std::to_string(layer * 8 + slot);
    return Container{
        .child = Column{.children = {Row{.children = {kit::chip(n, kit::BadgeTone::Neutral,
                                                                FontKind::Default, true),
                                                      Text{.content = "Clip " + n, .size = 11}},
                                         .spacing = 4},
                                     Row{.children = {kit::action_button("Play").sends(Msg{1}),
                                                      kit::matrix_secondary_button().sends(Msg{2})},
                                         .spacing = 4}},
                        .spacing = 4},
        .padding = Padding(6),
        .width = fill(),
        .style = kit::performance_clip_cell_style(true, false)};
}

Element layer_row(int layer) {
    Row cells{.spacing = 6, .width = fill()};
    for (int s = 0; s < 8; ++s) cells.children.push_back(cell(layer, s));
    Column bus{.children = {Text{.content = "Layer " + std::to_string(layer + 1)},
                            kit::SliderRow::make("ALPHA", 0, 1, 0.5f)
                                .default_value(1)
                                .readout([](float v) { return std::to_string(int(v * 100)) + "%"; })
                                .view([](float v) { return Message(Msg{int(v)}); })},
               .spacing = 4,
               .width = fixed(220)};
    return Row{.children = {std::move(bus), std::move(cells)}, .spacing = 8, .width = fill()};
}

Element panel(int first_layer, int layers) {
    Column c{.spacing = 8, .width = fill()};
    for (int l = first_layer; l < first_layer + layers; ++l) c.children.push_back(layer_row(l));
    return c;
}

// The window: a clock text over six panels of layer rows.
Element window(const std::string& clock, bool lazy, uint64_t key) {
    Column root{.children = {Text{.content = clock, .font = FontKind::Monospace}},
                .spacing = 8,
                .width = fill()};
    for (int p = 0; p < 6; ++p) {
        if (lazy)
            root.children.push_back(
                Lazy{.key = key * 16 + p, .build = [p] { return panel(p, 1); }});
        else
            root.children.push_back(panel(p, 1));
    }
    return root;
}

size_t count(const Element& e) {
    size_t n = 0;
    walk(e, [&](const Element&) {
        ++n;
        return false;
    });
    return n;
}

// Realises the first tree, then times rebuilding and reconciling `next()`.
template <class Next>
void run_rebuilds(benchmark::State& state, const Element& first, Next next) {
    app();
    qt::Dispatcher d;
    qt::ViewHost host(d);
    host.resize(1920, 1080);
    host.show_tree(first);
    host.show();
    QApplication::processEvents();
    for (auto _ : state) {
        Element tree = next();
        host.show_tree(tree);
    }
    state.counters["elements"] = double(count(first));
    state.counters["lazy_skipped"] =
        benchmark::Counter(double(host.stats().lazy_skipped), benchmark::Counter::kAvgIterations);
}

void BM_RebuildOneTextChanged(benchmark::State& state) {
    int tick = 0;
    run_rebuilds(state, window("00:00.00", false, 0),
                 [&] { return window("00:00." + std::to_string(++tick % 100), false, 0); });
}
BENCHMARK(BM_RebuildOneTextChanged)->Unit(benchmark::kMicrosecond);

void BM_RebuildLazyKeysEqual(benchmark::State& state) {
    run_rebuilds(state, window("00:00.00", true, 1), [] { return window("00:00.00", true, 1); });
}
BENCHMARK(BM_RebuildLazyKeysEqual)->Unit(benchmark::kMicrosecond);

// A layout pass over many matrix-like rows, each asked for by the row's own
// content saying its sizes may have changed while they have not (what a
// re-styled widget inside does): rows in a cached layout against rows in a
// plain container. Run with --benchmark_repetitions and random interleaving
// for medians of both over the same span.
void run_row_passes(benchmark::State& state, bool cached) {
    app();
    constexpr int ROWS = 32;
    Column rows{.spacing = 4, .width = fill()};
    for (int l = 0; l < ROWS; ++l) {
        if (cached)
            rows.children.push_back(CachedLayout{.content = layer_row(l),
                                                 .revision = uint64_t(l),
                                                 .hit_key = "bench.layout_cache.hit",
                                                 .miss_key = "bench.layout_cache.miss"});
        else
            rows.children.push_back(Container{.child = layer_row(l), .width = fill()});
    }
    qt::Dispatcher d;
    qt::ViewHost host(d);
    host.resize(1920, 4000);
    host.show_tree(rows);
    host.show();
    QApplication::processEvents();
    std::vector<QWidget*> contents;
    for (QWidget* wrapper :
         host.root_widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        contents.push_back(wrapper->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    for (auto _ : state) {
        for (QWidget* c : contents) c->updateGeometry();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    state.counters["rows"] = double(contents.size());
    state.counters["cache_hits"] = benchmark::Counter(double(host.stats().layout_cache_hits),
                                                      benchmark::Counter::kAvgIterations);
}

void BM_RowPassesCached(benchmark::State& state) {
    run_row_passes(state, true);
}
BENCHMARK(BM_RowPassesCached)->Unit(benchmark::kMicrosecond);

void BM_RowPassesPlain(benchmark::State& state) {
    run_row_passes(state, false);
}
BENCHMARK(BM_RowPassesPlain)->Unit(benchmark::kMicrosecond);

}  // namespace
