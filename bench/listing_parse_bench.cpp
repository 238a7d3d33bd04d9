// The listing reader on hostile pages: a title made of one escape repeated, the shape that made a
// replace inside a loop quadratic, and a page of many distinct image addresses, of which only the
// first few are kept. Run: build/bench/listing_parse_bench
#include <benchmark/benchmark.h>

#include <string>

#include "shop_product/listing_parse.h"
#include "shop_product/settings.h"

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

// `count` distinct addresses on the first image host, each in quotes of its own.
std::string distinct_images_page(std::size_t count) {
  const std::string prefix = "\"https://" + std::string(collector::shop_product::settings::kShopImageHosts[0]) + "/i/";
  std::string page = R"({"title": "Counter", "price": "12.50", "gallery": [)";
  for (std::size_t i = 0; i < count; ++i) page += prefix + std::to_string(1'000'000 + i) + ".jpg\",";
  page += "]}";
  return page;
}

void BM_DistinctImages(benchmark::State& state) {
  const std::string page = distinct_images_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto detail = collector::shop_product::parse_shop_product_html(page, "https://item.example/item.htm?id=1");
    benchmark::DoNotOptimize(detail);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["page_MiB"] = static_cast<double>(page.size()) / (1 << 20);
}

BENCHMARK_CAPTURE(BM_EscapedTitle, slash, std::string_view(R"(\/)"))->Arg(64 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EscapedTitle, unicode_slash, std::string_view(R"(\u002F)"))->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EscapedTitle, line_feed, std::string_view(R"(\n)"))->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctImages)->Arg(80'000)->Arg(385'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
