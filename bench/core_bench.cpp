// In-process timings of the core's hot text paths. Each runs in repetitions and
// reports their mean, median, standard deviation and coefficient of variation;
// the tag lookup has an anchor: memchr over the same bytes to the same tag.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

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
BENCHMARK(BM_GetValueNearEndOfOneMegabyte)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The least a lookup must do: find the tag at the start of a line by jumping from
// '[' to '[' with memchr, then take the next line.
void BM_MemchrAnchorNearEndOfOneMegabyte(benchmark::State& state) {
  const std::string text = ConfigOfAboutOneMegabyte();
  constexpr std::string_view tag = "[NEAR_THE_END]";
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    std::string value;
    while ((p = static_cast<const char*>(std::memchr(p, '[', static_cast<size_t>(end - p)))) != nullptr) {
      const bool lineStart = p == text.data() || p[-1] == '\n';
      if (lineStart && static_cast<size_t>(end - p) >= tag.size() && std::memcmp(p, tag.data(), tag.size()) == 0) {
        const char* v = p + tag.size();
        while (v < end && (*v == '\r' || *v == '\n')) ++v;
        const char* e = v;
        while (e < end && *e != '\r' && *e != '\n') ++e;
        value.assign(v, e);
        break;
      }
      ++p;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MemchrAnchorNearEndOfOneMegabyte)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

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
BENCHMARK(BM_LoadGuide499Rows)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
