// The transformer chain panel's frame in a headless GUI: every built-in type once, all nodes
// open, nothing edited. Each frame compares the document's chain with the one the panel last
// wrote and copies the pipeline's Lua statuses, so this is what an idle Transformers view
// costs the UI thread.

#include <benchmark/benchmark.h>

#include <string>

#include "kv/transformers/transformer_registry.h"
#include "panels/tests/transformer_chain_test_rig.h"
#include "panels/transformer_chain_panel.h"
#include "widgets/lua_row.h"
#include "widgets/value_drag.h"

namespace {

using namespace kv::editor;

void BM_TransformerChainPanelFrame(benchmark::State& state) {
  testing::TransformerChainRig rig;
  testing::PanelGuiDriver gui;
  nlohmann::json chain = nlohmann::json::array();
  for (const std::string& type : kv::transformers::TransformerRegistry::instance().type_names()) {
    if (type != "lua") chain.push_back(make_default_transformer_spec(type));
  }
  rig.document->set_pipeline_spec(chain);
  TransformerChainState chain_state(*rig.document, *rig.service);
  LuaRowContext lua_rows;
  ValueDragContext drags;
  const auto body = [&] { draw_transformer_chain(chain_state, lua_rows, drags); };
  gui.frame(body);
  for (auto _ : state) gui.frame(body);
  state.counters["stages"] = static_cast<double>(chain.size());
}
BENCHMARK(BM_TransformerChainPanelFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
