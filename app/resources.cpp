/*
 * Keeps the program's strings, icons, menu, accelerators and dialog layout, each looked up by
 * number. Every loader builds a new value for its caller and answers an unknown number with an
 * empty one rather than an error. The menu and the accelerators carry the same command numbers, so
 * a choice and its shortcut mean the same thing.
 */
#include "app/resources.h"

QString loadString(int id) {
    switch (id) {
        case TITLE_STRING:
            return QStringLiteral("Tessaview");
        case CLASS_NAME_STRING:
            return QStringLiteral("TESSAVIEW");
        default:
            return {};
    }
}

QIcon loadIcon(int id) {
    if (id != APP_ICON && id != SMALL_ICON) return {};
    // Both icons hold the same pictures.
    QIcon icon;
    for (const char* size : {"16", "32", "48"}) {
        // Gives names such as ":/icons/tessaview-32.png". The leading ":/" makes Qt look in the
        // resources built into the program, not on disk.
        icon.addFile(QStringLiteral(":/icons/tessaview-%1.png").arg(QLatin1String(size)));
    }
    return icon;
}

std::vector<MenuPopup> loadMenu(int id) {
    if (id != MAIN_MENU) return {};
    // The "&" marks the letter that works from the keyboard: Alt+F opens File, then X exits.
    return {{"&File", {{"E&xit", EXIT_COMMAND}}}, {"&Help", {{"&About ...", ABOUT_COMMAND}}}};
}

std::vector<Accelerator> loadAccelerators(int id) {
    if (id != MAIN_ACCELERATORS) return {};
    // On a US keyboard these two characters share a key, told apart by Shift, so both are listed.
    return {{u'?', Qt::AltModifier, ABOUT_COMMAND},
            {u'/', Qt::AltModifier, ABOUT_COMMAND},
            {u'Q', Qt::ControlModifier, EXIT_COMMAND},
            {u'W', Qt::ControlModifier, EXIT_COMMAND}};
}

DialogTemplate loadDialogTemplate(int id) {
    if (id != ABOUT_DIALOG) return {};
    using enum ControlKind;
    // The template gives caption, width, height, font size and controls; a control gives kind, id,
    // x, y, width, height, text and icon, measured in dialog units. Controls are created in this
    // order, which is also their tab order. Sizes are fixed: the lowest text ends at 182 + 42 =
    // 224 of 248 units, so a longer text needs a taller box, and the ones below it moved down.
    return {
        "About",
        319,
        248,
        8,
        {
            {Icon, 2, 14, 9, 20, 20, {}, APP_ICON},
            {Text, NO_CONTROL_ID, 49, 10, 119, 8, "Tessaview Version 1.0"},
            {Text, NO_CONTROL_ID, 13, 28, 262, 9,
             "Tessaview plays animated GIF images in its window."},
            {DefaultButton, IDOK, 234, 4, 70, 11, "OK"},
            {Text, NO_CONTROL_ID, 14, 41, 253, 20,
             "At start-up it opens three pictures and plays each one at its own place and size, "
             "over three squares drawn on the window."},
            {Text, NO_CONTROL_ID, 14, 63, 196, 9, "This is version 1.0, made with Qt for Linux."},
            {Text, NO_CONTROL_ID, 14, 74, 262, 26,
             "The pictures are the files forGif.GIF, forGif2.GIF and forGif3.GIF on drive C, "
             "the folder of the samples that come with the program. Name other files on the "
             "command line to play those instead."},
            {Text, NO_CONTROL_ID, 14, 102, 261, 10,
             "Every frame is decoded and composed by the program itself."},
            {Text, NO_CONTROL_ID, 14, 116, 263, 44,
             "A file that cannot be read is reported in a notice, with the reason on standard "
             "error, and the other pictures play on. The program reads no settings, writes no "
             "files and keeps nothing between runs."},
            {Text, NO_CONTROL_ID, 14, 162, 265, 18,
             "Help > About ..., Alt+? and Alt+/ show this box; OK, Enter and Escape close it."},
            {Text, NO_CONTROL_ID, 14, 182, 267, 42,
             "Space pauses the pictures and plays them on; while they are paused, Right or '.' "
             "moves each one on by a frame, Left or ',' back by one. To leave the program, "
             "press Ctrl+Q or Ctrl+W, choose File > Exit or close its window."},
        },
    };
}
