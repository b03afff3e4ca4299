// xigen DIR: writes the bundled instruments (tools/XiBank.h) into DIR.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "XiBank.h"

namespace {

// Writes the bytes in binary mode and reports the file's size on success, or an error on stderr
// when any write or the close fails.
bool Save(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close so that a failure while flushing is caught too.
  if (!out) {
    std::fprintf(stderr, "xigen: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xigen DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  // An empty DIR stays empty, so the files land in the current directory.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  bool ok = true;
  // Save comes before `&& ok` so that one failed file does not stop the rest from being written.
  for (const orvate::xibank::BankEntry& i : orvate::xibank::Bank()) ok = Save(dir + i.file, i.make().Bytes()) && ok;
  return ok ? 0 : 1;
}
