// Test fixtures: fresh folders and archives built with libarchive's writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace ambervale::takeout::testing {

namespace fs = std::filesystem;

using ambervale::testing::TempDir;


// A failed ASSERT_TRUE returns from this function alone, so the calling test goes on unless it
// looks for the failure itself.
inline void writeText(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
  ASSERT_TRUE(f.good()) << p;
}

enum class Format { Zip, Tgz, PlainTar };

// Writes an archive of (name, bytes) entries; names are UTF-8.
inline void writeArchive(const fs::path& p, Format format,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
  // libarchive takes names in the thread's locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  ASSERT_TRUE(utf8);
  // uselocale changes the locale of this thread only and returns the one before it. The destructor
  // puts that one back on every way out, the early returns of the ASSERT macros included.
  struct Restore {
    locale_t old;
    ~Restore() { uselocale(old); }
  } restore{uselocale(utf8)};
  fs::create_directories(p.parent_path());
  struct archive* a = archive_write_new();
  if (format == Format::Zip) {
    archive_write_set_format_zip(a);
  } else {
    // Gzip is a filter around the same tar stream, so Tgz and PlainTar differ in this call alone.
    if (format == Format::Tgz) archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, p.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& [name, data] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The header carries the size, so it is set before archive_write_header and must equal the
    // bytes written after it: 5 for "hello".
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    ASSERT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    archive_entry_free(e);
  }
  // Closing writes out what is still buffered and the end of the archive, so a write error may
  // first show here.
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

}  // namespace ambervale::takeout::testing
