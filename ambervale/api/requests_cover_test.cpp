// The worker's request names against the program's request records and the cases of both sides'
// tests (the worker's table in cmd/worker/program_cases.h, the records in wire_cases.h): a request
// added on one side only, or without its cases, fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ambervale/api/api.h"
#include "ambervale/api/wire_cases.h"
#include "cmd/worker/program.h"
#include "cmd/worker/program_cases.h"

namespace ambervale {
namespace {

// The worker's requests the program sends no record of (api.h says why).
const std::set<std::string> kWithoutRecord = {"status", "labels"};

TEST(Requests, EachOfTheWorkersHasItsRecordAndTheCasesOfBothSides) {
  std::set<std::string> worker;
  for (const auto& n : worker::RequestNames()) worker.insert(n);
  for (const auto& n : kWithoutRecord) EXPECT_EQ(worker.erase(n), 1u) << n << " is no request of the worker's";

  std::set<std::string> records;
#define AMBERVALE_RECORD_NAME(Record) EXPECT_TRUE(records.emplace(api::Record::name).second) << #Record;
  AMBERVALE_API_REQUESTS(AMBERVALE_RECORD_NAME)
#undef AMBERVALE_RECORD_NAME
  EXPECT_EQ(records, worker) << "the program's request records and the worker's requests differ";

  std::set<std::string> recordCases, programCases;
  for (const auto& c : api::WireCases()) recordCases.insert(c.name);
  for (const auto& c : worker::ProgramCases()) programCases.insert(c.name);
  EXPECT_EQ(recordCases, records) << "ambervale/api/wire_cases.h lacks a record's case, or has one of none";
  worker.insert(kWithoutRecord.begin(), kWithoutRecord.end());
  programCases.insert("status");  // the program's test reads it before its cases
  EXPECT_EQ(programCases, worker) << "cmd/worker/program_cases.h lacks a request's case, or has one of none";
}

}  // namespace
}  // namespace ambervale
