/*
 * Turns a list of id and text pairs into an array at compile time, so that looking up a text is a
 * range check and one index. Formatting builds on that lookup and tells an id without text by the
 * null data pointer of its view.
 */
#include "base/resource_strings.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace trelliq {
namespace {

struct StringEntry {
  int id;
  std::string_view text;
};

// The whole table; an id that is not listed holds no text.
constexpr StringEntry kStrings[] = {
    {200, "运行"},
    {201, "停止"},
    {202, "新建任务"},
    {203, "打开任务"},
    {205, "任务属性"},
    {206, "运行日志切换：网页"},
    {208, "运行日志切换：失败"},
    {209, "运行日志切换：过滤"},
    {211, "未载入任务"},
    {212, "已载入任务"},
    {213, "正在运行中……"},
    {214, "停止(%s)"},
    {215, "运行超时"},
    {216, "被叫停"},
    {217, "已完成"},
    {218, "磁盘空间不足"},
    {219, "普通设置"},
    {220, "网页地址过滤"},
    {221, "执行性能"},
    {222, "Invalid mime type:%s"},
    {223, "Invalid file size:%d Kb"},
    {224, "Download timeout:%ds"},
    {225, "File null"},
    {227, "总计(查看数据:双击叶子)"},
    {228, "待处理"},
    {229, "已处理"},
    {230, "被删除"},
    {231, "网页"},
    {233, "失败"},
    {234, "过滤"},
    {235, "层"},
    {236, "行号"},
    {237, "标识"},
    {238, "时间"},
    {239, "网址"},
    {240, "引用"},
    {241, "更新日期"},
    {242, "后缀名"},
    {243, "深度"},
    {244, "状态代码"},
    {245, "状态描述"},
    {246, "内容描述"},
    {247, "模板确认"},
    {248, "输入自己的模板"},
    {249, "参数输入无效"},
    {250, "起始网址为空"},
    {251, "网址输入无效"},
    {252, "任务已存在"},
    {253, "系统文件有丢失"},
    {254, "打开失败，任务已打开"},
    {255, "Parser fail"},
    {257, "正在运行中，要退出吗？"},
    {258, "任务属性"},
    {259, "Trelliq"},
    {260, "%s:Anchor=%d,Other=%d"},
    {265, "正在停止，需等几秒……"},
    {267, "Terminated"},
    {270, "gzip Fail"},
    {271, "编码"},
};

// Gaps keep a default view, whose data is null. An id in the list outside the first and last id
// would index past the array, which stops compilation; of two equal ids the later text wins.
constexpr auto kTable = [] {
  std::array<std::string_view, kLastStringId - kFirstStringId + 1> table{};
  for (const auto& entry : kStrings) table[entry.id - kFirstStringId] = entry.text;
  return table;
}();

}  // namespace

std::string_view ResourceString(int id) {
  if (id < kFirstStringId || id > kLastStringId) return std::string_view();
  return kTable[id - kFirstStringId];
}

std::string FormatResourceString(int id, ...) {
  // The view points into a string literal, so it is zero-terminated.
  const char* format = ResourceString(id).data();
  if (format == nullptr) return std::string();
  va_list args;
  va_start(args, id);
  va_list measure;
  // Measuring uses up its argument list, so it gets a copy and args stays fresh for the second
  // pass.
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  // A formatting error gives a negative count and, like an empty result, leaves the text empty.
  if (needed > 0) {
    // One extra byte holds the terminating zero, cut off again below: id 223 with 12 needs 23
    // characters, so 24 bytes.
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return text;
}

}  // namespace trelliq
