// Runs a fuzz target without libFuzzer: each seed, then a bounded number of deterministic
// mutations of the seeds, so the test build exercises the target briefly with any compiler.
//   fuzz-driver [iterations]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long iterations = argc > 1 ? std::atol(argv[1]) : 20000;
  std::vector<std::string> seeds = {
      R"({"n":"status","id":1})", R"({"t":"reply","id":2,"p":{"a":[1,2.5,"x"]},"e":"bad"})",
      "null", R"({"id":-1})", R"({"p":"\u00e9\n"})", R"([1,{"a":null},true,false])",
      "{\"n\":\"\xff\"}", R"({"c":"failed","t":"ctl","n":"state"})", "  {\n \"p\" : [ 1 , 2 ]\n }  ",
  };
  const std::string alphabet = "{}[]:,\"\\ntrufalse0123456789.-+eE \t\r\n\xff\xc3\xa9u";
  std::mt19937_64 rng(20261215);
  auto run = [](const std::string& s) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  for (const auto& s : seeds) run(s);
  for (long i = 0; i < iterations; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        default: if (at < s.size()) s[at] = alphabet[rng() % alphabet.size()]; break;
      }
    }
    run(s);
  }
  std::printf("%ld inputs passed\n", iterations + static_cast<long>(seeds.size()));
  return 0;
}
