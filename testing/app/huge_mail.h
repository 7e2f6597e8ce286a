// Mail anyone may send, for the tests and benchmarks of the viewer: a subject of 10 MB, a plain
// body of 5 MB, 100,000 recipients (in the Cc) and 200,000 parts, each from Big Sender to `to`,
// dated on `day` ("Tue, 01 Dec 2026") at 11:01 to 11:04 UTC in that order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ambervale::testing {

struct HugeMail {
  std::string what;          // "10 MB subject", "5 MB plain body", "100,000 recipients", "200,000 parts"
  std::string subjectStart;  // how its subject begins
  std::string raw;
};

inline std::vector<HugeMail> hugeMails(std::string_view to, std::string_view day) {
  auto mail = [&](const std::string& subject, const std::string& head, const std::string& body, int n) {
    return "From: Big Sender <big@example.org>\r\nTo: " + std::string(to) + "\r\nSubject: " + subject + "\r\n" + head +
           "Date: " + std::string(day) + " 11:0" + std::to_string(n) + ":00 +0000\r\nMessage-ID: <huge" +
           std::to_string(n) + "@example.org>\r\nMIME-Version: 1.0\r\n" + body;
  };
  const std::string plain = "Content-Type: text/plain\r\n\r\n";
  // Folded as a header's lines are.
  std::string subject = "A huge subject";
  while (subject.size() < 10'000'000) subject += "\r\n and more words in it";
  std::string log;
  for (int i = 0; log.size() < 5'000'000; ++i) log += "log line " + std::to_string(i) + ": all went well\r\n";
  std::string cc = "Cc: ";
  for (int i = 0; i < 100'000; ++i) {
    cc += (i ? ",\r\n " : "") + ("Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>");
  }
  std::string parts =
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nMany parts.\r\n";
  for (int i = 0; i < 200'000; ++i) parts += "--B\r\nContent-Disposition: attachment\r\n\r\nx\r\n";
  parts += "--B--\r\n";
  return {{"10 MB subject", "A huge subject", mail(subject, "", plain + "A big subject.\r\n", 1)},
          {"5 MB plain body", "A 5 MB log", mail("A 5 MB log", "", plain + log, 2)},
          {"100,000 recipients", "To everyone", mail("To everyone", cc + "\r\n", plain + "Hello all.\r\n", 3)},
          {"200,000 parts", "Many parts", mail("Many parts", "", parts, 4)}};
}

}  // namespace ambervale::testing
