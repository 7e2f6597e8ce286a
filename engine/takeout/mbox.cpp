/*
 * Has the mail store write one label's mbox into a folder, then hands back its path and count, or
 * the store's error.
 */
#include "engine/internal.h"

namespace ambervale::engine {

Result<std::pair<std::filesystem::path, int64_t>> exportMbox(archive::MailStore& st, std::string_view label,
                                                             const std::filesystem::path& dir,
                                                             std::vector<archive::Changed>* changed,
                                                             std::vector<std::string>* unread) {
  auto f = st.ExportMbox(label, dir);
  if (!f) return std::unexpected(f.error());
  // Either list may be null when unwanted; on failure both stay as the caller left them.
  if (changed) *changed = std::move(f->changed);
  if (unread) *unread = std::move(f->unread);
  return std::pair<std::filesystem::path, int64_t>{f->path, f->count};
}

}  // namespace ambervale::engine
