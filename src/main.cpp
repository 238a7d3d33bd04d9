#include <cstdio>

int main() {
  std::puts("Pelmora Counter Collector 0.1.5");
  return 0;
}
