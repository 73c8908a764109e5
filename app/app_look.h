// The program's visual styles: the looks 215-219 offered in the style menu
// and 205-210 that a stored value may still name, each a Qt style with a
// palette, stored with QSettings under "ApplicationLook" (default 215).
#pragma once

#include <QString>

class QApplication;

namespace app {

inline constexpr int kDefaultLook = 215;
inline constexpr int kOfferedLooks[] = {215, 216, 217, 218, 219};

// Any value other than 205-210 and 215-219 is 215.
int normal_look(int look);
int stored_look();
void store_look(int look);
// Applies the look to the whole application (styles every open window).
void apply_look(int look);
// The style menu's text for one of the offered looks.
QString look_name(int look);

}  // namespace app
