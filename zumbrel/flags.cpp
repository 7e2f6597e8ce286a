/*
 * Parses leading boolean flags into caller-owned variables and keeps what follows. Bool must
 * register each flag before Parse runs, and its target must outlive that call, because Parse
 * writes through the stored pointer.
 */
#include "zumbrel/flags.h"

#include <cstdio>
#include <cstdlib>

namespace zumbrel {

void FlagSet::Bool(std::string name, bool* target, std::string help) {
  *target = false;
  flags_.push_back({std::move(name), std::move(help), target});
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& f : flags_) out += "  -" + f.name + "\n    \t" + f.help + "\n";
  return out;
}

void FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string a = args[i];
    // A lone "-" counts as an ordinary argument and ends the flags.
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      // Steps over "--" so that it does not appear in Args().
      ++i;
      break;
    }
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value = "true";
    // For -v=false the name becomes v and the value false; without "=" the value stays "true".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      std::fputs(Usage().c_str(), stderr);
      std::exit(0);
    }
    Flag* found = nullptr;
    for (auto& f : flags_) {
      // No break, so the last registration of a repeated name wins.
      if (f.name == name) found = &f;
    }
    if (!found) {
      std::fprintf(stderr, "flag provided but not defined: -%s\n%s", name.c_str(), Usage().c_str());
      std::exit(2);
    }
    if (value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" ||
        value == "True") {
      *found->target = true;
    } else if (value == "false" || value == "0" || value == "f" || value == "F" ||
               value == "FALSE" || value == "False") {
      *found->target = false;
    } else {
      std::fprintf(stderr, "invalid boolean value \"%s\" for -%s\n%s", value.c_str(), name.c_str(),
                   Usage().c_str());
      std::exit(2);
    }
  }
  // Flags after the first ordinary argument are left alone: -v a -x leaves a and -x.
  rest_.assign(args.begin() + static_cast<long>(i), args.end());
}

}  // namespace zumbrel
