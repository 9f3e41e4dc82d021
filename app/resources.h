// The program's resources by number: its strings, the main menu, the accelerators, the About box's
// template and the icons. Each loader returns an empty resource for a number it does not know.
#pragma once

#include <QIcon>
#include <QString>
#include <Qt>
#include <vector>

inline constexpr int TITLE_STRING = 103;
inline constexpr int CLASS_NAME_STRING = 109;
inline constexpr int MAIN_MENU = 109;
inline constexpr int MAIN_ACCELERATORS = 109;
inline constexpr int ABOUT_DIALOG = 103;
inline constexpr int APP_ICON = 107;
inline constexpr int SMALL_ICON = 108;

inline constexpr int ABOUT_COMMAND = 104;
inline constexpr int EXIT_COMMAND = 105;
// Commands of a dialog's buttons: OK, and Cancel, which Escape and the close button also give.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// The id of a control that sends no command.
inline constexpr int NO_CONTROL_ID = -1;

QString loadString(int id);

// The icon in the sizes it is drawn in: 16, 32 and 48 pixels square.
QIcon loadIcon(int id);

struct MenuItem {
    QString text;  // '&' marks the mnemonic
    int command;
};
struct MenuPopup {
    QString text;
    std::vector<MenuItem> items;
};
std::vector<MenuPopup> loadMenu(int id);

// A key that gives a command: the character a key press produces (a letter as its capital), with
// the modifier held.
struct Accelerator {
    char16_t character;
    Qt::KeyboardModifier modifier;
    int command;
};
std::vector<Accelerator> loadAccelerators(int id);

enum class ControlKind { Icon, Text, DefaultButton };
// Positions and sizes in dialog units: a quarter of the dialog font's average character width
// across, an eighth of its height down.
struct DialogControl {
    ControlKind kind;
    int id;
    int x;
    int y;
    int width;
    int height;
    QString text;  // empty for an icon
    int icon = 0;  // for an icon only
};
struct DialogTemplate {
    QString caption;
    int width;  // of the client area, in dialog units
    int height;
    int fontPointSize;
    std::vector<DialogControl> controls;  // in tab order
};
DialogTemplate loadDialogTemplate(int id);
