// The command line's own table of messages, in the language of the
// interface. Texts the desktop app shares come from the string table
// (base/resource_strings.h); these are the ones only the command line says.
// A "%s" in a text is filled by Say(), in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace trelliq::cli {

// `text` with each "%s" replaced by the next of `args` (a missing argument
// leaves the "%s"; text inside an argument is never read as a format).
std::string Say(std::string_view text, std::initializer_list<std::string_view> args = {});

namespace msg {

// ---- The command line as a whole ----
inline constexpr std::string_view kSeeHelp = "%s（用法见 %s）";
inline constexpr std::string_view kHomeNeedsValue = "选项 --home 缺少取值";
inline constexpr std::string_view kHomeEmpty = "选项 --home 的目录为空";
inline constexpr std::string_view kUnknownOption = "未知选项：%s";
inline constexpr std::string_view kOptionNeedsValue = "选项 --%s 缺少取值";
inline constexpr std::string_view kOptionTakesNoValue = "选项 --%s 不带取值";
inline constexpr std::string_view kNoSuchCommand = "没有这个命令：%s";
inline constexpr std::string_view kNeedOneTaskFile = "需要一个任务文件";
inline constexpr std::string_view kMissingTaskFile = "缺少任务文件";
inline constexpr std::string_view kExtraArgument = "多余的参数：%s";
// The first slot takes the name of the value, such as kLimitName or a key name, and the second the
// text that was typed.
inline constexpr std::string_view kNotANumber = "%s 必须是非负整数：%s";
// Slots in order: the name of the value, the number given and the largest one accepted.
inline constexpr std::string_view kNumberTooLarge = "%s 太大：%s（最大 %s）";

// ---- Opening a task ----
inline constexpr std::string_view kTaskFileMissing =
    "找不到任务文件：%s（请检查路径，或先用 trelliq-cli new 新建任务）";
inline constexpr std::string_view kTaskHeld =
    "%s：%s（另一个程序正在使用此任务，请等它结束后再试）";
inline constexpr std::string_view kCannotOpenDatabase = "无法打开任务数据库：%s（%s）";
inline constexpr std::string_view kSnapshotOfNow =
    "注意：任务正由另一个程序运行，以下是 %s 这一刻的数据";

// ---- URLs and list files ----
inline constexpr std::string_view kUrlTooLong = "网址太长：%s……（最多 511 个字符）";
inline constexpr std::string_view kUrlOtherScheme = "%s：%s（只能用 http:// 或 https:// 网址）";
inline constexpr std::string_view kUrlInvalid = "%s：%s（请给出 http:// 或 https:// 网址）";
// A note rather than an error: RunNew and RunSet print it and carry on with the remaining
// arguments.
inline constexpr std::string_view kUrlCovered = "注意：%s 已在列表中（或被已有的网址包含），未加入";
inline constexpr std::string_view kStartUrlLoopback =
    "注意：%s 是本机地址，运行时会被过滤，不会访问";
inline constexpr std::string_view kStartUrlOutOfScope =
    "注意：起始网址 %s 不在圈定范围内（或在剪裁范围内），运行时会被过滤";
inline constexpr std::string_view kNoIncludes =
    "注意：圈定范围为空，运行时会顺着链接离开起始网站（可用 --include 圈定范围）";
inline constexpr std::string_view kImportStopped =
    "注意：%s 第 %s 行%s，导入在此停止（已导入 %s 个）";
// RunSet uses this reason for a stop other than ImportStop::kTooLong.
inline constexpr std::string_view kImportLineNotUrl = "不是有效网址（导入时不会自动加上 http://）";
inline constexpr std::string_view kImportLineTooLong = "超过 511 个字节";
inline constexpr std::string_view kImportLineBlank = "只有空白";
// The path comes first, then the reason that ReadListFile gives back.
inline constexpr std::string_view kCannotReadList = "无法读取网址列表文件：%s（%s）";
inline constexpr std::string_view kFileMissing = "找不到该文件";
inline constexpr std::string_view kFileNotReadable = "没有读取该文件的权限";
inline constexpr std::string_view kFileIsFolder = "这是一个文件夹，不是文件";
inline constexpr std::string_view kFileTooLarge = "文件太大，最多 %s MB";

// ---- new ----
inline constexpr std::string_view kNoStartUrl = "%s（请给出网址，或用 --urls 导入）";
// The first slot takes the shared string kStrTaskExists and the second the path, so the advice in
// brackets is the part added for the command line.
inline constexpr std::string_view kTaskExists = "%s：%s（请换一个文件名，或先删除旧任务）";
inline constexpr std::string_view kFolderMissing = "文件夹不存在：%s（请先创建它）";
// Wraps the message from CreateTask when it equals kStrSystemFilesMissing, adding what to do about
// it.
inline constexpr std::string_view kTemplateMissing =
    "%s：找不到模板数据库 _dbt（请重新构建或安装程序，或用 --home 指向含有 _dbt 的目录）";
inline constexpr std::string_view kTaskCreated = "已新建任务：%s";
// Passed to NumberOrFail as the name of the --depth value.
inline constexpr std::string_view kDepthName = "探测深度";

// ---- set ----
inline constexpr std::string_view kNotKeyValue = "不是 键=值 的形式：%s";
// Chosen ahead of kNoSuchKey when the key is maxDepth in any letter case, because that key does
// appear in the settings listing and deserves a better answer than "no such key".
inline constexpr std::string_view kDepthOnlyAtNew = "探测深度 maxDepth 只能在新建任务时设定";
inline constexpr std::string_view kNoSuchKey = "没有这个键：%s";
inline constexpr std::string_view kCannotWriteTaskFile =
    "无法写入任务文件：%s（请检查文件权限和磁盘空间）";
// The first number counts the URLs new to the start list, the second those of them that were
// queued. With three new URLs of which two were queued, it says 3 and 2.
inline constexpr std::string_view kStartUrlsAdded =
    "已加入起始网址 %s 个，其中 %s 个放入待处理（第 0 层）";
// Printed once for each URL in StartUrlsAdded::known, after the task file is saved.
inline constexpr std::string_view kStartUrlKnown =
    "注意：%s 以前已排队或访问过，只列入起始网址，不再重新排队";
inline constexpr std::string_view kSettingsTask = "任务：%s";
inline constexpr std::string_view kSettingsDepth = "探测深度（只在新建任务时设定）";
inline constexpr std::string_view kSettingsUrls = "起始网址 urls";
inline constexpr std::string_view kSettingsIncludeds = "圈定范围 includeds";
inline constexpr std::string_view kSettingsExcludeds = "剪裁范围 excludeds";
inline constexpr std::string_view kSettingsEmpty = "（空）";
// Include scopes get a text of their own because an empty list there means no restriction, whereas
// the other two lists are simply empty.
inline constexpr std::string_view kSettingsEmptyIncludeds = "（空：圈定整个互联网）";

// ---- show, delete, requeue ----
inline constexpr std::string_view kNeedTaskAndTable = "需要任务文件和表名";
inline constexpr std::string_view kNoSuchTable = "没有这个表：%s";
inline constexpr std::string_view kSortKeys = "排序键只能是 time、url、ext 或 code";
inline constexpr std::string_view kCodeSortTables = "按状态码排序只用于 Page 和 Failed 表";
inline constexpr std::string_view kFormats = "格式只能是 table、tsv、csv 或 json";
inline constexpr std::string_view kStatsFormats = "格式只能是 text 或 json";
inline constexpr std::string_view kLimitName = "返回行数限制";
inline constexpr std::string_view kReadFailed = "读取 %s 表失败（数据库可能已损坏）";
inline constexpr std::string_view kNeedRows = "需要任务文件、表名，以及标识或 --all、--code N";
// RunRowOperation gives this when more than one way of choosing rows is used, for example an id
// together with --all.
inline constexpr std::string_view kRowsTwice = "标识、--all 和 --code 只能用其中一种";
inline constexpr std::string_view kCodeTables = "--code 只用于 Page 和 Failed 表";
inline constexpr std::string_view kDeletedStays =
    "Deleted 表的记录不能再删除（可用 requeue 转回待处理）";
inline constexpr std::string_view kQueueStays = "Queue 表的记录已在待处理中";
inline constexpr std::string_view kIdName = "标识";
inline constexpr std::string_view kCodeName = "状态代码";
// Table name first, then the id. The promise that nothing changed holds because RunRowOperation
// checks the typed ids before it moves a row.
inline constexpr std::string_view kNoSuchRow =
    "%s 表中没有标识 %s 的记录（用 trelliq-cli show 查看标识），什么也没有改动";
// The moved count comes first and the requested count second.
inline constexpr std::string_view kMovedPart =
    "只移动了 %s 行，共 %s 行（数据库写入失败，没有移动的行留在原表）";
// RunRowOperation picks this text or kDeleted and fills either with the same arguments, so both
// need the count in the first slot and the source table in the second.
inline constexpr std::string_view kRequeued = "已转回待处理：%s 行（从 %s 移入 Queue）";
inline constexpr std::string_view kDeleted = "已删除：%s 行（从 %s 移入 Deleted）";

// ---- useragent ----
inline constexpr std::string_view kCannotWriteRegIni =
    "无法写入 %s（请检查文件夹的权限和磁盘空间）";

// ---- crawl and stats ----
inline constexpr std::string_view kCrawlHeader = "任务：%s（按 Ctrl+C 叫停）";
inline constexpr std::string_view kNoSignals = "无法接收停止信号（signalfd 失败）";
inline constexpr std::string_view kCannotStart = "无法开始运行：%s";
inline constexpr std::string_view kStillStopping = "%s（正在等待线程结束并保存全部记录）";
inline constexpr std::string_view kRunningTime = "运行时间：%s";
inline constexpr std::string_view kWriteFailures =
    "有 %s 次写入数据库失败，部分记录可能没有保存（请检查磁盘空间和任务文件夹的权限）";
inline constexpr std::string_view kReadFailures =
    "有 %s 次读取数据库失败，运行按读到的数据继续（请检查数据库文件是否完好）";
inline constexpr std::string_view kByCode = "%s 按状态代码：";
inline constexpr std::string_view kCodeLine = "  %s  %s 个  %s";

// Chinese glosses of the outcome texts the store keeps in English, for
// human-readable output (the stored text itself never changes).
inline constexpr std::string_view kGlossInvalidMime = "内容类型不符";
// ViewRow puts the full-width brackets around a gloss itself, so these texts are kept without
// them.
inline constexpr std::string_view kGlossInvalidSize = "文件大小超出限制";
inline constexpr std::string_view kGlossTimeout = "下载超时";
inline constexpr std::string_view kGlossFileNull = "内容为空";
inline constexpr std::string_view kGlossParserFail = "网页解析失败";
inline constexpr std::string_view kGlossTerminated = "下载被叫停中止";
inline constexpr std::string_view kGlossGzipFail = "解压失败";

}  // namespace msg
}  // namespace trelliq::cli
