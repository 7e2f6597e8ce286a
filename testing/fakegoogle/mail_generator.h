// Makes a seed mailbox for the fake Google: a folder of varied .eml files (sizes from a few
// hundred bytes to megabytes, attachments, HTML parts, threads, non-ASCII headers) whose
// X-Gmail-Labels headers give Mailbox::seedFolder their labels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace ambervale::fakegoogle {

struct GenerateOptions {
  int count = 300;
  uint64_t seed = 1;  // the same seed makes the same folder
  std::string owner = "me@example.com";
  bool large = true;  // a few messages of one to two megabytes
};

// Writes 00001.eml ... into dir (made when missing); returns the count written.
Result<int> GenerateMailFolder(const std::filesystem::path& dir, const GenerateOptions& o = {});

}  // namespace ambervale::fakegoogle
