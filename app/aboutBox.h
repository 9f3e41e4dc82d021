// Dialogs modal to their owner, made from a dialog template and run by a dialog procedure, and the
// About box's procedure.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>

#include "app/mainWindow.h"
#include "app/resources.h"

// Handles one message of a dialog: WM_INITDIALOG, or WM_COMMAND with a control's command. True
// when it handled it.
using DialogProc = bool (*)(QDialog* dialog, WindowMessage message, int command);

// The font that dialog templates are laid out in: the system's general font at `pointSize`.
QFont dialogFont(int pointSize);
// A rectangle in dialog units converted to pixels for `font`.
QRect dialogUnitsToPixels(const QFont& font, int x, int y, int width, int height);

// A dialog built from a template; every command of its controls goes to its procedure, and
// Escape or the close button give IDCANCEL.
class TemplateDialog : public QDialog {
public:
    TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* owner, DialogProc procedure);
    void reject() override;

private:
    void addControl(const DialogControl& control);

    DialogProc procedure_;
};

// Shows dialog `templateId` over `owner` until its procedure ends it; returns the result the
// procedure ended it with.
int dialogBox(int templateId, QWidget* owner, DialogProc procedure);

bool aboutDialogProc(QDialog* dialog, WindowMessage message, int command);
