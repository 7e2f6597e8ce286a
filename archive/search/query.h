// The query language read into its parts, without the index: the full-text terms (each one word
// as an FTS5 prefix term under its column), the labels asked for by in: and label:, and the
// filters of is: and has:. What the parts match is the planner's business (search.cpp).
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::archive {

struct QueryParts {
  std::vector<std::string> terms;   // column:"word"* (column empty for every column), ANDed
  std::vector<std::string> labels;  // in: and label: values as written, each asked for
  bool read = false, unread = false, starred = false, attachments = false;
};

// Reads a query's text. Words are ANDed; key:value tokens take quoted values ("ann lee"); an
// unknown key is read as words of the whole token; a value that holds no word matches nothing.
// "me" as the value of to:, cc: or from: is any of the addresses of me (each as its words in a
// row), when there are some.
QueryParts ParseQuery(std::string_view text, const std::vector<std::string>& me = {});
// The words of a text as prefix terms of an FTS5 expression, in order.
std::vector<std::string> PrefixTerms(std::string_view text);
// Words of a text as an FTS5 expression of prefix terms.
std::string ftsWords(std::string_view text);
// The id of the label whose name or id equals text without regard to case; else text upper-cased.
std::string labelID(std::string_view text, const std::map<std::string, std::string>& names);

}  // namespace ambervale::archive
