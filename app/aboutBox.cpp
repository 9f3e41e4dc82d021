/*
 * Builds a dialog from a template and routes its input to a procedure that decides when it ends.
 * dialogBox constructs the controls, sends WM_INITDIALOG before anything is shown, then waits in
 * exec(). Button clicks and reject() both reach the procedure as WM_COMMAND, and neither closes
 * the dialog by itself: the procedure has to call done(), whose argument becomes dialogBox's
 * result.
 */
#include "app/aboutBox.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace {

// Adding half the divisor makes the integer division round to the nearest pixel for values of zero
// or more: 9 units with a base of 7 over 4 give (63 + 2) / 4 = 16, for an exact 15.75.
int toPixels(int units, int baseUnit, int unitsPerBase) {
    return (units * baseUnit + unitsPerBase / 2) / unitsPerBase;
}

// The first control that takes the focus from the keyboard.
QWidget* firstTabStop(QWidget& dialog) {
    // The focus chain is a ring, so coming back to the dialog means that every control has been
    // tried.
    for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) return w;
    }
    return nullptr;
}

}  // namespace

QFont dialogFont(int pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(pointSize);
    return font;
}

QRect dialogUnitsToPixels(const QFont& font, int x, int y, int width, int height) {
    const QFontMetrics metrics(font);
    const int across = metrics.averageCharWidth();
    const int down = metrics.height();
    // Across, a unit is a quarter of the average character width; down, an eighth of the font
    // height. With a width of 6 and a height of 16, 319 by 248 units become 479 by 496 pixels.
    return {toPixels(x, across, 4), toPixels(y, down, 8), toPixels(width, across, 4),
            toPixels(height, down, 8)};
}

TemplateDialog::TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* owner,
                               DialogProc procedure)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      procedure_(procedure) {
    setWindowTitle(dialogTemplate.caption);
    setFont(dialogFont(dialogTemplate.fontPointSize));
    // The font has to be set before this, because both the size here and the places in addControl
    // are measured with font().
    setFixedSize(
        dialogUnitsToPixels(font(), 0, 0, dialogTemplate.width, dialogTemplate.height).size());
    for (const DialogControl& control : dialogTemplate.controls) addControl(control);
}

void TemplateDialog::addControl(const DialogControl& control) {
    const QRect place =
        dialogUnitsToPixels(font(), control.x, control.y, control.width, control.height);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::Icon: {
            auto* icon = new QLabel(this);
            icon->setPixmap(loadIcon(control.icon).pixmap(std::min(place.width(), place.height())));
            widget = icon;
            break;
        }
        case ControlKind::Text: {
            auto* text = new QLabel(control.text, this);
            text->setWordWrap(true);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = text;
            break;
        }
        case ControlKind::DefaultButton: {
            auto* button = new QPushButton(control.text, this);
            button->setDefault(true);
            // The id is copied into the lambda because dialogBox passes a temporary template,
            // which is gone once the constructor has returned.
            connect(button, &QPushButton::clicked, this,
                    [this, id = control.id] { procedure_(this, WM_COMMAND, id); });
            widget = button;
            break;
        }
    }
    widget->setGeometry(place);
}

// QDialog::reject() is not called, so the dialog stays open unless the procedure ends it.
void TemplateDialog::reject() {
    procedure_(this, WM_COMMAND, IDCANCEL);
}

int dialogBox(int templateId, QWidget* owner, DialogProc procedure) {
    TemplateDialog dialog(loadDialogTemplate(templateId), owner, procedure);
    // A true answer gives the focus to the first tab stop; false leaves it as the procedure set
    // it.
    if (procedure(&dialog, WM_INITDIALOG, 0)) {
        if (QWidget* first = firstTabStop(dialog)) first->setFocus();
    }
    // Modal to its owner alone: a notice that comes while it is up still takes its input.
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    // Nothing activates a new window when no window manager runs.
    dialog.activateWindow();
    return dialog.exec();
}

bool aboutDialogProc(QDialog* dialog, WindowMessage message, int command) {
    switch (message) {
        case WM_INITDIALOG:
            return true;
        case WM_COMMAND:
            // Other commands are left unhandled and the dialog stays up.
            if (command != IDOK && command != IDCANCEL) return false;
            dialog->done(command);
            return true;
        default:
            return false;
    }
}
