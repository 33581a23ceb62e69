// The menu bar's layout, which runs on every resize of the main window: the
// seven titles of menu 128 wrapped to a docked width, turned for a side edge,
// and searched for a floating width.

#include "chrome/logic/BarLayout.h"

#include <benchmark/benchmark.h>

using namespace nw::bar;

namespace {

BarLayout menu128(DockEdge edge) {
    BarLayout bar;
    bar.items.push_back(BarItem::iconItem());
    for (int w : {36, 36, 60, 60, 60, 36, 36})
        bar.items.push_back(BarItem::title(TitleSize(w, 12, 3)));
    bar.items.push_back(BarItem::controlItem());
    bar.metrics.cyTitle = bar.items[1].m_sizeItem.cy;
    bar.site.edge = edge;
    bar.site.dockSiteHeight = 600;
    return bar;
}

void BM_DockedTop(benchmark::State &state) {
    BarLayout bar = menu128(DockEdge::Top);
    bar.site.frameWidth = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Size size = bar.CalcDynamicLayout(-1, LM_HORZ | LM_HORZDOCK);
        bar.PositionItems();
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_DockedTop)->Arg(1000)->Arg(200);

void BM_DockedLeft(benchmark::State &state) {
    BarLayout bar = menu128(DockEdge::Left);
    for (auto _ : state)
        benchmark::DoNotOptimize(bar.CalcDynamicLayout(-1, LM_VERTDOCK));
}
BENCHMARK(BM_DockedLeft);

void BM_FloatingSearch(benchmark::State &state) {
    BarLayout bar = menu128(DockEdge::Floating);
    bar.committedWidth = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(bar.CalcDynamicLayout(0, LM_HORZ | LM_MRUWIDTH));
}
BENCHMARK(BM_FloatingSearch)->Arg(200)->Arg(120);

} // namespace

BENCHMARK_MAIN();
