// Disk room around downloads: the reserve every archive disk keeps, the disk-full error, the
// forecast note and the average message size. Pure pieces here; the account's steps that measure
// its folder (roomFor, forecast, averageSize) sit in room.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/store.h"
#include "base/error.h"
#include "engine/engine.h"

namespace ambervale::engine {

// Bytes left free on every disk the engine writes to: 2 GB, as every size is shown in decimal units.
inline constexpr int64_t kReserve = 2'000'000'000;
// The size guessed for a message while the archive holds fewer than 50.
inline constexpr int64_t kDefaultMessageSize = 76800;

// "paused: <free> free on the disk, and ambervale leaves 2.0 GB free; ..." with a DiskFull payload
// (found again anywhere in a chain with As<DiskFull>).
Error errDiskFull(const Space& space);
// Whether an error comes from a write the disk had no room for (ENOSPC, EDQUOT, SQLITE_FULL).
bool outOfSpace(const Error& err);
// Success when space.Free is at least bytes + the reserve, else errDiskFull. Never overflows.
Result<void> roomIn(const Space& space, int64_t bytes);
// The forecast's warning when need does not fit above the reserve of free; empty when it does.
std::string forecastNote(int64_t need, int64_t free);
// a × b, saturating at the largest int64 instead of overflowing; negatives count as 0.
int64_t mulClamped(int64_t a, int64_t b);
// Bytes per stored message; guess while fewer than 50 (or the counts are unknown).
int64_t averageOf(const Result<archive::Counts>& counts, int64_t guess = kDefaultMessageSize);

// The volume's capacity available for important use, −1 when unknown: always −1 on Linux, where
// the file system's available figure decides.
extern "C" int64_t important_free(const char* path);
int64_t purgeableFree(const std::filesystem::path& path);

}  // namespace ambervale::engine
