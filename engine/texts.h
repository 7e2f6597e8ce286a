// Texts of the engine that name the computer. The system's own words name a Mac; on Linux each
// takes the plain word, kept here in one table so the mapping stays visible.
#pragma once

#include <string_view>

namespace ambervale::engine {

// "Another Mac is keeping its folder"
inline constexpr std::string_view kTextAnotherKeepsFolder = "Another computer is keeping its folder";

}  // namespace ambervale::engine

namespace ambervale::engine {

// "%s is keeping this folder (%s ago): two Macs writing one folder would overwrite each other. It
// is taken over here by itself an hour after that Mac stops, or remove the account there"
inline constexpr std::string_view kTextKeepingFolder =
    "{} is keeping this folder ({} ago): two computers writing one folder would overwrite each other. "
    "It is taken over here by itself an hour after that computer stops, or remove the account there";
// "another Mac"
inline constexpr std::string_view kTextAnotherComputer = "another computer";

}  // namespace ambervale::engine
