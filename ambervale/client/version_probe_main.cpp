// A stand-in worker for the copy tests: it answers -version from a slot inside its own file, which
// the tests rewrite in each copy. "none" prints nothing, "fail" exits 1, "sleep" hangs.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// The marker, then the version, NUL-padded.
extern const volatile char kSlot[96];
const volatile char kSlot[96] = "@@zumbrel-test-version@@1.0.0";

int main() {
  std::string v;
  for (int i = 24; i < 96 && kSlot[i] != 0; ++i) v += char(kSlot[i]);
  if (v == "none") return 0;
  if (v == "fail") return 1;
  if (v == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  std::printf("%s\n", v.c_str());
  return 0;
}
