// trelliq: the desktop program.
#include "ui/app_main.h"

int main(int argc, char** argv) { return trelliq::ui::RunDesktopApp(argc, argv); }
