// The listing reader on hostile pages: a title made of one escape repeated, the shape that made a
// replace inside a loop quadratic. Run: build/bench/listing_parse_bench
#include <benchmark/benchmark.h>

#include <string>

#include "shop_product/listing_parse.h"

namespace {

std::string escaped_title_page(std::size_t title_bytes, std::string_view escape) {
  std::string page = R"({"title": ")";
  while (page.size() < title_bytes) page += escape;
  page += R"(", "price": "12.50"})";
  return page;
}

void BM_EscapedTitle(benchmark::State& state, std::string_view escape) {
  const std::string page = escaped_title_page(static_cast<std::size_t>(state.range(0)), escape);
  for (auto _ : state) {
    auto detail = collector::shop_product::parse_shop_product_html(page, "https://item.example/item.htm?id=1");
    benchmark::DoNotOptimize(detail);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

BENCHMARK_CAPTURE(BM_EscapedTitle, slash, std::string_view(R"(\/)"))->Arg(64 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EscapedTitle, unicode_slash, std::string_view(R"(\u002F)"))->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EscapedTitle, line_feed, std::string_view(R"(\n)"))->Arg(2 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
