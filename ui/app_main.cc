#include "ui/app_main.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>

#include <cstdio>
#include <iostream>

#include "base/program_settings.h"
#include "base/resource_strings.h"
#include "pipeline/run_wiring.h"
#include "ui/dialog_openers.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/termination_signals.h"
#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

// The toolbar's tooltips come up after 50 ms; every other tooltip keeps the
// style's delay.
class ToolbarTipStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay && widget != nullptr &&
        qobject_cast<const QToolBar*>(widget->parentWidget()) != nullptr) {
      return 50;
    }
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

bool IsVersionOrHelp(const std::vector<std::string>& args, AppArguments& parsed) {
  parsed = ParseAppArguments(args);
  return parsed.help || parsed.version;
}

}  // namespace

AppArguments ParseAppArguments(const std::vector<std::string>& args) {
  AppArguments parsed;
  bool options_done = false;
  for (const std::string& arg : args) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      parsed.help = true;
    } else if (!options_done && arg == "--version") {
      parsed.version = true;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      parsed.error = "未知的选项：" + arg;
    } else if (parsed.task_path.empty()) {
      parsed.task_path = arg;
    } else {
      parsed.error = "只能给出一个任务文件";
    }
  }
  return parsed;
}

std::string VersionText() {
  std::string text = std::string("trelliq ") + TRELLIQ_VERSION + "\n";
  for (const std::string& library : pipeline::LibraryVersions()) text += "  " + library + "\n";
  text += std::string("  Qt ") + qVersion() + "\n";
  return text;
}

std::string UsageText() {
  return "用法：trelliq [任务文件.TRQv8]\n"
         "      trelliq --help | --version\n"
         "\n"
         "打开 Trelliq 桌面程序；给出任务文件时，启动后即打开该任务。\n"
         "\n"
         "选项：\n"
         "  --help       显示本帮助\n"
         "  --version    显示版本和所用库的版本\n"
         "\n"
         "不需要窗口时可使用命令行程序 trelliq-cli（见 trelliq-cli --help）。\n";
}

void ConfigureApplication(QTranslator& qt_texts) {
  QApplication::setApplicationName(QStringLiteral("trelliq"));
  QApplication::setApplicationDisplayName(StringText(kStrDisplayName));
  QApplication::setApplicationVersion(QStringLiteral(TRELLIQ_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("trelliq"));
  QApplication::setWindowIcon(ApplicationIcon());
  QApplication::setStyle(new ToolbarTipStyle);
  // Qt's own texts (file dialogs, standard buttons) in Chinese.
  if (qt_texts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                    QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_texts);
  }
}

int RunDesktopApp(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Answered before Qt starts, so that they work without a display.
  if (AppArguments early; IsVersionOrHelp(args, early)) {
    std::cout << (early.help ? UsageText() : VersionText());
    return kExitOk;
  }

  QApplication app(argc, argv);
  QTranslator qt_texts;
  ConfigureApplication(qt_texts);
  // The main window ends the program itself, after a running crawl has
  // ended; a window hidden in the tray is not a closed one.
  QApplication::setQuitOnLastWindowClosed(false);

  // Qt has taken its own options out of argv by now.
  const QStringList remaining = QApplication::arguments();
  std::vector<std::string> own;
  for (qsizetype i = 1; i < remaining.size(); ++i) own.push_back(ToUtf8(remaining[i]));
  const AppArguments parsed = ParseAppArguments(own);
  if (!parsed.error.empty()) {
    std::cerr << "trelliq: " << parsed.error << "\n\n" << UsageText();
    return kExitUsage;
  }

  // The string table is built into the program; reg.ini is read by the
  // window as it starts.
  MainWindowOptions options;
  options.dialogs = StandardDialogOpeners();
  MainWindow window(std::move(options));
  QObject::connect(&window, &MainWindow::ExitFinished, &app, &QApplication::quit);
  TerminationSignals signals_seen;
  QObject::connect(&signals_seen, &TerminationSignals::Received, &window,
                   [&window](int) { window.ExitWithoutQuestion(); });
  window.show();
  if (!parsed.task_path.empty()) {
    const QString path = ToQString(parsed.task_path);
    QTimer::singleShot(0, &window, [&window, path] { window.OpenTaskAtStart(path); });
  }
  return QApplication::exec();
}

}  // namespace trelliq::ui
