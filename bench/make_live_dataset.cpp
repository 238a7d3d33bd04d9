// make_live_dataset PATH DEVICES DAYS [FIRST_DAY]: writes a generated collection (see dataset.h:
// DEVICES counters sampled once a minute for DAYS days from FIRST_DAY, "yyyy-MM-dd", by default
// 2024-01-01, with their motion events) into a new live database file at PATH. For scripted checks
// that need a realistic database; a FIRST_DAY of DAYS - 1 days ago makes the data end today.

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/dataset.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: make_live_dataset PATH DEVICES DAYS [FIRST_DAY]\n");
    return 2;
  }
  collector::bench::DatasetOptions options;
  options.devices = std::stoi(argv[2]);
  options.days = std::stoi(argv[3]);
  if (argc == 5) {
    auto first = collector::parse_local_date(argv[4]);
    if (!first) {
      std::fprintf(stderr, "FIRST_DAY: %s\n", first.error().text.c_str());
      return 2;
    }
    options.first_day = *first;
  }
  if (std::filesystem::exists(argv[1])) {
    std::fprintf(stderr, "%s exists already\n", argv[1]);
    return 1;
  }
  auto state = collector::bench::open_live_database_file(argv[1]);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().text.c_str());
    return 1;
  }
  if (auto filled = collector::bench::fill_live_database(**state, options); !filled) {
    std::fprintf(stderr, "%s\n", filled.error().text.c_str());
    return 1;
  }
  return 0;
}
