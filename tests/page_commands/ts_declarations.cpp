/*
 * Turns TypeScript source into a map of interfaces in one pass over its lines, where the only
 * state is which interface is open.
 */
#include "ts_declarations.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace collector::page_types {

std::map<std::string, Interface> read_interfaces(const std::string& source) {
  static const std::regex header(R"(^export interface ([A-Za-z_][A-Za-z0-9_]*)(?: extends ([A-Za-z_][A-Za-z0-9_]*))? \{\s*$)");
  static const std::regex field(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)(\?)?:\s*(.*);\s*$)");
  std::map<std::string, Interface> found;
  Interface* open = nullptr;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!open) {
      if (std::regex_match(line, m, header)) {
        // Map nodes do not move, so this pointer stays valid as later interfaces are added; a
        // repeated name replaces the earlier entry.
        open = &found[m[1].str()];
        *open = Interface{m[1].str(), m[2].str(), {}};
      }
      continue;
    }
    if (line == "}") {
      open = nullptr;
      continue;
    }
    const auto text = line.find_first_not_of(" \t");
    if (text == std::string::npos || line[text] == '/' || line[text] == '*') continue;
    // `minLaps?: number;` gives the name minLaps, the type number and optional true; a line that
    // does not match adds nothing.
    if (std::regex_match(line, m, field)) open->fields.push_back({m[1].str(), m[3].str(), m[2].matched});
  }
  return found;
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace collector::page_types
