#pragma once
// Filling the demo database on request: when its samples table is empty, both demo tables are
// replaced in one transaction by the generated data set, dated the day before yesterday,
// yesterday and today.

#include <cstdint>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "db/state.h"

namespace collector::demo_db {

struct DemoDatasetResult {
  bool created = false;    // this call generated the data set
  std::uint64_t rows = 0;  // rows inserted, or the rows already there when not created
  std::uint32_t devices = 0;
  friend bool operator==(const DemoDatasetResult&, const DemoDatasetResult&) = default;
};

void to_json(Json& json, const DemoDatasetResult& result);

// Generates the data set unless `demo_device_samples` already holds rows (then nothing is written
// and the existing count is answered). The days start at local midnight two days before `clock`'s
// date and follow each other at 86,400 s steps. All or nothing: any failure rolls back.
Result<DemoDatasetResult> generate_demo_dataset(db::DemoDbState& state, const Clock& clock = system_clock());

// The command body of `demo_ensure_dataset`.
Result<DemoDatasetResult> demo_ensure_dataset(db::DemoDbState& state);

}  // namespace collector::demo_db
