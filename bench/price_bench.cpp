// The price library and the quote check at the sizes a busy user reaches: a
// library of 20,000 prices, a 300-line quote for a flat of 50 rooms.
#include <benchmark/benchmark.h>

#include <string>

#include "common/Gbk.h"
#include "import/ImportSheet.h"
#include "import/ItemImport.h"
#include "plans/Plan.h"
#include "prices/Draft.h"
#include "prices/PriceLibrary.h"
#include "prices/QuoteCheck.h"

namespace {

using domivex::Gbk::FromUtf8;

const char* const kWorks[] = {"墙面乳胶漆", "地面铺砖", "地板", "踢脚线", "吊顶", "防水", "墙砖", "开关插座"};

// 2,000 names of 10 prices each, the quote's own names among them.
domivex::CPriceLibrary Library20000() {
  domivex::CPriceLibrary library;
  for (int n = 0; n < 2000; ++n) {
    const std::string name = n < 8 ? FromUtf8(kWorks[n]) : FromUtf8("材料") + std::to_string(n);
    for (int k = 0; k < 10; ++k) {
      char date[16];
      std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + k, 1 + n % 28);
      library.Add({name, "", FromUtf8("平方米"), std::to_string(20 + (n * 7 + k * 13) % 300) + ".50", date,
                   FromUtf8("店")});
    }
  }
  return library;
}

void BM_PriceOfferIn20000(benchmark::State& state) {
  const domivex::CPriceLibrary library = Library20000();
  const std::string name = FromUtf8("材料1234"), unit = FromUtf8("平方米");
  library.Offer(name, "", unit);  // the index is built once after a change
  for (auto _ : state) benchmark::DoNotOptimize(library.Offer("", name, unit));
}
BENCHMARK(BM_PriceOfferIn20000)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The first offer after the library changed builds its index again.
void BM_PriceOfferAfterAChangeIn20000(benchmark::State& state) {
  domivex::CPriceLibrary library = Library20000();
  const std::string name = FromUtf8("材料1234"), unit = FromUtf8("平方米");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    library.Add({name, "", unit, std::to_string(100 + n++ % 1000), "2027-01-01", FromUtf8("店")});
    state.ResumeTiming();
    benchmark::DoNotOptimize(library.Offer("", name, unit));
  }
}
BENCHMARK(BM_PriceOfferAfterAChangeIn20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CheckQuote300Lines50Rooms(benchmark::State& state) {
  const domivex::CPriceLibrary library = Library20000();
  domivex::CPlan plan;
  for (int r = 0; r < 50; ++r) {
    plan.roomList.push_back({std::to_string(r + 1), FromUtf8("房间") + std::to_string(r + 1), "4", "3.5", "2.8", "3"});
  }
  domivex::CImportSheet sheet;
  int row = 0;
  const char* header[] = {"序号", "项目名称", "单位", "单价", "数量", "合价"};
  for (int c = 0; c < 6; ++c) sheet.Add(row, c, header[c]);
  ++row;
  for (int line = 0; line < 300; ++line) {
    if (line % 6 == 0) sheet.Add(row++, 0, "第" + std::to_string(line / 6 + 1) + "部分 房间" + std::to_string(line / 6 + 1));
    const int price = 30 + line % 50;
    sheet.Add(row, 0, std::to_string(line + 1));
    sheet.Add(row, 1, kWorks[line % 8]);
    sheet.Add(row, 2, "平方米");
    sheet.Add(row, 3, std::to_string(price));
    sheet.Add(row, 4, "12.5");
    sheet.Add(row, 5, std::to_string(price * 12.5));
    ++row;
  }
  sheet.Add(row, 0, "合计");
  sheet.Add(row, 5, "123456");
  sheet.Finish();
  const domivex::ImportColumns columns = domivex::GuessColumns(sheet);
  std::size_t findings = 0;
  for (auto _ : state) {
    const domivex::QuoteCheck check = domivex::CheckQuote(sheet, columns, plan, library);
    findings = check.findings.size();
    benchmark::DoNotOptimize(check);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_CheckQuote300Lines50Rooms)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

namespace {

// A draft for 8 rooms from the 户型 and a total area, priced from the sample.
void BM_Draft8Rooms(benchmark::State& state) {
  domivex::CPriceLibrary sample;
  sample.Load("/nonexistent/prices.txt");
  std::size_t lines = 0;
  for (auto _ : state) {
    domivex::CPlan plan;
    plan.roomList = domivex::RoomsFromArea(3, 2, 1, 2, "120");
    const auto draft = domivex::MakeDraft(plan, sample);
    lines = draft.size();
    benchmark::DoNotOptimize(draft);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_Draft8Rooms)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
