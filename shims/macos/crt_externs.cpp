#include "crt_externs.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Arguments {
  std::vector<std::string> text;
  std::vector<char*> pointers;
  char** argv = nullptr;
  int argc = 0;
};

Arguments& arguments() {
  static auto* a = [] {
    auto* a = new Arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t start = 0; start < all.size();) {
      const size_t end = all.find('\0', start);
      a->text.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    for (auto& t : a->text) a->pointers.push_back(t.data());
    a->pointers.push_back(nullptr);
    a->argv = a->pointers.data();
    a->argc = static_cast<int>(a->text.size());
    return a;
  }();
  return *a;
}

}  // namespace

extern "C" {
char*** _NSGetArgv() { return &arguments().argv; }
int* _NSGetArgc() { return &arguments().argc; }
}
