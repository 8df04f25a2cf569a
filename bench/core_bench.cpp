// In-process timings of the core's hot text paths.
#include <benchmark/benchmark.h>

#include <string>

#include "common/Gbk.h"
#include "plans/TagFile.h"
#include "plans/WorkGuide.h"

namespace {

std::string ConfigOfAboutOneMegabyte() {
  std::string text;
  int n = 0;
  while (text.size() < (1u << 20)) {
    ++n;
    text += "[KEY_" + std::to_string(n) + "]\r\nhttp://127.0.0.1:8360/some/page.asp?id=" + std::to_string(n) + "\r\n\r\n";
  }
  text += "[NEAR_THE_END]\r\nfound\r\n";
  return text;
}

void BM_GetValueNearEndOfOneMegabyte(benchmark::State& state) {
  domivex::CTagFile file;
  file.SetText(ConfigOfAboutOneMegabyte());
  for (auto _ : state) {
    std::string value = file.GetValue("[NEAR_THE_END]");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.Reader().Length()));
}
BENCHMARK(BM_GetValueNearEndOfOneMegabyte)->Unit(benchmark::kMicrosecond);

void BM_LoadGuide499Rows(benchmark::State& state) {
  std::string text = "[CLASS_NUM]\r\n499\r\n[CLASS_BEGIN]\r\n";
  const std::string readme = domivex::Gbk::FromUtf8("施工前确认材料品牌与型号，验收时检查平整度与接缝");
  for (int i = 0; i < 499; ++i) {
    text += domivex::Gbk::FromUtf8("工序") + std::to_string(i) + (i % 5 == 0 ? "|URL," : "|TEXT,") + readme +
            ",http://127.0.0.1:8360/guide/" + std::to_string(i) + ".htm\r\n";
  }
  text += "[CLASS_END]\r\n";
  for (auto _ : state) {
    domivex::CWorkGuideTable table;
    table.LoadGuideText(text);
    benchmark::DoNotOptimize(table.Rows().data());
  }
}
BENCHMARK(BM_LoadGuide499Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
