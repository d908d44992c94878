/*
 * Looks up a string-table text and converts it to a QString.
 */
#include "ui/ui_text.h"

#include "base/resource_strings.h"

namespace trelliq::ui {

QString StringText(int id) { return ToQString(ResourceString(id)); }

}  // namespace trelliq::ui
