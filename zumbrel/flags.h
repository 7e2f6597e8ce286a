// A small command-line flag set: boolean flags given with one or two leading dashes.
#pragma once

#include <string>
#include <vector>

namespace zumbrel {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  // Registers -name; *target is set when the flag is given (also as -name=true / -name=false).
  void Bool(std::string name, bool* target, std::string help);
  // Parses the arguments after the program name, up to the first that is not a flag or "--".
  // An unknown flag prints it and the usage on standard error and exits 2; -h and -help print
  // the usage and exit 0.
  void Parse(const std::vector<std::string>& args);
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  std::string Usage() const;

 private:
  struct Flag {
    std::string name, help;
    bool* target;
  };
  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace zumbrel
