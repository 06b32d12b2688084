// Runs a fuzz target over saved inputs, without libFuzzer: the seed corpus
// and every input a fuzzer ever failed on stay in the normal test suite.
//   replay FILE_OR_DIRECTORY...

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "%s: missing\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      inputs.push_back(argv[i]);
      continue;
    }
    DIR* dir = opendir(argv[i]);
    while (const struct dirent* entry = dir ? readdir(dir) : nullptr) {
      if (entry->d_name[0] != '.')
        inputs.push_back(std::string(argv[i]) + "/" + entry->d_name);
    }
    if (dir) closedir(dir);
  }
  std::sort(inputs.begin(), inputs.end());
  for (const std::string& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
