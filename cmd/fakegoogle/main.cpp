// ambervale-fake-google: the fake Google as a program, for the demo and for trying the worker by
// hand. It serves one account seeded from a folder of .eml files, prints the address it listens
// on, and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/file.h"
#include "testing/fakegoogle/mail_generator.h"
#include "testing/fakegoogle/models.h"

namespace {

// Goes to standard output with status 0 when asked for by --help, and to standard error with
// status 2 when an argument is refused.
const char kUsage[] =
    "usage: ambervale-fake-google [--seed DIR] [--email ADDRESS] [--quota UNITS] [--port 0]\n"
    "                             [--address-file PATH] [--people]\n"
    "       ambervale-fake-google --generate DIR [--count N] [--random SEED] [--small]\n"
    "                             [--email ADDRESS]\n"
    "\n"
    "  --seed DIR          serve the .eml files of DIR as the account's mailbox\n"
    "  --email ADDRESS     the account's address (me@example.com)\n"
    "  --quota UNITS       Gmail quota units per minute; 0 for none (the default)\n"
    "  --port 0            listen on a port the system chooses (the only choice)\n"
    "  --address-file PATH also write the address to PATH\n"
    "  --people            also serve a few contacts (with photos) and two calendars\n"
    "  --generate DIR      write a seed mailbox of --count (300) varied messages and exit;\n"
    "                      --small leaves out the few messages of one to two megabytes\n";

// Accepts s only if the whole of it is a decimal number: "12" passes, while "12x" stops at the x
// and an empty string is refused at once. A value out of range is clamped by strtoll and still
// passes. out may be changed even when the result is false.
bool number(std::string_view s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll needs a terminating NUL, which a string_view does not promise.
  std::string copy(s);
  out = std::strtoll(copy.c_str(), &end, 10);
  return end && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ambervale;
  std::string seed, email = "me@example.com", generate, addressFile;
  long long quota = 0, port = 0, count = 300, random = 1;
  bool small = false, people = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the argument after the flag and moves i past it, so the loop does not read the value
    // as a flag. It fails when the flag is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    // Negative numbers are refused here, for all four numeric flags alike.
    auto integer = [&](long long& out) {
      std::string v;
      return value(v) && number(v, out) && out >= 0;
    };
    bool ok = true;
    if (a == "--seed") ok = value(seed);
    else if (a == "--email") ok = value(email);
    else if (a == "--generate") ok = value(generate);
    else if (a == "--address-file") ok = value(addressFile);
    else if (a == "--quota") ok = integer(quota);
    else if (a == "--port") ok = integer(port);
    else if (a == "--count") ok = integer(count);
    else if (a == "--random") ok = integer(random);
    else if (a == "--small") small = true;
    else if (a == "--people") people = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else ok = false;
    // One check serves an unknown flag, a missing value and a bad number, since each of them
    // leaves ok false.
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  // Generating takes precedence over serving: with --generate the program ends here, and --seed,
  // --quota and --port have no effect beyond being parsed.
  if (!generate.empty()) {
    fakegoogle::GenerateOptions o;
    // Capped before the cast, so a huge count cannot overflow int.
    o.count = static_cast<int>(std::min(count, 1000000LL));
    o.seed = static_cast<uint64_t>(random);
    o.owner = email;
    o.large = !small;
    auto n = fakegoogle::GenerateMailFolder(generate, o);
    if (!n) {
      fmt::print(stderr, "ambervale-fake-google: {}\n", n.error().text());
      return 1;
    }
    fmt::print("wrote {} messages to {}\n", *n, generate);
    return 0;
  }
  // Port 0 is also the default, so only an explicit other number gets here.
  if (port != 0) {
    std::fputs("ambervale-fake-google: the fake listens on a port the system chooses; "
               "read the address it prints (or --address-file)\n", stderr);
    return 2;
  }

  // Block the stop signals before any thread starts, so only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Threads inherit the mask of the thread that starts them, which is why this must come before
  // the fake is created. A thread with these signals unblocked could take one, and its default
  // action would end the process without reaching the return below.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // With SIGPIPE ignored, writing to a client that has gone away gives an error instead of ending
  // the program.
  std::signal(SIGPIPE, SIG_IGN);

  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, email);
  if (!seed.empty()) {
    auto n = account.mail->seedFolder(seed);
    if (!n) {
      fmt::print(stderr, "ambervale-fake-google: {}\n", n.error().text());
      return 1;
    }
    // Sent to standard error because a caller reads the address as the first line of standard
    // output.
    fmt::print(stderr, "ambervale-fake-google: {} messages from {}\n", *n, seed);
  }
  if (people) fakegoogle::SeedPeopleAndCalendars(account, email, Clock::Real().now());
  // Capped for the same reason as the count: the flag is parsed as long long and passed on as int.
  google.setQuota(static_cast<int>(std::min(quota, 1000000000LL)));
  // The file is written before the address is printed, so whoever has read the printed line can
  // open the file without waiting for it.
  if (!addressFile.empty()) {
    auto ok = WriteFileAtomic(addressFile, google.base() + "\n", WriteOptions{.mode = 0644});
    if (!ok) {
      fmt::print(stderr, "ambervale-fake-google: {}\n", ok.error().text());
      return 1;
    }
  }
  fmt::print("{}\n", google.base());
  // Standard output is fully buffered when it is a pipe. Without the flush the address would stay
  // in the buffer while sigwait blocks, and a reading parent would wait forever.
  std::fflush(stdout);
  int sig = 0;
  // A stop signal that arrived during the seeding has stayed pending, so it is taken here at once
  // and the program still ends with status 0.
  sigwait(&stop, &sig);
  return 0;
}
