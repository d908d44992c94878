// The URL batch generator of the new-task dialog: a URL template whose
// selected part a number replaces, and a range of numbers, give a series of
// URLs for the start-URL list.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace trelliq::ui {

class UrlGeneratorDialog : public QDialog {
  Q_OBJECT

 public:
  // Opens with the example template confirmed and its twelve URLs generated.
  explicit UrlGeneratorDialog(QWidget* parent = nullptr);

  // The generated list, in order; what OK hands to the start-URL list.
  std::vector<std::string> generated_urls() const;

  // The example template, and the part of it that the number replaces.
  static constexpr const char* kExampleTemplate = "http://photo.example.com/Photo/835/121158.html";
  static constexpr const char* kExampleNumber = "121158";

 private:
  void ToggleTemplate();
  void Generate();

  QLineEdit* template_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QLineEdit* start_ = nullptr;
  QLineEdit* end_ = nullptr;
  QLineEdit* step_ = nullptr;
  QPushButton* generate_ = nullptr;
  QCheckBox* clear_first_ = nullptr;
  bool template_confirmed_ = false;
};

}  // namespace trelliq::ui
