/*
 * Turns image indexes into icons by looking up a resource path in a fixed table, building a new
 * QIcon on each call.
 */
#include "ui/icons.h"

#include <array>

namespace trelliq::ui {
namespace {

// Position is the index, so the order must follow SharedImage: kImageRun, 8, picks
// image-08-run.svg. Too few entries would still compile and leave null pointers at the end.
constexpr std::array<const char*, kSharedImageCount> kSharedFiles = {
    ":/icons/image-00-processed.svg", ":/icons/image-01-task.svg",
    ":/icons/image-02-failed.svg",    ":/icons/image-03-filtered.svg",
    ":/icons/image-04-settings.svg",  ":/icons/image-05-level.svg",
    ":/icons/image-06-page.svg",      ":/icons/image-07-pending.svg",
    ":/icons/image-08-run.svg",       ":/icons/image-09-stop.svg",
    ":/icons/image-10-total.svg",     ":/icons/image-11-deleted.svg",
};

constexpr std::array<const char*, kToolbarImageCount> kToolbarFiles = {
    ":/icons/tool-0-new-task.svg",   ":/icons/tool-1-open-task.svg",
    ":/icons/tool-2-run.svg",        ":/icons/tool-3-stop.svg",
    ":/icons/tool-4-properties.svg", ":/icons/tool-5-page-log.svg",
    ":/icons/tool-6-failed-log.svg", ":/icons/tool-7-filtered-log.svg",
};

}  // namespace

QIcon SharedIcon(int index) {
  // Tested before the cast, since -1 would become a huge std::size_t and operator[] checks no
  // bounds.
  if (index < 0 || index >= kSharedImageCount) return {};
  return QIcon(QString::fromLatin1(kSharedFiles[static_cast<std::size_t>(index)]));
}

QIcon ToolbarIcon(int index) {
  if (index < 0 || index >= kToolbarImageCount) return {};
  return QIcon(QString::fromLatin1(kToolbarFiles[static_cast<std::size_t>(index)]));
}

QIcon ApplicationIcon() { return QIcon(QStringLiteral(":/trelliq.svg")); }

}  // namespace trelliq::ui
