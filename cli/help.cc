/*
 * Holds the usage texts of the command line as string constants and hands them out by command
 * name. HelpText is the way in: it maps an empty name to the text for the whole program, and a
 * known name to the text of that command. The texts are plain data with no placeholders, so they
 * are returned as they stand. Nothing links them to the parsers, so a change to an option, a
 * default, a range or an exit code in a command has to be repeated here by hand.
 */
#include <string>

#include "cli/commands.h"

namespace trelliq::cli {
namespace {

// The adjacent literals join into one string, so a line break appears just where a literal ends in
// \n. The command list here and the comparisons in HelpText name the same nine commands and need
// to stay in step.
constexpr const char* kProgramHelp =
    "用法：trelliq-cli [--home 目录] 命令 [参数...]\n"
    "\n"
    "Trelliq 的命令行界面，与桌面程序使用同样的任务文件、数据库和 reg.ini。\n"
    "任务文件名没有 .TRQv8 后缀时自动加上。\n"
    "\n"
    "命令：\n"
    "  new        新建任务\n"
    "  set        查看或修改任务属性（执行性能、网页地址过滤、追加起始网址）\n"
    "  crawl      运行任务，直到完成、超时、磁盘空间不足或按 Ctrl+C\n"
    "  stats      显示任务的统计树\n"
    "  show       查看一个数据表的记录\n"
    "  delete     删除记录（移入 Deleted 表）\n"
    "  requeue    把记录转回待处理（移入 Queue 表）\n"
    "  useragent  查看或设置 UserAgent 和 Accept-Language\n"
    "  help       显示帮助；help 命令 显示该命令的用法\n"
    "\n"
    "全局选项（可放在命令行的任何位置）：\n"
    "  --home 目录   程序文件（_dbt、code.ini、reg.ini）都从这个目录读写\n"
    "  -h, --help    显示帮助；放在命令之后显示该命令的用法\n"
    "  --version     显示版本和所用的程序库\n"
    "\n"
    "只读的命令（stats、show、不带修改的 set）不占用任务，另一个程序运行任务时\n"
    "也能用，显示的是这一刻的数据；修改任务的命令要等运行结束。\n"
    "\n"
    "退出码：\n"
    "  0    成功；crawl 运行完成\n"
    "  1    操作失败（例如任务正被另一个程序使用、数据库写入失败）\n"
    "  2    参数错误\n"
    "  3    crawl 因运行时间限制而停止\n"
    "  4    crawl 因磁盘空间不足而停止\n"
    "  130  crawl 被 Ctrl+C 或 SIGTERM 叫停\n";

// The default depth of 5 repeats the value RunNew sets before it looks at --depth. RunNew passes
// on larger values up to INT_MAX, as the text says.
constexpr const char* kNewHelp =
    "用法：trelliq-cli new 任务文件 [--depth N] [--urls 文件] [--include 网址]...\n"
    "                         [--exclude 网址]... [网址...]\n"
    "\n"
    "新建任务：创建任务文件、任务文件夹和数据库，起始网址放入待处理（第 0 层）。\n"
    "任务文件没有 .TRQv8 后缀时自动加上。任务文件夹里已有数据库（以前的任务留下的）时\n"
    "拒绝新建，不会覆盖它。新建后显示任务开始时的属性。\n"
    "\n"
    "  --depth N      探测深度，默认 5；大于 5 的值照写，运行时按 5 处理\n"
    "  --urls 文件    从 UTF-8 文本文件导入起始网址，每行一个（可带 BOM）；\n"
    "                 遇到第一个无效行即停止导入，并说明是第几行、为什么\n"
    "  --include 网址 加入圈定范围（可多次）；不给时运行会顺着链接离开起始网站\n"
    "  --exclude 网址 加入剪裁范围（可多次）\n"
    "  网址...        起始网址；没有 http:// 时自动加上，# 之后的部分被去掉；\n"
    "                 ftp:// 等其他协议的网址不接受\n"
    "\n"
    "已有网址开头相同（不区分大小写）的网址不再加入。本机地址（localhost 等）\n"
    "可以作为起始网址，但运行时会被过滤。\n";

// The five ranges appear a second time in kPerformanceKeys, which PrintSettings shows beside the
// values. Change both places together, or the help and the settings listing will disagree.
constexpr const char* kSetHelp =
    "用法：trelliq-cli set 任务文件 [键=值...] [--include 网址]... [--exclude 网址]...\n"
    "                         [--clear-includes] [--clear-excludes]\n"
    "                         [--add-urls 文件]... [--add-url 网址]...\n"
    "\n"
    "修改任务属性并写回任务文件；只给任务文件时显示当前属性（不写任何文件）。\n"
    "任务正在运行时不能修改。\n"
    "\n"
    "键（数值超出范围时自动限制在范围内）：\n"
    "  maxThread=N           最大下载线程，1-6\n"
    "  connTimeout=秒        网络响应超时，3-15 秒\n"
    "  secMaxRunning=秒      运行时间限制，0-72000 秒\n"
    "  kbMaxDownloadSpeed=N  下载速度限制，1-256 KB/s\n"
    "  fileTimeout=秒        文件下载超时，10-180 秒\n"
    "\n"
    "  --include 网址      加入圈定范围：该网址及其子网址被圈定；列表为空表示整个互联网\n"
    "  --exclude 网址      加入剪裁范围：该网址及其子网址被剪裁\n"
    "  --clear-includes    先清空圈定范围\n"
    "  --clear-excludes    先清空剪裁范围\n"
    "  --add-urls 文件     按新建任务的规则追加起始网址（文件格式同 new --urls），\n"
    "                      新网址放入待处理（第 0 层）；以前排队或访问过的只列入起始网址\n"
    "  --add-url 网址      追加一个起始网址，规则同上\n"
    "范围网址的 # 之后部分和末尾的一个 / 被去掉。\n";

constexpr const char* kCrawlHelp =
    "用法：trelliq-cli crawl 任务文件 [--log] [--progress]\n"
    "\n"
    "运行任务，直到完成、运行超时、磁盘空间不足，或按 Ctrl+C（或收到 SIGTERM）叫停。\n"
    "叫停后等所有线程处理完手上的网址并保存全部记录；再按 Ctrl+C 也不会丢弃记录。\n"
    "在终端上每秒刷新一行状态：状态、运行时间、速度、待处理数和已处理数。\n"
    "结束时显示统计树，以及网页和失败记录按状态代码的分类。\n"
    "退出码：0 完成，3 运行超时，4 磁盘空间不足，130 被叫停，1 出错。\n"
    "\n"
    "  --log       逐条显示运行日志（网页、失败、过滤）\n"
    "  --progress  输出不是终端时，每秒输出一行 JSON：state、time、speed_kbps、\n"
    "              pending、processed、pages、failed、filtered；结束时再输出一行，\n"
    "              state 为 ended，reason 为 completed、time_limit、disk_low 或 stopped\n";

// The two format names are also spelled out in msg::kStatsFormats.
constexpr const char* kStatsHelp =
    "用法：trelliq-cli stats 任务文件 [--format text|json]\n"
    "\n"
    "按数据表和层显示记录数。不占用任务：另一个程序运行任务时显示这一刻的数据。\n"
    "\n"
    "  --format 格式  text 缩进的统计树（默认）；json 统计树的数据，每个节点有\n"
    "                 label、value，分支有 children，叶子有 table 和 level\n";

// The limit of 5000 is typed in here, while RunShow takes its default from
// task::kDefaultViewRowLimit, so the two must be kept equal. Two literals end without \n and run
// on into the next one. The doubled backslashes in the last line print as \\, \t, \n and \r.
constexpr const char* kShowHelp =
    "用法：trelliq-cli show 任务文件 表 [--sort time|url|ext|code] [--desc] [--limit N]\n"
    "                           [--format table|tsv|csv|json]\n"
    "\n"
    "查看一个数据表的记录。表：Queue（待处理）、Page（已处理网页）、Filtered（被过滤）、\n"
    "Failed（失败）、Deleted（删除的记录）。不占用任务：另一个程序运行任务时显示这一刻\n"
    "的数据。\n"
    "\n"
    "  --sort 键     排序：time 时间（默认）、url 网址、ext 后缀名、code 状态码（只用于 Page 和 "
    "Failed）\n"
    "  --desc        反序（默认正序）\n"
    "  --limit N     返回行数限制，默认 5000\n"
    "  --format 格式 table 对齐的表格（默认）、tsv、csv（UTF-8，带 BOM）、json\n"
    "\n"
    "表格显示主要的列和标识，控制字符显示为可见的符号，英文的状态描述附中文说明；\n"
    "tsv、csv 和 json 含全部的列，内容原样保留（tsv 中的 \\、制表符和换行写作 "
    "\\\\、\\t、\\n、\\r）。\n";

// The bracketed alternatives exclude one another: RunRowOperation refuses a command line that
// mixes ids, --all and --code.
constexpr const char* kDeleteHelp =
    "用法：trelliq-cli delete 任务文件 表 (标识... | --all | --code N)\n"
    "\n"
    "把记录移入 Deleted 表（Deleted 表本身不能删除）。标识见 show 的“标识”列；\n"
    "--all 移动表中全部记录，--code N 移动状态代码为 N 的记录（只用于 Page 和 Failed）。\n"
    "全部记录在一次事务中移动。\n";

// Shares its row selection with delete, because both commands run through RunRowOperation. A
// change to the selection options belongs in both texts.
constexpr const char* kRequeueHelp =
    "用法：trelliq-cli requeue 任务文件 表 (标识... | --all | --code N)\n"
    "\n"
    "把记录转回待处理（移入 Queue 表），下次运行时重新访问（Queue 表本身不能转）。\n"
    "--all 移动表中全部记录，--code N 移动状态代码为 N 的记录（只用于 Page 和 Failed），\n"
    "例如 requeue 任务 Failed --code 28 重新访问全部超时的网址。全部记录在一次事务中移动。\n";

// RunUserAgent does not apply the trimming or the length limit itself; it passes the values to
// WriteUserAgentSettings and prints what it then reads back.
constexpr const char* kUserAgentHelp =
    "用法：trelliq-cli useragent [--user-agent 代号] [--accept-language 语言]\n"
    "\n"
    "显示或设置请求时使用的 UserAgent 和 Accept-Language（保存在 reg.ini）。\n"
    "值两端的空白被去掉，最长 254 个字符；修改从下次运行起生效。\n";

constexpr const char* kHelpHelp =
    "用法：trelliq-cli help [命令]\n"
    "\n"
    "显示程序的帮助，或一个命令的用法（与 trelliq-cli 命令 --help 相同）。\n";

}  // namespace

// Names are compared exactly, with letter case. The empty name is answered first, and none of the
// texts is empty, so an empty result means that the command is unknown.
std::string HelpText(const std::string& command) {
  if (command.empty()) return kProgramHelp;
  if (command == "new") return kNewHelp;
  if (command == "set") return kSetHelp;
  if (command == "crawl") return kCrawlHelp;
  if (command == "stats") return kStatsHelp;
  if (command == "show") return kShowHelp;
  if (command == "delete") return kDeleteHelp;
  if (command == "requeue") return kRequeueHelp;
  if (command == "useragent") return kUserAgentHelp;
  if (command == "help") return kHelpHelp;
  return {};
}

}  // namespace trelliq::cli
