// The program's string table: every text it shows or stores, by id.
#pragma once

#include <string>
#include <string_view>

namespace trelliq {

// Ids of the strings that code refers to by name.
enum StringId : int {
  kStrRun = 200,
  kStrStop = 201,
  kStrNewTask = 202,
  kStrOpenTask = 203,
  kStrTaskProperties = 205,
  kStrNoTaskLoaded = 211,
  kStrTaskLoaded = 212,
  kStrRunning = 213,
  kStrStoppedFormat = 214,  // "停止(%s)"
  kStrReasonTimeout = 215,
  kStrReasonByUser = 216,
  kStrReasonCompleted = 217,
  kStrReasonDiskLow = 218,
  kStrInvalidMimeType = 222,  // "Invalid mime type:%s"
  kStrInvalidFileSize = 223,  // "Invalid file size:%d Kb"
  kStrDownloadTimeout = 224,  // "Download timeout:%ds"
  kStrFileNull = 225,
  kStrStatTotal = 227,
  kStrStatPending = 228,
  kStrStatProcessed = 229,
  kStrStatDeleted = 230,
  kStrStatPages = 231,
  kStrStatFailed = 233,
  kStrStatFiltered = 234,
  kStrStatLevel = 235,
  kStrInvalidParameters = 249,
  kStrNoStartUrl = 250,
  kStrInvalidUrl = 251,
  kStrTaskExists = 252,
  kStrSystemFilesMissing = 253,
  kStrTaskAlreadyOpen = 254,
  kStrParserFail = 255,
  kStrExitWhileRunning = 257,
  kStrDisplayName = 259,
  kStrPageDescription = 260,  // "%s:Anchor=%d,Other=%d"
  kStrStopping = 265,
  kStrTerminated = 267,
  kStrGzipFail = 270,
  kStrCharset = 271,
};

inline constexpr int kFirstStringId = 200;
inline constexpr int kLastStringId = 271;

// The text of a string id; empty for an id that holds none or lies outside
// 200 to 271. The view refers to static storage.
std::string_view ResourceString(int id);

// ResourceString(id) used as a printf format. Only for ids whose text is a
// format; the arguments must match its conversions.
std::string FormatResourceString(int id, ...);

}  // namespace trelliq
