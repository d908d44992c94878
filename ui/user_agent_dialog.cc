/*
 * Builds a modal dialog for editing the stored user agent and accept-language, and opens a page
 * that helps the user find the right values. The constructor lays out the controls, wires the
 * buttons and loads the fields; whether they can be edited is fixed at that moment. Confirming
 * writes both fields and then reloads them from the settings, so the dialog shows what was stored,
 * not what was typed. The look-up path works apart from the fields: it resolves the configured
 * page to an address, checks the file if it is a local one, and hands the address to the browser.
 */
#include "ui/user_agent_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <string_view>

#include "base/browser.h"
#include "base/program_paths.h"
#include "base/program_settings.h"
#include "ui/message_boxes.h"
#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

struct LookupPage {
  QString address;     // what the browser is given
  QString local_path;  // the program file behind it; empty for a web address
};

// Whether an address starts with a scheme ("https:", "file:"): two or more
// letters, digits, "+", "-" or "." after a letter, then a colon. A single
// letter before a colon would be a drive, not a scheme.
bool HasScheme(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(address[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = address[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The setting as it is when it has a scheme; else the program file it names
// (a page of the user manual), found as every read-only program file is,
// with a "#fragment" kept.
LookupPage FindLookupPage() {
  std::string setting = ReadProgramSettings().user_agent_lookup_page;
  // An empty setting falls back to the default that a freshly constructed ProgramSettings holds.
  if (setting.empty()) setting = ProgramSettings().user_agent_lookup_page;
  if (HasScheme(setting)) return {ToQString(setting), QString()};
  std::string fragment;
  // The fragment has to come off before the file is looked up, or it would count as part of the
  // file name and its "#" would be encoded as "%23" in the URL. "help/ua.html#ie" splits at 12
  // into "help/ua.html" and "ie".
  if (const std::size_t hash = setting.find('#'); hash != std::string::npos) {
    fragment = setting.substr(hash + 1);
    setting.resize(hash);
  }
  const QString path = QFile::decodeName(QByteArray::fromStdString(ProgramFile(setting)));
  QUrl url = QUrl::fromLocalFile(path);
  if (!fragment.empty()) url.setFragment(ToQString(fragment));
  // The address is percent-encoded for the browser, while the path stays plain so that LookUp can
  // test it on disk and show it in a message.
  return {url.toString(QUrl::FullyEncoded), path};
}

}  // namespace

UserAgentDialog::UserAgentDialog(bool run_active, QWidget* parent)
    : QDialog(parent), editable_(!run_active) {
  setWindowTitle(QStringLiteral("配置 UserAgent"));
  setModal(true);

  auto* explanation =
      new QLabel(QStringLiteral("各个浏览器都有自己不同的代号值(UserAgent)。为更好的保持与 IE "
                                "登录状态一致，请为本软件输入与 IE 同样的代号值。操作步骤如下："),
                 this);
  explanation->setWordWrap(true);
  accept_language_ = new QLineEdit(this);
  accept_language_->setObjectName(QStringLiteral("acceptLanguage"));
  user_agent_ = new QPlainTextEdit(this);
  user_agent_->setObjectName(QStringLiteral("userAgent"));
  user_agent_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  user_agent_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to the next control; otherwise the editor would insert a tab character into the
  // value.
  user_agent_->setTabChangesFocus(true);
  auto* look_up = new QPushButton(QStringLiteral("获取正确值..."), this);
  look_up->setObjectName(QStringLiteral("lookUp"));
  // Push buttons in a dialog are auto-default unless told otherwise, and would take over Enter
  // when focused. Switching that off here and on the cancel button leaves OK as the default.
  look_up->setAutoDefault(false);
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAutoDefault(false);

  auto* steps_row = new QHBoxLayout;
  steps_row->addWidget(
      new QLabel(QStringLiteral("1、点【获取正确值】打开网页。\n2、复制相应值到下面的输入框。"),
                 this),
      1);
  steps_row->addWidget(look_up);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(QStringLiteral("* 任务停止状态下才能设置"), this), 1);
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addLayout(steps_row);
  layout->addWidget(new QLabel(QStringLiteral("语言 (Accept Language)"), this));
  layout->addWidget(accept_language_);
  layout->addWidget(new QLabel(QStringLiteral("代号 (User Agent)"), this));
  layout->addWidget(user_agent_, 1);
  layout->addLayout(bottom);
  resize(480, 360);

  connect(ok, &QPushButton::clicked, this, &UserAgentDialog::Accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(look_up, &QPushButton::clicked, this, &UserAgentDialog::LookUp);

  ShowStoredValues();
  // The look-up and cancel buttons are left out on purpose of this list, so they keep working
  // while a run is active. The casts give the list a single element type.
  for (QWidget* control : {static_cast<QWidget*>(accept_language_),
                           static_cast<QWidget*>(user_agent_), static_cast<QWidget*>(ok)}) {
    control->setEnabled(editable_);
  }
}

QString UserAgentDialog::LookupPageAddress() { return FindLookupPage().address; }

// Reads the settings afresh on each call and overwrites both fields, so text not yet written is
// lost.
void UserAgentDialog::ShowStoredValues() {
  const ProgramSettings settings = ReadProgramSettings();
  user_agent_->setPlainText(ToQString(settings.user_agent));
  accept_language_->setText(ToQString(settings.accept_language));
}

void UserAgentDialog::Accept() {
  // OK is disabled in this state, but the check here keeps the rule that nothing is written during
  // a run, however this method is reached.
  if (!editable_) {
    reject();
    return;
  }
  // The write cuts each value to what a header holds and trims it.
  const bool written =
      WriteUserAgentSettings(ToUtf8(user_agent_->toPlainText()), ToUtf8(accept_language_->text()));
  ShowStoredValues();
  if (!written) {
    ShowError(this, QStringLiteral(
                        "无法写入 %1。请检查该文件和它所在文件夹的权限以及磁盘空间，然后重试。")
                        .arg(QFile::decodeName(QByteArray::fromStdString(RegIniPath()))));
    // Returning without accept() keeps the dialog open after a failed write; the fields by then
    // hold the values read back.
    return;
  }
  accept();
}

void UserAgentDialog::LookUp() {
  const LookupPage page = FindLookupPage();
  // A web address has an empty local_path and skips this check. For a program file, a missing path
  // or a directory stops here with a message, before a browser is started on it.
  if (!page.local_path.isEmpty() && !QFileInfo(page.local_path).isFile()) {
    ShowError(this, QStringLiteral("找不到说明网页 %1。请检查程序是否完整安装，或者在 reg.ini 的 "
                                   "userAgentLookupPage 中填写一个网址。")
                        .arg(page.local_path));
    return;
  }
  if (!OpenInBrowser(ToUtf8(page.address))) {
    ShowError(this, QStringLiteral("无法启动浏览器 %1。请在 reg.ini 的 browser 中填写浏览器程序。")
                        .arg(ToQString(BrowserCommand())));
  }
}

}  // namespace trelliq::ui
