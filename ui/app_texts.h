// The desktop app's own texts, besides the program's string table: what
// the window says about its own failures, and the accessible names of its
// controls.
#pragma once

namespace trelliq::ui::texts {

// Accessible names.
inline constexpr const char* kToolbarName = "工具栏";
inline constexpr const char* kStatisticsName = "任务统计";
inline constexpr const char* kPageLogName = "运行日志：网页";
inline constexpr const char* kFailedLogName = "运行日志：失败";
inline constexpr const char* kFilteredLogName = "运行日志：过滤";
inline constexpr const char* kStatusStateName = "运行状态";
inline constexpr const char* kStatusTimeName = "运行时间";
inline constexpr const char* kStatusSpeedName = "下载速度";
inline constexpr const char* kSplitterName = "分隔条";

// The run log's context menu.
inline constexpr const char* kRunLogMenu = "运行日志";
inline constexpr const char* kRunLogOpen = "打开 \t Dbclick";
inline constexpr const char* kRunLogCopy = "复制 \t Ctrl+C";

// The Open dialog.
inline constexpr const char* kOpenDialogTitle = "打开任务";
inline constexpr const char* kTaskFileFilter = "Trelliq 8(*.TRQv8)";

// Failures of the window's own.
inline constexpr const char* kManualMissing =
    "找不到用户手册（%1）。\n请重新安装 Trelliq，或从源代码目录重新构建，使手册位于程序旁的 "
    "manual 文件夹中。";
inline constexpr const char* kPageMissing =
    "找不到要打开的页面“%1”。\n请在 reg.ini 的 [reg] 一节中设置一个网址，或重新安装 Trelliq。";
inline constexpr const char* kBrowserFailed =
    "无法启动浏览器打开“%1”。\n请安装 xdg-open（xdg-utils），或在 reg.ini 的 [reg] 一节中用 "
    "browser= 指定浏览器程序。";
inline constexpr const char* kTaskFileMissing = "找不到任务文件：%1\n请检查路径是否正确。";
inline constexpr const char* kNotATaskFile = "“%1”不是 Trelliq 任务文件（扩展名应为 .TRQv8）。";
inline constexpr const char* kRunWriteFailures =
    "本次运行有 %1 次写入数据库失败，部分记录可能没有保存。\n这些记录会在下次打开任务时回到待处理"
    "队列。请检查磁盘空间和任务文件夹的权限。";
inline constexpr const char* kRunReadFailures =
    "本次运行有 %1 次读取数据库失败，统计数字可能不准确。\n请检查任务文件夹所在的磁盘。";

}  // namespace trelliq::ui::texts
