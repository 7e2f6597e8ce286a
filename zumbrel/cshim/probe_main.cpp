// Drives the bridge while its own standard error is full, so the log printer is held up:
//   cshim-probe <worker>
// fills standard error, starts the worker, has it write 300 lines to its standard error and exit,
// prints "ready" once the bridge has read them all, and after "go" on standard input keeps adding
// marker lines ("end N") until its input ends.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "zumbrel/cshim/cshim.h"

namespace {
std::string take(char* s) {
  std::string out = s;
  ZumbrelFree(s);
  return out;
}
void say(const char* text) { (void)!::write(1, text, std::strlen(text)); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fl = ::fcntl(2, F_GETFL);
  ::fcntl(2, F_SETFL, fl | O_NONBLOCK);
  char block[4096];
  std::memset(block, '#', sizeof block);
  while (::write(2, block, sizeof block) > 0) {
  }
  while (::write(2, block, 1) > 0) {
  }
  ::fcntl(2, F_SETFL, fl);

  if (take(ZumbrelStart(argv[1], "[]")) != "{}") return 3;
  while (take(ZumbrelState()) != R"({"p":"running"})") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The worker is never held up by our full standard error: this answers.
  if (take(ZumbrelCall("log", R"({"n":300,"text":"burst"})")) != "{}") return 4;
  (void)take(ZumbrelCall("exit", "{}"));
  // A restart counts only after the run's readers have read the worker's output to its end.
  while (take(ZumbrelRestarts()) == R"({"p":0})") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  say("ready\n");
  char c;
  if (::read(0, &c, 1) != 1) return 5;
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  for (int i = 0;; ++i) {
    std::string payload = R"({"n":1,"text":"end)" + std::to_string(i) + "\"}";
    (void)take(ZumbrelCall("log", payload.c_str()));
    ssize_t n = ::read(0, &c, 1);
    if (n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ZumbrelStop();
  std::_Exit(0);
}
