#pragma once
// Reads the page's TypeScript declarations of the command boundary (web/src/bridge/commands.ts and
// types.ts) for the tests that hold the core to them. The files keep to a plain form that this
// reader relies on: `export interface Name {` or `export interface Name extends Base {` on one
// line, one field a line (`key: type;` or `key?: type;`), and `}` alone on the closing line.

#include <map>
#include <string>
#include <vector>

namespace collector::page_types {

struct Field {
  std::string name;
  std::string type;  // the TypeScript type text, e.g. "string | null" or "ChartSample[]"
  bool optional = false;
};

struct Interface {
  std::string name;
  std::string base;  // empty: extends nothing
  std::vector<Field> fields;  // in the file's order, without the base's
};

// The `export interface` declarations of `source` by name; comment lines are skipped.
std::map<std::string, Interface> read_interfaces(const std::string& source);

// The whole file, empty when it cannot be read.
std::string read_file(const char* path);

}  // namespace collector::page_types
