// The images of the desktop app, all drawn as SVG in the repository and
// built into the program: the shared 16x16 image list of the statistics
// tree and the run logs, the toolbar images and the application icon.
#pragma once

#include <QIcon>

namespace trelliq::ui {

// Indexes of the shared image list.
enum SharedImage : int {
  kImageProcessed = 0,
  kImageTask = 1,
  kImageFailed = 2,
  kImageFiltered = 3,
  kImageSettings = 4,
  kImageLevel = 5,
  kImagePage = 6,
  kImagePending = 7,
  kImageRun = 8,
  kImageStop = 9,
  kImageTotal = 10,
  kImageDeleted = 11,
};
inline constexpr int kSharedImageCount = 12;

// Indexes of the toolbar images.
enum ToolbarImage : int {
  kToolNewTask = 0,
  kToolOpenTask = 1,
  kToolRun = 2,
  kToolStop = 3,
  kToolProperties = 4,
  kToolPageLog = 5,
  kToolFailedLog = 6,
  kToolFilteredLog = 7,
};
inline constexpr int kToolbarImageCount = 8;

// An image of the shared list; a null icon for an index outside it.
QIcon SharedIcon(int index);
QIcon ToolbarIcon(int index);
QIcon ApplicationIcon();

}  // namespace trelliq::ui
