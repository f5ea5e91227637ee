#include <cstdio>

int main() {
  std::fputs("kilncraft devel\n", stdout);
  return 0;
}
